/*
 * Runs one web-service call and holds the state shared by its steps. Executar drives a fixed
 * sequence: PrepararServico (Clear, DefinirURL, DefinirServicoEAction and their checks), then
 * DefinirDadosMsg, MontarEnvelopeSoap, GravarEnvio, TransmitirEnvelope and TratarResposta, then
 * logging and GravarResposta, with ConcluirServico on every exit after preparation. A subclass
 * fills in the Definir* and TratarResposta hooks, whose base versions raise. Data moves through
 * public fields: DadosMsg is wrapped into EnvelopeSoap, the raw answer lands in RetornoWS, and the
 * extracted result is kept in RetWS. Errors go through GerarException, which throws unless the
 * OnGerarLog handler sets tratado.
 */
#include "webservices/dfe_webservice.h"

#include <chrono>
#include <ctime>

#include "webservices/http_client.h"
#include "document/manifest_collection.h"
#include "events/xml_cut.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nordel::dfe {

namespace xml = events::xml;

// Builds a 14-character file prefix from local time with the thread-safe localtime_r, so each
// saved file name starts with the moment it was written.
std::string DataHoraArquivo() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &tm);
    return b;
}

TDFeWebService::TDFeWebService(TNordelDFe& owner, TConfiguracoes& configuracoes)
    : FPOwner(owner), FPConfiguracoes(configuracoes) {}

// Only message and answer fields are reset; URL, Servico and SoapAction are recomputed by
// PrepararServico right after this.
void TDFeWebService::Clear() {
    DadosMsg.clear();
    RetornoWS.clear();
    RetWS.clear();
    Msg.clear();
}

// The log handler sees the message first; a message box appears only when the handler did not take
// it, Exibir is set, WebServices.Visualizar is on and a box is connected.
void TDFeWebService::FazerLog(const std::string& mensagem, bool Exibir) {
    if (mensagem.empty()) return;
    bool tratado = false;
    if (OnGerarLog) OnGerarLog(mensagem, tratado);
    if (!tratado && Exibir && FPConfiguracoes.WebServices.Visualizar && OnExibirMensagem) OnExibirMensagem(mensagem);
}

// When the handler sets tratado, this returns normally and the caller carries on: Gravar then
// returns false and the base hooks return empty or false.
void TDFeWebService::GerarException(const std::string& mensagem, const std::exception* E) {
    std::string texto = mensagem;
    if (E) texto += "\r\n" + std::string(E->what());
    bool tratado = false;
    if (OnGerarLog) OnGerarLog("ERRO: " + texto, tratado);
    if (!tratado) throw ENordelDFeException(texto);
}

// The URL must be defined before the service and action. A SoapAction of "*" passes the non-empty
// check and is then cleared, so Enviar sends no SOAPAction header.
void TDFeWebService::PrepararServico() {
    Clear();
    DefinirURL();
    if (URL.empty()) GerarException("URL não definida para: " + ClassName());
    DefinirServicoEAction();
    if (Servico.empty()) GerarException("Servico não definido para: " + ClassName());
    if (SoapAction.empty()) GerarException("SoapAction não definido para: " + ClassName());
    if (SoapAction == "*") SoapAction.clear();
}

// Base hooks only raise; every concrete service must override them.
void TDFeWebService::DefinirServicoEAction() {
    GerarException("DefinirServicoEAction não implementado para: " + ClassName());
}
void TDFeWebService::DefinirURL() { GerarException("DefinirURL não implementado para: " + ClassName()); }
void TDFeWebService::DefinirDadosMsg() { GerarException("DefinirDadosMsg não implementado para: " + ClassName()); }
std::string TDFeWebService::GerarVersaoDadosSoap() {
    GerarException("GerarVersaoDadosSoap não implementado para: " + ClassName());
    return {};
}
bool TDFeWebService::TratarResposta() {
    GerarException("TratarResposta não implementado para: " + ClassName());
    return false;
}

std::string TDFeWebService::MontarUFSoap() {
    return "<cUF>" + std::to_string(FPConfiguracoes.WebServices.UFCodigo()) + "</cUF>";
}

std::string TDFeWebService::MontarCabecalhoSoap() { return MontarUFSoap() + GerarVersaoDadosSoap(); }

std::string TDFeWebService::MontarPrefixoArquivo() { return DataHoraArquivo(); }

// With SoapVersion "soap12" the result is soap12:Envelope, an optional soap12:Header (left out
// when HeaderElement is empty) holding the cUF and version data, and soap12:Body wrapping DadosMsg
// inside BodyElement, both elements in the Servico namespace. DadosMsg is inserted as is.
void TDFeWebService::MontarEnvelopeSoap() {
    const std::string& V = SoapVersion;
    std::string t = "<" + V + ":Envelope " + SoapEnvelopeAtributtes + ">";
    if (!HeaderElement.empty())
        t += "<" + V + ":Header><" + HeaderElement + " xmlns=\"" + Servico + "\">" + MontarCabecalhoSoap() + "</" +
             HeaderElement + "></" + V + ":Header>";
    t += "<" + V + ":Body><" + BodyElement + " xmlns=\"" + Servico + "\">" + DadosMsg + "</" + BodyElement + "></" + V +
         ":Body></" + V + ":Envelope>";
    EnvelopeSoap = t;
}

bool TDFeWebService::Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, bool Assinado,
                            const std::string& pastaPadrao) {
    try {
        // The folder comes from the name itself when it has a slash, else from pastaPadrao, else
        // from Arquivos.PathSalvar.
        std::string norm = platform::normalizeSeparators(NomeArquivo);
        size_t barra = norm.rfind('/');
        std::string nome = barra == std::string::npos ? norm : norm.substr(barra + 1);
        if (nome.empty()) throw ENordelDFeException("Nome de arquivo não informado");
        std::string pasta = barra != std::string::npos ? norm.substr(0, barra + 1)
                            : !pastaPadrao.empty()     ? pastaPadrao
                                                       : FPConfiguracoes.ArquivosBase().PathSalvar();
        if (pasta.back() != '/') pasta += '/';
        std::string texto = ConteudoXML;
        // Removes every "<->" pair marker (six characters) before the text is written.
        for (size_t p; (p = texto.find("<-><->")) != std::string::npos;) texto.erase(p, 6);
        // Texts travel as UTF-8 already; only the declaration may be missing.
        texto = document::FormaTextoXML(texto);
        (void)Assinado;
        if (!platform::writeFileAtomic(pasta + nome, texto))
            throw ENordelDFeException("Não foi possível gravar o arquivo " + platform::lastWriteFailure());
        return true;
    } catch (const std::exception& e) {
        GerarException("Erro ao salvar.", &e);
        return false;
    }
}

// Request and envelope files share one prefix and are governed by separate settings:
// prefix-ArqEnv.xml and prefix-ArqEnv-soap.xml.
void TDFeWebService::GravarEnvio() {
    if (ArqEnv.empty()) return;
    std::string prefixo = MontarPrefixoArquivo();
    if (FPConfiguracoes.GeralBase().Salvar)
        Gravar(prefixo + "-" + ArqEnv + ".xml", DadosMsg, document::XMLAssinadoTexto(DadosMsg));
    if (FPConfiguracoes.WebServices.Salvar)
        Gravar(prefixo + "-" + ArqEnv + "-soap.xml", EnvelopeSoap, document::XMLAssinadoTexto(EnvelopeSoap));
}

void TDFeWebService::GravarResposta() {
    if (ArqResp.empty()) return;
    // A fresh prefix is taken, so the answer files can carry a later second than the request
    // files.
    std::string prefixo = MontarPrefixoArquivo();
    // No answer file without an answer: an empty file would read as one.
    if (FPConfiguracoes.GeralBase().Salvar && !RetWS.empty()) Gravar(prefixo + "-" + ArqResp + ".xml", RetWS, true);
    if (FPConfiguracoes.WebServices.Salvar && !RetornoWS.empty())
        Gravar(prefixo + "-" + ArqResp + "-soap.xml", RetornoWS, true);
}

// Throws directly rather than through GerarException, so a log handler cannot suppress a missing
// result; the raw answer is appended to help diagnosis.
void TDFeWebService::ConferirRetorno() {
    if (!RetWS.empty()) return;
    std::string m = "Erro ao obter resposta do webservice.";
    if (!RetornoWS.empty()) m += "\r\n" + RetornoWS;
    throw ENordelDFeException(m);
}

void TDFeWebService::TransmitirEnvelope() {
    // Cleared first so a failed send leaves no answer from an earlier call.
    RetWS.clear();
    RetornoWS.clear();
    TDFeSSL& ssl = FPOwner.SSL;
    bool temCertificado = !ssl.NumeroSerie().empty() || !ssl.DadosPFX().empty() || !ssl.ArquivoPFX().empty();
    if (temCertificado && FPConfiguracoes.Certificados.VerificarValidade) ssl.VerificarValidadeCertificado();
    std::string envio = EnvelopeSoap;
    std::string mime = platform::upperAscii(MimeType);
    // Unsigned XML goes through FormaTextoXML; signed text is sent byte for byte so its signature
    // stays valid.
    if ((MimeType.empty() || mime.find("XML") != std::string::npos) && !document::XMLAssinadoTexto(envio))
        envio = document::FormaTextoXML(envio);
    RetornoWS = EnviarHTTP(ssl, envio, URL, MimeType, SoapAction, AuthorizationHeader);
}

void TDFeWebService::AssinarDadosMsg(const std::string& XML, const std::string& docElement,
                                     const std::string& infElement, const std::string& MsgErro) {
    try {
        // If signing fails and the handler absorbs the error, DadosMsg keeps its previous value.
        DadosMsg = FPOwner.SSL.Assinar(XML, docElement, infElement);
    } catch (const std::exception& e) {
        GerarException(MsgErro, &e);
    }
}

std::string TDFeWebService::ExtrairResultado(const std::string& nome) const {
    return ExtrairResultadoSOAP(RetornoWS, nome);
}

std::string ExtrairResultadoSOAP(const std::string& RetornoWS, const std::string& nome) {
    // The match returns offsets into RetornoWS: conteudo is where the element's content starts and
    // fimConteudo where it ends.
    xml::Elemento e = xml::Achar(RetornoWS, nome, 0, true);
    std::string r;
    if (e.achado()) {
        r = RetornoWS.substr(e.conteudo, e.fimConteudo - e.conteudo);
    } else {
        // A result without its wrapper: the Body's content, unless a fault.
        if (!xml::Achar(RetornoWS, "Envelope", 0, true).achado()) return {};
        xml::Elemento body = xml::Achar(RetornoWS, "Body", 0, true);
        if (!body.achado()) return {};
        r = RetornoWS.substr(body.conteudo, body.fimConteudo - body.conteudo);
        if (xml::Achar(r, "Fault", 0, true).achado()) return {};
    }
    // Surrounding whitespace is trimmed and escaped content is unescaped: content of "  &lt;a/&gt;
    // " becomes "&lt;a/&gt;" and then "<a/>".
    size_t i = r.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) return {};
    r = r.substr(i, r.find_last_not_of(" \t\r\n") - i + 1);
    if (r.rfind("&lt;", 0) == 0 || r.rfind("<![CDATA[", 0) == 0) r = xml::DesfazerEscape(r);
    return r;
}

bool TDFeWebService::Executar() {
    FazerLog("Inicio " + ClassName(), false);
    // Outside the try blocks, so a preparation failure does not call ConcluirServico.
    PrepararServico();
    bool resultado = false;
    try {
        DefinirDadosMsg();
        MontarEnvelopeSoap();
        GravarEnvio();
    } catch (...) {
        ConcluirServico();
        throw;
    }
    try {
        try {
            TransmitirEnvelope();
            try {
                resultado = TratarResposta();
            } catch (...) {
                // Logging errors are swallowed here so that the answer is still saved and the
                // original exception from TratarResposta is the one rethrown.
                try {
                    FazerLog(MontarMsgLog(), true);
                } catch (...) {
                }
                GravarResposta();
                throw;
            }
            FazerLog(MontarMsgLog(), true);
            GravarResposta();
        } catch (const std::exception& e) {
            resultado = false;
            GerarException(MontarMsgErro(e), &e);
        }
    } catch (...) {
        ConcluirServico();
        throw;
    }
    ConcluirServico();
    return resultado;
}

}  // namespace nordel::dfe
