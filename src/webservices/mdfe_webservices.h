#pragma once
// The MDF-e web services: status, reception (asynchronous with receipt
// polling, or synchronous), receipt, situation, events, open manifests and
// distribution; the service address table; the engine's entry points.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "webservices/mdfe_service.h"
#include "webservices/mdfe_status.h"
#include "webservices/mdfe_reception.h"
#include "webservices/mdfe_situation.h"
#include "webservices/mdfe_event_reception.h"
#include "webservices/mdfe_open_manifests.h"
#include "webservices/mdfe_distribution.h"
#include "webservices/dfe_webservice.h"
#include "webservices/mdfe_answers.h"
#include "engine/nordel_mdfe.h"
#include "events/event_answer.h"
#include "events/event_request.h"

namespace nordel::dfe {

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
// The consultation address printed on a manifest's DAMDFE (its UF and
// environment); empty when the address table has none for them.
std::string URLConsultaDAMDFe(TNordelMDFe& mdfe, const document::TMDFe& m);

}  // namespace nordel::dfe
