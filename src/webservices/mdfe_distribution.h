/*
 * Distribution service: each entry point sets one of NSU, chMDFe or ultNSU and runs it. Clear
 * recreates retDistDFeInt and empties ListaArqs, which collects the names of the documents saved.
 */
#pragma once
// Distribution of the documents of interest of a CNPJ/CPF.
#include <memory>
#include <string>
#include <vector>

#include "webservices/mdfe_service.h"

namespace nordel::dfe {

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
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
};

}  // namespace nordel::dfe
