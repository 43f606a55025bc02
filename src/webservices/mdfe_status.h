#pragma once
// Service status query (consStatServMDFe).
#include <string>

#include "webservices/mdfe_service.h"

namespace nordel::dfe {

class TMDFeStatusServico : public TMDFeWebService {
public:
    explicit TMDFeStatusServico(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeStatusServico"; }
    void Clear() override;

    // The answer's root fields, under the names callers know for this service.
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
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
};

}  // namespace nordel::dfe
