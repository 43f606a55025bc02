#pragma once
// Base of every web-service call: the fixed order prepare, log, save, send,
// interpret; the SOAP 1.2 envelope; the request and answer files.
#include <exception>
#include <functional>
#include <string>

#include "engine/dfe_config.h"

namespace nordel::dfe {

// Log hook of the engine: the message and a flag the handler sets when it
// took care of it (then nothing else is shown or raised).
using TDFeGerarLog = std::function<void(const std::string& mensagem, bool& tratado)>;
// Message box for WebServices.Visualizar (the program connects its window).
using TDFeExibirMensagem = std::function<void(const std::string& mensagem)>;

class TDFeWebService {
public:
    TDFeWebService(TNordelDFe& owner, TConfiguracoes& configuracoes);
    virtual ~TDFeWebService() = default;
    TDFeWebService(const TDFeWebService&) = delete;
    TDFeWebService& operator=(const TDFeWebService&) = delete;

    virtual std::string ClassName() const { return "TDFeWebService"; }

    std::string SoapVersion = "soap12";
    std::string SoapEnvelopeAtributtes =
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"";
    std::string HeaderElement = "nfeCabecMsg";
    std::string BodyElement = "nfeDadosMsg";
    std::string CabMsg;
    std::string DadosMsg;
    std::string EnvelopeSoap;
    std::string RetornoWS;
    std::string RetWS;
    std::string Msg;
    std::string URL;
    std::string VersaoServico;
    std::string Servico;
    std::string SoapAction;
    std::string MimeType;
    std::string AuthorizationHeader;
    std::string ArqEnv, ArqResp;

    TDFeGerarLog OnGerarLog;
    TDFeExibirMensagem OnExibirMensagem;

    virtual void Clear();
    // One call; the result is the answer's verdict. Failures raise
    // ENordelDFeException (the service's first line, CR LF, the cause).
    virtual bool Executar();

    // Writes an XML file (folder of the name, else pastaPadrao, else
    // Arquivos.PathSalvar); false after reporting "Erro ao salvar.".
    bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, bool Assinado,
                const std::string& pastaPadrao = "");

protected:
    virtual void FazerLog(const std::string& Msg, bool Exibir);
    // Raises unless a log handler marked the message handled.
    virtual void GerarException(const std::string& Msg, const std::exception* E = nullptr);
    virtual void PrepararServico();
    virtual void DefinirServicoEAction();
    virtual void DefinirURL();
    virtual void DefinirDadosMsg();
    virtual void MontarEnvelopeSoap();
    virtual void GravarEnvio();
    virtual void TransmitirEnvelope();
    virtual bool TratarResposta();
    virtual void GravarResposta();
    virtual void ConcluirServico() {}
    // "Erro ao obter resposta do webservice." when no result was found.
    virtual void ConferirRetorno();
    virtual std::string MontarMsgLog() { return {}; }
    virtual std::string MontarMsgErro(const std::exception&) { return {}; }
    virtual std::string MontarCabecalhoSoap();
    virtual std::string GerarVersaoDadosSoap();
    virtual std::string MontarUFSoap();
    virtual std::string MontarPrefixoArquivo();
    // Signs DadosMsg's XML with the facade; failures go through GerarException.
    void AssinarDadosMsg(const std::string& XML, const std::string& docElement, const std::string& infElement,
                         const std::string& MsgErro);

    // Content of the first element `nome` of the SOAP answer (prefix and case
    // ignored); a result sent as escaped text is unescaped.
    std::string ExtrairResultado(const std::string& nome) const;

    TNordelDFe& FPOwner;
    TConfiguracoes& FPConfiguracoes;
};

// Content of the first element `nome` of a SOAP answer (any prefix, letter
// case ignored; a result sent as escaped text is unescaped). Without that
// element, the Body's content unless it is a fault. Empty when none.
std::string ExtrairResultadoSOAP(const std::string& respostaSOAP, const std::string& nome);

// "yyyymmddhhnnss" of now (local time).
std::string DataHoraArquivo();

}  // namespace nordel::dfe
