#include "operations/execucao.h"

#include <unistd.h>

#include <cstdlib>

#include "operations/run_setup.h"
#include "platform/text.h"
#include "setup/company.h"

namespace nordel::operations {

db::DataSources& Execucao::ds() {
    if (!ds_) ds_ = std::make_unique<db::DataSources>(conexao);
    return *ds_;
}

dfe::TNordelMDFe* Execucao::Motor() {
    if (motor_) return motor_.get();
    if (!conexao) return nullptr;
    if (!setup::CarregaDadosEmpresa(*conexao, ui, empresa_)) return nullptr;
    auto m = std::make_unique<dfe::TNordelMDFe>();
    configuracao_ = setup::ConfiguraNordelMDFe(*m, DadosDaExecucao(ctx), empresa_, *conexao, ui);
    motor_ = std::move(m);
    return motor_.get();
}

void Execucao::LiberarMotor() { motor_.reset(); }

void Execucao::Marco(const std::string& linha) {
    tlog().AdicionaTempoLog(linha);
    static const char* alvo = std::getenv("NORDEL_TESTE_ENCERRAR_EM");
    if (alvo && *alvo && linha.rfind(alvo, 0) == 0) ::_exit(99);
}

db::Value CodigoParam(const Execucao& ex, const std::string& codigo) {
    std::string c = platform::trim(codigo);
    if (ex.dbf()) {
        if (c.size() < 9) c.insert(0, 9 - c.size(), '0');
        return db::Value(c);
    }
    if (!c.empty() && c.size() <= 18 && c.find_first_not_of("0123456789") == std::string::npos)
        return db::Value::integer(std::stoll(c));
    return db::Value(c);
}

db::Value SerieParam(const std::string& serie) { return db::Value(platform::trim(serie)); }

launch::ActionResult Desfecho::resultado() const {
    launch::ActionResult r;
    if (sucesso) return r;
    r.outcome = launch::Outcome::Failure;
    r.reason = motivo;
    r.alreadyShown = mostrado;
    return r;
}

}  // namespace nordel::operations
