/*
 * Asks the MDF-e service whether it is in operation, for the configured environment and state.
 * DefinirDadosMsg builds the consStatServMDFe request. TratarResposta copies the answer's fields,
 * can turn the reported average time into the wait used before later receipt queries, and reports
 * success only for cStat 107. MontarMsgLog lays those fields out for the log.
 */
#include "webservices/mdfe_webservices.h"

#include "webservices/mdfe_service_common.h"
#include "document/access_key.h"

namespace nordel::dfe {

using document::CodigoParaSiglaUF;
using namespace servicos;

TMDFeStatusServico::TMDFeStatusServico(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeStatusServico) {}

void TMDFeStatusServico::Clear() {
    TMDFeWebService::Clear();
    LimparRetorno({versao, tpAmb, verAplic, cStat, xMotivo, cUF});
    dhRecbto = {};
    TMed = 0;
    dhRetorno = {};
    xObs.clear();
}

void TMDFeStatusServico::DefinirDadosMsg() {
    IniciarDadosMsg();
    // The configured environment is used here, not a loaded manifest's.
    DadosMsg = AbrirDadosMsg("consStatServMDFe") + "<tpAmb>" + amb(FPMDFe.Configuracoes.WebServices.Ambiente) +
               "</tpAmb><xServ>STATUS</xServ></consStatServMDFe>";
}

bool TMDFeStatusServico::TratarResposta() {
    TRetConsStatServ r("MDFe");
    LerResposta(r);
    CopiarRetorno(r, {versao, tpAmb, verAplic, cStat, xMotivo, cUF});
    dhRecbto = r.dhRecbto;
    TMed = r.tMed;
    dhRetorno = r.dhRetorno;
    xObs = r.xObs;
    // The message joins the reason and the observation on two lines, so an empty xObs still leaves
    // a trailing line break.
    Msg = xMotivo + "\r\n" + xObs;
    auto& ws = FPMDFe.Configuracoes.WebServices;
    // TMed is multiplied by 1000, so a TMed of 3 sets a wait of 3000. This happens only when
    // AjustaAguardaConsultaRet is on.
    if (ws.AjustaAguardaConsultaRet) ws.AguardarConsultaRet = TMed * 1000;
    return cStat == 107;
}

// Its own layout of lines (no blank before the line breaks), so not logRetorno.
std::string TMDFeStatusServico::MontarMsgLog() {
    return preencher(
        "Versão Layout: %s \r\nAmbiente: %s\r\nVersão Aplicativo: %s \r\nStatus Código: %s\r\nStatus Descrição: %s\r\n"
        "UF: %s\r\nRecebimento: %s\r\nTempo Médio: %s\r\nRetorno: %s\r\nObservação: %s\r\n",
        {versao, amb(tpAmb), verAplic, std::to_string(cStat), xMotivo, CodigoParaSiglaUF(cUF), dataLog(dhRecbto),
         std::to_string(TMed), dataLog(dhRetorno), xObs});
}

}  // namespace nordel::dfe
