#pragma once
// Situation query of one manifest by its access key.
#include <memory>
#include <string>
#include <vector>

#include "webservices/mdfe_service.h"
#include "events/event_answer.h"

namespace nordel::dfe {

class TMDFeConsulta : public TMDFeWebService {
public:
    explicit TMDFeConsulta(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeConsulta"; }
    void Clear() override;

    std::string MDFeChave;
    bool ExtrairEventos = false;
    // The answer's root fields, under the names callers know for this service.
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
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarPrefixoArquivo() override;
    std::string UFServico() const override;
    int cUFSoap() const override;

private:
    void SalvarEventos(const std::string& versaoAnswer);
};

// The processed events a situation answer carries, each as a procEventoMDFe
// document of its own; `id` is the event's Id digits ("" when malformed).
struct ProcEventoConsulta {
    std::string id, texto;
};
std::vector<ProcEventoConsulta> ProcEventosDaConsulta(const std::string& retWS, const std::string& versaoResposta);

}  // namespace nordel::dfe
