#pragma once
// Service status query (consStatServMDFe).
#include <memory>
#include <string>
#include <vector>

#include "webservices/mdfe_service.h"

namespace nordel::dfe {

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

}  // namespace nordel::dfe
