#pragma once
// Reception of a lot (asynchronous, or synchronous with one manifest) and
// the receipt query that follows an asynchronous one.
#include <memory>
#include <string>

#include "webservices/mdfe_service.h"

namespace nordel::dfe {

class TMDFeRecepcao : public TMDFeWebService {
public:
    explicit TMDFeRecepcao(TWebServices& ws);
    std::string ClassName() const override { return "TMDFeRecepcao"; }
    void Clear() override;

    std::string Lote;
    bool Sincrono = false;
    // The answer's root fields, under the names callers know for this service.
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
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarPrefixoArquivo() override { return Lote; }
    std::string UFServico() const override;
};

class TMDFeRetRecepcao : public TMDFeWebService {
public:
    TMDFeRetRecepcao(TWebServices& ws, bool recibo);
    std::string ClassName() const override { return FRecibo ? "TMDFeRecibo" : "TMDFeRetRecepcao"; }
    void Clear() override;

    std::string Recibo;
    // The answer's root fields, under the names callers know for this service.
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
    void DefinirDadosMsg() override;
    bool TratarResposta() override;
    std::string MontarMsgLog() override;
    std::string MontarPrefixoArquivo() override;
    std::string UFServico() const override;

private:
    bool FRecibo;
};

}  // namespace nordel::dfe
