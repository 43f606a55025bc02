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
    versao.clear();
    tpAmb = FPMDFe.Configuracoes.WebServices.Ambiente;
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    cUF = 0;
    InfMDFe.clear();
}

void TMDFeConsultaMDFeNaoEnc::DefinirServicoEAction() {
    Servico = std::string(kNS) + "/wsdl/MDFeConsNaoEnc";
    SoapAction = Servico + "/mdfeConsNaoEnc";
}

void TMDFeConsultaMDFeNaoEnc::DefinirDadosMsg() {
    MudarStatus(TStatusNordelMDFe::stMDFeConsulta);
    ArqEnv = "ped-cons";
    ArqResp = "cons";
    std::string doc = SomenteNumeros(CNPJCPF);
    std::string tag = doc.size() == 11 ? "CPF" : "CNPJ";
    DadosMsg = std::string("<consMDFeNaoEnc xmlns=\"") + kNS + "\" versao=\"" + VersaoServico + "\"><tpAmb>" +
               amb(FPMDFe.Configuracoes.WebServices.Ambiente) + "</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS</xServ><" + tag +
               ">" + doc + "</" + tag + "></consMDFeNaoEnc>";
}

bool TMDFeConsultaMDFeNaoEnc::TratarResposta() {
    RetWS = ExtrairResultado("mdfeConsNaoEncResult");
    ConferirRetorno();
    TRetConsMDFeNaoEnc r;
    r.Leitor.Arquivo = RetWS;
    r.LerXml();
    versao = r.versao;
    tpAmb = r.tpAmb;
    verAplic = r.verAplic;
    cStat = r.cStat;
    xMotivo = r.xMotivo;
    cUF = r.cUF;
    InfMDFe = r.InfMDFe;
    Msg = xMotivo;
    return cStat == 111 || cStat == 112;
}

std::string TMDFeConsultaMDFeNaoEnc::MontarMsgLog() {
    return preencher(
        "Versão Layout: %s \r\nAmbiente: %s \r\nVersão Aplicativo: %s \r\nStatus Código: %s \r\nStatus Descrição: %s \r\n"
        "UF: %s \r\n",
        {versao, amb(tpAmb), verAplic, std::to_string(cStat), xMotivo, CodigoParaSiglaUF(cUF)});
}

std::string TMDFeConsultaMDFeNaoEnc::MontarMsgErro(const std::exception&) {
    return "WebService Consulta MDF-e nao Encerradas:\r\n- Inativo ou Inoperante tente novamente.";
}


// ---- entry point ----

bool ConsultarMDFeNaoEnc(TNordelMDFe& mdfe, const std::string& CNPJCPF) {
    auto& ws = WebServicesDe(mdfe);
    ws.ConsMDFeNaoEnc.CNPJCPF = SomenteNumeros(CNPJCPF);
    if (!ws.ConsMDFeNaoEnc.Executar()) throw ENordelDFeException(ws.ConsMDFeNaoEnc.Msg);
    return true;
}

}  // namespace nordel::dfe
