#include "webservices/mdfe_webservices.h"

#include "webservices/mdfe_service_common.h"
#include "document/access_key.h"

namespace nordel::dfe {

using document::CodigoParaSiglaUF;
using document::SomenteNumeros;
using namespace servicos;

// ---- status ----

TMDFeStatusServico::TMDFeStatusServico(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeStatusServico) {}

void TMDFeStatusServico::Clear() {
    TMDFeWebService::Clear();
    versao.clear();
    tpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    cUF = 0;
    dhRecbto = {};
    TMed = 0;
    dhRetorno = {};
    xObs.clear();
}

void TMDFeStatusServico::DefinirServicoEAction() {
    Servico = std::string(kNS) + "/wsdl/MDFeStatusServico";
    SoapAction = Servico + "/mdfeStatusServicoMDF";
}

void TMDFeStatusServico::DefinirDadosMsg() {
    MudarStatus(TStatusNordelMDFe::stMDFeStatusServico);
    ArqEnv = "ped-sta";
    ArqResp = "sta";
    DadosMsg = std::string("<consStatServMDFe xmlns=\"") + kNS + "\" versao=\"" + VersaoServico + "\"><tpAmb>" +
               amb(FPMDFe.Configuracoes.WebServices.Ambiente) + "</tpAmb><xServ>STATUS</xServ></consStatServMDFe>";
}

bool TMDFeStatusServico::TratarResposta() {
    RetWS = ExtrairResultado("mdfeStatusServicoMDFResult");
    ConferirRetorno();
    TRetConsStatServ r("MDFe");
    r.Leitor.Arquivo = RetWS;
    r.LerXml();
    versao = r.versao;
    tpAmb = r.tpAmb;
    verAplic = r.verAplic;
    cStat = r.cStat;
    xMotivo = r.xMotivo;
    cUF = r.cUF;
    dhRecbto = r.dhRecbto;
    TMed = r.tMed;
    dhRetorno = r.dhRetorno;
    xObs = r.xObs;
    Msg = xMotivo + "\r\n" + xObs;
    auto& ws = FPMDFe.Configuracoes.WebServices;
    if (ws.AjustaAguardaConsultaRet) ws.AguardarConsultaRet = TMed * 1000;
    return cStat == 107;
}

std::string TMDFeStatusServico::MontarMsgLog() {
    return preencher(
        "Versão Layout: %s \r\nAmbiente: %s\r\nVersão Aplicativo: %s \r\nStatus Código: %s\r\nStatus Descrição: %s\r\n"
        "UF: %s\r\nRecebimento: %s\r\nTempo Médio: %s\r\nRetorno: %s\r\nObservação: %s\r\n",
        {versao, amb(tpAmb), verAplic, std::to_string(cStat), xMotivo, CodigoParaSiglaUF(cUF), dataLog(dhRecbto),
         std::to_string(TMed), dataLog(dhRetorno), xObs});
}

std::string TMDFeStatusServico::MontarMsgErro(const std::exception&) {
    return "WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace nordel::dfe
