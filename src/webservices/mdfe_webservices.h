#pragma once
// The MDF-e web services: status, reception (asynchronous with receipt
// polling, or synchronous), receipt, situation, events, open manifests and
// distribution; the service address table; the engine's entry points.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webservices/dfe_webservice.h"
#include "webservices/mdfe_answers.h"
#include "engine/nordel_mdfe.h"
#include "events/event_answer.h"
#include "events/event_request.h"

namespace nordel::dfe {

enum class TLayOutMDFe {
    LayMDFeRecepcao,
    LayMDFeRetRecepcao,
    LayMDFeConsulta,
    LayMDFeStatusServico,
    LayMDFeEvento,
    LayMDFeConsNaoEnc,
    LayMDFeDistDFeInt,
    LayMDFeRecepcaoSinc,
};

enum class TSchemaMDFe {
    schErro, schMDFe, schEventoMDFe, schconsReciMDFe, schconsSitMDFe, schconsStatServMDFe,
    schmdfeModalAereo, schmdfeModalAquaviario, schmdfeModalFerroviario, schmdfeModalRodoviario,
    schevCancMDFe, schevEncMDFe, schevIncCondutorMDFe, schdistDFeInt, schconsMDFeNaoEnc,
    schevInclusaoDFeMDFe, schevPagtoOperMDFe,
};

enum class TStatusNordelMDFe {
    stMDFeIdle, stMDFeStatusServico, stMDFeRecepcao, stMDFeRetRecepcao, stMDFeConsulta, stMDFeRecibo,
    stMDFeEmail, stMDFeEvento, stMDFeDistDFeInt, stMDFeEnvioWebService,
};

// Service name in the address table ("MDFeRecepcao"...).
std::string NomeServicoLayout(TLayOutMDFe l);
TSchemaMDFe SchemaDoLayout(TLayOutMDFe l);
// File stem of a schema ("evCancMDFe"...).
std::string StemSchema(TSchemaMDFe s);

bool cStatConfirmado(int cStat);
bool cStatProcessado(int cStat);
bool cStatCancelado(int cStat);

// The address table shipped with the program (INI text, one section per
// state and environment).
const char* TabelaServicosMDFe();

// The address table in memory (INI sections and keys, compared without case).
class TParametrosServicos {
public:
    void Carregar(const std::vector<std::string>& linhas, std::string nomeRecurso);
    bool Vazio() const { return secoes_.empty(); }
    // Address of a service, following "Usar"; versao in: the desired one,
    // out: the one found (0 for an unversioned key).
    std::string LerServico(const std::string& modelo, const std::string& UF, const std::string& servico,
                           document::TTipoAmbiente ambiente, double& versao) const;

private:
    struct Secao {
        std::string nome;
        std::vector<std::pair<std::string, std::string>> chaves;
    };
    const Secao* secao(const std::string& nome) const;
    static std::string valor(const Secao& s, const std::string& chave);
    std::vector<Secao> secoes_;
    std::string recurso_;
};

class TWebServices;

class TMDFeWebService : public TDFeWebService {
public:
    TMDFeWebService(TWebServices& ws, TLayOutMDFe layout);
    std::string ClassName() const override { return "TMDFeWebService"; }
    void Clear() override;

protected:
    void DefinirURL() override;
    std::string GerarVersaoDadosSoap() override;
    std::string MontarUFSoap() override;
    void ConcluirServico() override;
    void MudarStatus(TStatusNordelMDFe s);
    // Options of the request generator from the configuration.
    void ConfigurarGerador(document::TGerador& g) const;
    // UF (two letters) whose section is read; the configured one by default.
    virtual std::string UFServico() const;
    // cUF of the SOAP header; the configured one by default.
    virtual int cUFSoap() const;

    TWebServices& FPWebServices;
    TNordelMDFe& FPMDFe;
    TLayOutMDFe FPLayout;
    TStatusNordelMDFe FPStatus = TStatusNordelMDFe::stMDFeIdle;
};

class TMDFeStatusServico : public TMDFeWebService {
public:
    explicit TMDFeStatusServico(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeStatusServico"; }
    void Clear() override;

    std::string versao;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    DateTime dhRecbto;
    int TMed = 0;
    DateTime dhRetorno;
    std::string xObs;

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarMsgErro(const std::exception&) override;
};

class TMDFeRecepcao : public TMDFeWebService {
public:
    explicit TMDFeRecepcao(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeRecepcao"; }
    void Clear() override;

    std::string Lote;
    bool Sincrono = false;
    std::string versao;
    TTipoAmbiente TpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    std::string Recibo;
    DateTime dhRecbto;
    int TMed = 0;
    std::string Protocolo;
    TretEnvMDFe MDFeRetorno;
    TRetConsSitMDFe MDFeRetornoSincrono;

protected:
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarPrefixoArquivo() override { return Lote; }
    std::string UFServico() const override;
    int cUFSoap() const override;
};

class TMDFeRetRecepcao : public TMDFeWebService {
public:
    TMDFeRetRecepcao(TWebServices& ws, bool recibo);
    std::string ClassName() const override { return FRecibo ? "TMDFeRecibo" : "TMDFeRetRecepcao"; }
    void Clear() override;

    std::string Recibo;
    std::string versao;
    TTipoAmbiente TpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    int cMsg = 0;
    std::string xMsg;
    std::string ChaveMDFe;
    std::string Protocolo;
    std::unique_ptr<TRetConsReciDFe> MDFeRetorno = std::make_unique<TRetConsReciDFe>("MDFe");

    // Retorno only: polls while the lot is in processing and attaches the
    // protocols to the manifests; true when at least one is confirmed.
    bool ExecutarPolling();

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarPrefixoArquivo() override;
    std::string UFServico() const override;
    int cUFSoap() const override;

private:
    bool FRecibo;
};

class TMDFeConsulta : public TMDFeWebService {
public:
    explicit TMDFeConsulta(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeConsulta"; }
    void Clear() override;

    std::string MDFeChave;
    bool ExtrairEventos = false;
    std::string versao;
    TTipoAmbiente TpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string XMotivo;
    int cUF = 0;
    std::string Protocolo;
    DateTime DhRecbto;
    document::TProcMDFe protMDFe;
    std::vector<std::unique_ptr<events::TRetEventoMDFe>> procEventoMDFe;
    std::string RetMDFeDFe;
    // Environment of the request (the first manifest's or the configured one).
    TTipoAmbiente Ambiente = TTipoAmbiente::taHomologacao;

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarPrefixoArquivo() override;
    std::string UFServico() const override;
    int cUFSoap() const override;

private:
    void SalvarEventos(const std::string& versaoAnswer);
};

class TMDFeEnvEvento : public TMDFeWebService {
public:
    explicit TMDFeEnvEvento(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeEnvEvento"; }
    void Clear() override;

    int idLote = 0;
    TTipoAmbiente TpAmb = TTipoAmbiente::taHomologacao;
    int cStat = 0;
    std::string xMotivo;
    std::unique_ptr<events::TRetEventoMDFe> EventoRetorno = std::make_unique<events::TRetEventoMDFe>();

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarPrefixoArquivo() override { return std::to_string(idLote); }
    std::string UFServico() const override;
    int cUFSoap() const override;
};

class TMDFeConsultaMDFeNaoEnc : public TMDFeWebService {
public:
    explicit TMDFeConsultaMDFeNaoEnc(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeConsultaMDFeNaoEnc"; }
    void Clear() override;

    std::string CNPJCPF;
    std::string versao;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    std::vector<TRetInfMDFeNaoEnc> InfMDFe;

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarMsgErro(const std::exception&) override;
};

class TDistribuicaoDFe : public TMDFeWebService {
public:
    explicit TDistribuicaoDFe(TWebServices& ws);
    std::string ClassName() const override { return "TDistribuicaoDFe"; }
    void Clear() override;

    std::string CNPJCPF;
    std::string ultNSU;
    std::string NSU;
    std::string chMDFe;
    std::unique_ptr<TRetDistDFeInt> retDistDFeInt = std::make_unique<TRetDistDFeInt>("MDFe");
    std::vector<std::string> ListaArqs;

protected:
    void DefinirServicoEAction() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarMsgErro(const std::exception&) override;
};

// The engine's service objects and the address table.
class TWebServices {
    // First: the services below reach the engine while they are built.
    TNordelMDFe& FMDFe;

public:
    explicit TWebServices(TNordelMDFe& mdfe);
    TWebServices(const TWebServices&) = delete;
    TWebServices& operator=(const TWebServices&) = delete;

    TNordelMDFe& MDFe() { return FMDFe; }
    events::TEventoMDFe& EventoMDFe();

    TMDFeStatusServico StatusServico;
    TMDFeRecepcao Enviar;
    TMDFeRetRecepcao Retorno;
    TMDFeRetRecepcao Recibo;
    TMDFeConsulta Consulta;
    TMDFeEnvEvento EnvEvento;
    TMDFeConsultaMDFeNaoEnc ConsMDFeNaoEnc;
    TDistribuicaoDFe DistribuicaoDFe;

    TStatusNordelMDFe Status = TStatusNordelMDFe::stMDFeIdle;
    std::function<void(TStatusNordelMDFe)> OnStatusChange;
    // Waits between receipt queries (milliseconds); replaceable in tests.
    std::function<void(int)> Aguardar;

    // Sets the log and message-box hooks of every service.
    void DefinirLog(TDFeGerarLog log, TDFeExibirMensagem exibir = nullptr);

    // Address and version of a service for a state and environment;
    // version in: the desired one, out: the one found (schema included).
    std::string LerURLDeParams(TLayOutMDFe layout, const std::string& UF, document::TTipoAmbiente ambiente,
                               double& versao);
    // An unversioned key of the state's section ("URL-QRCode"...).
    std::string LerURLChave(const std::string& UF, document::TTipoAmbiente ambiente, const std::string& chave);
    // Schema file of a layout: folder + stem + "_v" + version ".xsd" (or the
    // highest lower version); empty when none. versao out: the file's.
    std::string GerarNomeArqSchema(TLayOutMDFe layout, double& versao);
    std::string GerarNomeArqSchemaEvento(TSchemaMDFe schema, double versao);

    // Attaches the protocols of a receipt answer (or a synchronous one) to
    // the manifests; Msg gets the unconfirmed ones.
    bool AnexarProtocolos(const std::vector<TProtDFeCollectionItem>& prots, bool sincrono, std::string& Msg,
                          const std::string& versao);

private:
    void carregarParametros();
    TParametrosServicos FParametros;
    std::string FPastaSchemas;
    std::vector<std::string> FArquivosSchema;
};

// The engine's service objects (created and attached on first use) and its event request.
TWebServices& WebServicesDe(TNordelMDFe& mdfe);
events::TEventoMDFe& EventoMDFeDe(TNordelMDFe& mdfe);

// ---- Entry points of the engine ----
bool EnviarMDFe(TNordelMDFe& mdfe, const std::string& lote, bool imprimir = false, bool sincrono = false);
bool ConsultarMDFe(TNordelMDFe& mdfe, const std::string& chave = "", bool extrairEventos = false);
bool EnviarEventoMDFe(TNordelMDFe& mdfe, int lote);
bool CancelamentoMDFe(TNordelMDFe& mdfe, const std::string& justificativa, int lote = 0);
bool ConsultarMDFeNaoEnc(TNordelMDFe& mdfe, const std::string& CNPJCPF);
bool DistribuicaoDFePorUltNSU(TNordelMDFe& mdfe, const std::string& CNPJCPF, const std::string& ultNSU);
bool DistribuicaoDFePorNSU(TNordelMDFe& mdfe, const std::string& CNPJCPF, const std::string& NSU);
bool DistribuicaoDFePorChaveMDFe(TNordelMDFe& mdfe);
std::string GetURLQRCode(TNordelMDFe& mdfe, int cUF, document::TTipoAmbiente ambiente, const std::string& chave,
                         document::TTipoEmissao tpEmis = document::TTipoEmissao::teNormal);
std::string GetURLConsulta(TNordelMDFe& mdfe, int cUF, document::TTipoAmbiente ambiente);

}  // namespace nordel::dfe
