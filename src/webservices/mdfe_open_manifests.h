#pragma once
// Query of the manifests of an issuer that are still open.
#include <string>
#include <vector>

#include "webservices/mdfe_service.h"

namespace nordel::dfe {

class TMDFeConsultaMDFeNaoEnc : public TMDFeWebService {
public:
    explicit TMDFeConsultaMDFeNaoEnc(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeConsultaMDFeNaoEnc"; }
    void Clear() override;

    std::string CNPJCPF;
    // The answer's root fields, under the names callers know for this service.
    std::string versao;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    std::vector<TRetInfMDFeNaoEnc> InfMDFe;

protected:
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
};

}  // namespace nordel::dfe
