/*
 * Asks the service for the manifests of one issuer that are still open. ConsultarMDFeNaoEnc stores
 * the CNPJ/CPF as digits only and runs Executar, which builds the consMDFeNaoEnc request and reads
 * the reply. Codes 111 and 112 count as success, and the reply's InfMDFe list is copied out; any
 * other code raises with the reason.
 */
#include "webservices/mdfe_webservices.h"

#include "webservices/mdfe_service_common.h"
#include "document/access_key.h"
#include "platform/errors.h"

namespace nordel::dfe {

using document::CodigoParaSiglaUF;
using document::SomenteNumeros;
using namespace servicos;

// ---- open manifests ----

TMDFeConsultaMDFeNaoEnc::TMDFeConsultaMDFeNaoEnc(TWebServices& ws) : TMDFeWebService(ws, TLayOutMDFe::LayMDFeConsNaoEnc) {}

void TMDFeConsultaMDFeNaoEnc::Clear() {
    TMDFeWebService::Clear();
    // The list is cleared along with the root fields, so a failed call leaves no entries from an
    // earlier one.
    LimparRetorno({versao, tpAmb, verAplic, cStat, xMotivo, cUF});
    InfMDFe.clear();
}

void TMDFeConsultaMDFeNaoEnc::DefinirDadosMsg() {
    IniciarDadosMsg();
    // The environment and the issuer element are the only variable parts; xServ is fixed text.
    DadosMsg = AbrirDadosMsg("consMDFeNaoEnc") + "<tpAmb>" + amb(FPMDFe.Configuracoes.WebServices.Ambiente) +
               "</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS</xServ>" + elementoCNPJCPF(CNPJCPF) + "</consMDFeNaoEnc>";
}

bool TMDFeConsultaMDFeNaoEnc::TratarResposta() {
    TRetConsMDFeNaoEnc r;
    LerResposta(r);
    CopiarRetorno(r, {versao, tpAmb, verAplic, cStat, xMotivo, cUF});
    InfMDFe = r.InfMDFe;
    Msg = xMotivo;
    // Codes 111 and 112 succeed; on any other, ConsultarMDFeNaoEnc raises with xMotivo through
    // Msg.
    return cStat == 111 || cStat == 112;
}

std::string TMDFeConsultaMDFeNaoEnc::MontarMsgLog() {
    return logRetorno(versao, tpAmb, verAplic, cStat, xMotivo) + preencher("UF: %s \r\n", {CodigoParaSiglaUF(cUF)});
}

// ---- entry point ----

bool ConsultarMDFeNaoEnc(TNordelMDFe& mdfe, const std::string& CNPJCPF) {
    auto& ws = WebServicesDe(mdfe);
    ws.ConsMDFeNaoEnc.CNPJCPF = SomenteNumeros(CNPJCPF);
    if (!ws.ConsMDFeNaoEnc.Executar()) throw ENordelDFeException(ws.ConsMDFeNaoEnc.Msg);
    return true;
}

}  // namespace nordel::dfe
