/*
 * Builds the run's storage sources and engine on first use, runs the keyed SIMDFE and SIMDFEREG
 * look-ups, and takes the per-manifest lock. ds() and Motor() create their objects on the first
 * call and keep them. The two look-ups go through ds() with keys built by CodigoParam and
 * SerieParam, so DBF and Firebird storage are queried the same way. BloqueioManifesto takes its
 * lock in the constructor; when the lock is refused, it shows a warning and reports the failure
 * through falha().
 */
#include "operations/execucao.h"

#include "assembly/consulta_sql_mdfe.h"
#include "operations/run_setup.h"
#include "platform/text.h"

#include <cstdlib>
#include "setup/company.h"

namespace nordel::operations {

db::DataSources& Execucao::ds() {
    if (!ds_) ds_ = std::make_unique<db::DataSources>(conexao);
    return *ds_;
}

// Returns the cached engine. Otherwise it loads the company into empresa_ and configures a new
// engine, storing the set-up result in configuracao_ before the engine is kept. A failed load
// leaves motor_ empty, so the next call tries again from the start.
dfe::TNordelMDFe* Execucao::Motor() {
    if (motor_) return motor_.get();
    if (!conexao) return nullptr;
    if (!setup::CarregaDadosEmpresa(*conexao, ui, empresa_)) return nullptr;
    auto m = std::make_unique<dfe::TNordelMDFe>();
    configuracao_ = setup::ConfiguraNordelMDFe(*m, DadosDaExecucao(ctx), empresa_, *conexao, ui);
    motor_ = std::move(m);
    return motor_.get();
}

// After this, the next Motor() call reloads the company and builds a fresh engine.
void Execucao::LiberarMotor() { motor_.reset(); }

std::optional<db::Row> Execucao::LinhaSIMDFE(const std::string& codigo, const std::string& serie) {
    return ds()["dsSIMDFE"].locate({"CODIGO_MD", "SERIE"}, {CodigoParam(*this, codigo), SerieParam(serie)});
}

std::optional<db::Row> Execucao::LinhaSIMDFEREG(const std::string& codigo, const std::string& serie) {
    return ds()["dsSIMDFEREG"].locate({"CODIGO_MD", "SERIE_MD"}, {CodigoParam(*this, codigo), SerieParam(serie)});
}

db::Value CodigoParam(const Execucao& ex, const std::string& codigo) {
    // DBF keys use the trimmed code passed through CodigoMDFe9; other storage lets numberOrText
    // choose between a number and text.
    return ex.dbf() ? db::Value(assembly::CodigoMDFe9(platform::trim(codigo))) : db::numberOrText(codigo);
}

db::Value SerieParam(const std::string& serie) { return db::Value(platform::trim(serie)); }

BloqueioManifesto::BloqueioManifesto(Execucao& ex, const std::string& codigo, const std::string& serie,
                                     const std::string& verbo) {
    int espera = 10000;
    // An unset or empty variable keeps 10000 ms; a non-numeric value makes atoi return 0.
    if (const char* e = std::getenv("NORDEL_DBF_LOCK_TIMEOUT_MS"); e && *e) espera = std::atoi(e);
    const std::string numero = assembly::CodigoMDFe9(platform::trim(codigo));
    // The code is trimmed before CodigoMDFe9, so " 12 " and "12" share one lock file; the series
    // is trimmed and passed through onlyDigits.
    const std::string arquivo =
        ex.ctx.caminhoFirma + "Bloqueio/" + numero + "-" + platform::onlyDigits(platform::trim(serie)) + ".lck";
    // Taken leaves falha_ empty. Busy and Failed show a warning window and store an already-shown
    // failure, and the lock is not held.
    switch (lock_.acquire(arquivo, espera)) {
        case platform::FileLock::Result::Taken: return;
        case platform::FileLock::Result::Busy: {
            const std::string m = "MDF-e " + platform::trim(codigo) + " está sendo " + verbo + " por outro usuário";
            ex.ui.Mensagem("Atenção", m, 1);
            falha_ = FalhaMostrada(m);
            return;
        }
        case platform::FileLock::Result::Failed: {
            const std::string m = "Não foi possível bloquear o MDF-e " + platform::trim(codigo) + " (" + lock_.error() + ")";
            ex.ui.Mensagem("Atenção", m, 1);
            falha_ = FalhaMostrada(m);
            return;
        }
    }
}

launch::ActionResult FalhaMostrada(std::string motivo) {
    auto r = launch::ActionResult::failure(std::move(motivo));
    r.alreadyShown = true;
    return r;
}

}  // namespace nordel::operations
