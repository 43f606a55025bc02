#pragma once
// Query of the manifests of an issuer that are still open.
#include <memory>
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

}  // namespace nordel::dfe
