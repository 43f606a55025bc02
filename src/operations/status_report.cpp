#include "operations/status_report.h"

#include <cstdio>

namespace nordel::operations {

namespace {

// The default date-time text of the suite's locale: "dd/mm/yyyy hh:nn:ss".
std::string dataHoraPadrao(const document::DateTime& d) {
    if (d.isZero()) return {};
    char b[40];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d", d.day, d.month, d.year, d.hour, d.minute, d.second);
    return b;
}

}  // namespace

std::string TextoStatusServico(const dfe::TMDFeStatusServico& st) {
    std::string t = "\r\n";
    t += "Status Serviço\r\n";
    t += document::toCode(st.tpAmb) == "1" ? "Ambiente: Producao\r\n" : "Ambiente:  Homologacao\r\n";
    t += "Stat: " + std::to_string(st.cStat) + "\r\n";
    t += "Motivo: " + st.xMotivo + "\r\n";
    t += "UF: " + std::to_string(st.cUF) + "\r\n";
    t += "Data e Hora : " + dataHoraPadrao(st.dhRecbto) + "\r\n";
    t += "Tempo Médio: " + std::to_string(st.TMed) + "\r\n";
    if (!st.xObs.empty()) t += "Obs: " + st.xObs + "\r\n";
    return t;
}

void ExibirStatusServico(dfe::TNordelMDFe& mdfe, ui::Ui& ui) {
    auto& st = dfe::WebServicesDe(mdfe).StatusServico;
    st.Executar();
    ui::ResultContent c;
    c.mensagem = TextoStatusServico(st);
    // Only the message page: no WS answer, no XML pages, the certificate date greyed out.
    c.showRetornoWS = false;
    c.showXmlEnviado = false;
    c.showXmlRetorno = false;
    c.vencimentoHabilitado = false;
    ui.showResult(c);
}

void RegistrarStatusServico(launch::ActionTable& acoes, ui::Ui& ui, std::function<dfe::TNordelMDFe*()> motor) {
    acoes.registerHandler(launch::kAcaoStatusServico, [&ui, motor](launch::RunContext&) {
        dfe::TNordelMDFe* m = motor ? motor() : nullptr;
        if (!m) {
            // The company load showed why (its result window): the run just ends.
            auto r = launch::ActionResult::failure("dados da empresa não carregados");
            r.alreadyShown = true;
            return r;
        }
        ExibirStatusServico(*m, ui);
        return launch::ActionResult::ok();
    });
}

}  // namespace nordel::operations
