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
    schevInclusaoDFeMDFe, schevPagtoOperMDFe, schevConfirmaServMDFe, schevAlteracaoPagtoServMDFe,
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
    // Every service follows the same call; what tells them apart (WSDL
    // service and action, result element, file names, status, failure
    // message) comes from the layout's row in the services table.
    void DefinirURL() override;
    void DefinirServicoEAction() override;
    std::string GerarVersaoDadosSoap() override;
    std::string MontarUFSoap() override;
    std::string MontarMsgErro(const std::exception&) override;
    void ConcluirServico() override;
    void MudarStatus(TStatusNordelMDFe s);
    // Address and VersaoServico for the desired version.
    void DefinirURLVersao(double versao);
    // Start of DefinirDadosMsg: the status and the request and answer file names.
    void IniciarDadosMsg();
    void IniciarDadosMsg(TStatusNordelMDFe status);
    // Root element of the request: <raiz xmlns=".." versao="VersaoServico">.
    std::string AbrirDadosMsg(const char* raiz) const;
    // RetWS from the layout's result element; raises when there is none.
    void ObterResultado();
    // ObterResultado, then reads RetWS into an answer record.
    template <class R>
    void LerResposta(R& r) {
        ObterResultado();
        r.Leitor.Arquivo = RetWS;
        r.LerXml();
    }
    // The answer's root fields as a service keeps them (their names vary).
    struct CamposRetorno {
        std::string& versao;
        TTipoAmbiente& tpAmb;
        std::string& verAplic;
        int& cStat;
        std::string& xMotivo;
        int& cUF;
    };
    void LimparRetorno(const CamposRetorno& c) const;
    static void CopiarRetorno(const TRetornoSefaz& r, const CamposRetorno& c);
    // Raises when a manifest's tpAmb is not the configured environment.
    void ConferirAmbienteManifestos();
    // The first manifest's UF, else the configured one.
    std::string UFDoPrimeiroManifesto() const;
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
