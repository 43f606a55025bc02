#pragma once
// Reception of an event (cancellation, closing, new driver...).
#include <memory>
#include <string>

#include "webservices/mdfe_service.h"
#include "events/event_answer.h"

namespace nordel::dfe {

// A schema error of an event as the user reads it: the field named in
// Portuguese, the value given and what it must hold. Texts that name no
// known field are returned as they are.
// `xml` is the validated text, where a value libxml2 does not quote is found.
std::string ErroDeCampoDoEvento(const std::string& erroSchema, const std::string& xml = {});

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
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarPrefixoArquivo() override { return std::to_string(idLote); }
    std::string UFServico() const override;
};

}  // namespace nordel::dfe
