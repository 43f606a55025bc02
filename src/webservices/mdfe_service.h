#pragma once
// The base of the MDF-e web services: layouts, schemas and status codes, the
// service address table and TMDFeWebService, which every service derives from.
#include <string>
#include <utility>
#include <vector>

#include "webservices/dfe_webservice.h"
#include "webservices/mdfe_answers.h"
#include "engine/nordel_mdfe.h"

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

}  // namespace nordel::dfe
