// The status report of action 3, from the status service's answer fields.
#include <gtest/gtest.h>

#include "operations/status_report.h"

using namespace nordel;

namespace {

// Checks the exact report that TextoStatusServico builds from the status service's answer fields,
// one gtest case per Caso. LinhasDoStatus fills the engine's own StatusServico with fixed values
// plus the case's environment and xObs, then compares the whole string; nome becomes the case's
// name.
struct Caso {
    const char* nome;
    document::TTipoAmbiente tpAmb;
    const char* xObs;
    const char* esperado;
};

class Relatorio : public ::testing::TestWithParam<Caso> {};

TEST_P(Relatorio, LinhasDoStatus) {
    const auto& c = GetParam();
    dfe::TNordelMDFe motor;
    auto& st = dfe::WebServicesDe(motor).StatusServico;
    st.tpAmb = c.tpAmb;
    st.cStat = 107;
    st.xMotivo = "Servico em Operacao";
    st.cUF = 43;
    st.dhRecbto = document::DateTime::at(2026, 12, 13, 9, 5, 7);
    st.TMed = 1;
    st.xObs = c.xObs;
    EXPECT_EQ(operations::TextoStatusServico(st), c.esperado);
}

// Every expected line ends in CRLF and the text opens with one; the date is day/month/year and
// time with zero-padded fields, and the Obs line appears only where xObs is non-empty.
INSTANTIATE_TEST_SUITE_P(
    Status, Relatorio,
    ::testing::Values(
        Caso{"Homologacao", document::TTipoAmbiente::taHomologacao, "",
             "\r\nStatus Serviço\r\nAmbiente:  Homologacao\r\nStat: 107\r\nMotivo: Servico em Operacao\r\nUF: 43\r\n"
             "Data e Hora : 13/12/2026 09:05:07\r\nTempo Médio: 1\r\n"},
        Caso{"ProducaoComObs", document::TTipoAmbiente::taProducao, "Janela de manutencao",
             "\r\nStatus Serviço\r\nAmbiente: Producao\r\nStat: 107\r\nMotivo: Servico em Operacao\r\nUF: 43\r\n"
             "Data e Hora : 13/12/2026 09:05:07\r\nTempo Médio: 1\r\nObs: Janela de manutencao\r\n"}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
