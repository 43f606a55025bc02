#pragma once
// What every operation of a run works with: the run context, the windows,
// the suite's storage, the company and the engine (set up on first use, so
// the actions that do not talk to SEFAZ never load them).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/company_data.h"
#include "db/connection.h"
#include "db/data_sources.h"
#include "engine/nordel_mdfe.h"
#include "launch/actions.h"
#include "launch/run_context.h"
#include "log/timing_log.h"
#include "platform/file_lock.h"
#include "setup/engine_setup.h"
#include "ui/ui.h"

namespace nordel::operations {

class Execucao {
public:
    Execucao(launch::RunContext& ctx, ui::Ui& ui) : ctx(ctx), ui(ui) {}
    Execucao(const Execucao&) = delete;
    Execucao& operator=(const Execucao&) = delete;

    launch::RunContext& ctx;
    ui::Ui& ui;
    // The suite's database, opened at start-up (null: none configured).
    std::shared_ptr<db::Connection> conexao;

    // The main window's data sources on that connection.
    db::DataSources& ds();
    // Company loaded and engine configured on the first call; null when the
    // company could not be loaded (its window was shown: the run ends).
    dfe::TNordelMDFe* Motor();
    void LiberarMotor();
    const db::DadosEmpresa& empresa() const { return empresa_; }
    const setup::ResultadoConfiguracao& configuracao() const { return configuracao_; }
    bool dbf() const { return conexao && conexao->kind() == db::StorageKind::Dbf; }

    log::TimingLog& tlog() { return log::tempoLog(); }

    // Fields of the main window the operations share.
    std::string sCodEnvio;           // status code for the usage report
    std::string sArquivoLogRetorno;  // the saved failure answer

    // Operations that others call, filled in by their registration (empty: not in this build).
    std::function<void(const std::string& codigo, const std::string& serie)> ImprimeMDFe;
    std::function<void(const std::string& codigo, const std::string& serie)> ConsultaMDFePorRecibo;
    // The situation query of a given key, its answer shown (action 18's window, no repairs).
    std::function<void(const std::string& codigo, const std::string& serie, const std::string& chave)>
        ConsultaSituacaoDaChave;
    // Prints a saved procEventoMDFe file (the event report).
    std::function<void(const std::string& arquivo)> ImprimeEvento;
    // The DAMDFE component attached to the engine while the returned holder lives.
    std::function<std::shared_ptr<void>(dfe::TNordelMDFe&)> ComponenteImpressao;

    // The manifest's SIMDFE row and its SIMDFEREG row (keyed look-ups).
    std::optional<db::Row> LinhaSIMDFE(const std::string& codigo, const std::string& serie);
    std::optional<db::Row> LinhaSIMDFEREG(const std::string& codigo, const std::string& serie);

private:
    std::unique_ptr<db::DataSources> ds_;
    std::unique_ptr<dfe::TNordelMDFe> motor_;
    db::DadosEmpresa empresa_;
    setup::ResultadoConfiguracao configuracao_;
};

// The SIMDFE / SIMDFEREG key of a manifest in the storage kind in use: the
// DBF tables keep the code as 9 characters, Firebird as an integer.
db::Value CodigoParam(const Execucao& ex, const std::string& codigo);
// The series as the kind compares it.
db::Value SerieParam(const std::string& serie);

// One operation per manifest at a time (send, closing, cancellation, events):
// a lock file per manifest under the company's MDFe folder, held from the
// first look at the tables through the last row written, SEFAZ's answer
// included. Waits up to the lock time-out (NORDEL_DBF_LOCK_TIMEOUT_MS, default
// 10 s), then falha() reports the other user or the file that cannot be locked.
class BloqueioManifesto {
public:
    BloqueioManifesto(Execucao& ex, const std::string& codigo, const std::string& serie,
                      const std::string& verbo = "processado");
    // The outcome to end with when the lock was not taken (its message shown).
    std::optional<launch::ActionResult> falha() const { return falha_; }

private:
    platform::FileLock lock_;
    std::optional<launch::ActionResult> falha_;
};

// A failure whose window the operation already showed: only the exit code
// and the reason on standard error remain.
launch::ActionResult FalhaMostrada(std::string motivo);

}  // namespace nordel::operations
