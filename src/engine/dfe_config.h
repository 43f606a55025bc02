#pragma once
// Settings of a DF-e engine, in five groups. Setters that concern the
// security facade forward their value at once, so configuration and facade
// never disagree.
#include <memory>
#include <string>
#include <vector>

#include "dfe/dfe_ssl.h"
#include "document/mdfe_model.h"
#include "document/time_zone.h"

namespace nordel::dfe {

class TConfiguracoes;

// The engine that owns a configuration: it holds the security facade.
class TNordelDFe {
public:
    virtual ~TNordelDFe() = default;
    TDFeSSL SSL;
    // Model name used in folder names ("MDFe").
    virtual std::string GetNomeModeloDFe() const = 0;
};

inline constexpr const char* kFormatoAlertaPadrao = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

class TGeralConf {
public:
    explicit TGeralConf(TConfiguracoes& owner) : owner_(owner) {}
    virtual ~TGeralConf() = default;

    TSSLLib SSLLib() const { return FSSLLib; }
    void SetSSLLib(TSSLLib v);
    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib v);
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib v);
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib v);

    // A format with none of the placeholders reads back as the default.
    std::string FormatoAlerta() const;
    void SetFormatoAlerta(const std::string& v) { FFormatoAlerta = v; }

    document::TTipoEmissao FormaEmissao = document::TTipoEmissao::teNormal;
    bool Salvar = true;
    bool ExibirErroSchema = true;
    bool RetirarAcentos = true;
    bool RetirarEspacos = true;
    bool IdentarXML = false;
    bool ValidarDigest = true;

private:
    void recalcularSSLLib();
    TConfiguracoes& owner_;
    TSSLLib FSSLLib = libNone;
    TSSLCryptLib FSSLCryptLib = cryNone;
    TSSLHttpLib FSSLHttpLib = httpNone;
    TSSLXmlSignLib FSSLXmlSignLib = xsNone;
    bool aplicandoSSLLib_ = false;
    std::string FFormatoAlerta = kFormatoAlertaPadrao;
};

class TWebServicesConf {
public:
    explicit TWebServicesConf(TConfiguracoes& owner) : owner_(owner) {}

    const std::string& UF() const { return FUF; }
    // Only the 27 upper-case abbreviations are taken; anything else is ignored.
    void SetUF(const std::string& v);
    int UFCodigo() const { return FUFCodigo; }

    document::TTipoAmbiente Ambiente = document::TTipoAmbiente::taHomologacao;
    bool Visualizar = false;
    bool Salvar = false;
    int AguardarConsultaRet = 0;
    bool AjustaAguardaConsultaRet = false;
    int Tentativas() const { return FTentativas; }
    void SetTentativas(int v) { FTentativas = v <= 0 ? 5 : v; }
    int IntervaloTentativas() const { return FIntervaloTentativas; }
    void SetIntervaloTentativas(int v) { FIntervaloTentativas = v < 1000 ? 1000 : v; }

    int TimeOut() const;
    void SetTimeOut(int v);
    bool TimeOutPorThread() const;
    void SetTimeOutPorThread(bool v);
    TSSLType SSLType() const;
    void SetSSLType(TSSLType v);
    std::string ProxyHost() const;
    void SetProxyHost(const std::string& v);
    std::string ProxyPort() const;
    void SetProxyPort(const std::string& v);
    std::string ProxyUser() const;
    void SetProxyUser(const std::string& v);
    std::string ProxyPass() const;
    void SetProxyPass(const std::string& v);

    std::string QuebradeLinha = "|";
    document::TTimeZoneConf TimeZoneConf;
    std::string ResourceName = "NordelServicos";
    // The services parameter text (one entry per line), loaded on first use.
    std::vector<std::string> Params;

private:
    TConfiguracoes& owner_;
    std::string FUF = "SP";
    int FUFCodigo = 35;
    int FTentativas = 5;
    int FIntervaloTentativas = 1000;
};

class TCertificadosConf {
public:
    explicit TCertificadosConf(TConfiguracoes& owner) : owner_(owner) {}

    const std::string& ArquivoPFX() const;
    void SetArquivoPFX(const std::string& v);
    const std::string& DadosPFX() const;
    void SetDadosPFX(const std::string& v);
    const std::string& URLPFX() const;
    void SetURLPFX(const std::string& v);
    // Stored without blanks, upper-cased.
    const std::string& NumeroSerie() const;
    void SetNumeroSerie(const std::string& v);
    // Kept only in the facade, scrambled; this returns an unscrambled copy.
    std::string Senha() const;
    void SetSenha(const std::string& v);
    bool VerificarValidade = true;

private:
    TConfiguracoes& owner_;
    // The facade empties its copies once the certificate is held as bytes;
    // the configuration keeps what it was given.
    std::string FArquivoPFX;
    std::string FURLPFX;
};

// Kinds of subfolder, in the order the folder rule applies them.
enum class TTagOrdenacaoPath { opNenhum, opCNPJ, opModelo, opData, opLiteral, opIE };

class TArquivosConf {
public:
    explicit TArquivosConf(TConfiguracoes& owner) : owner_(owner) {}
    virtual ~TArquivosConf() = default;

    bool Salvar = true;
    // Empty reads as the program's folder + "Docs" / "Schemas"; always trimmed
    // and with a trailing separator.
    std::string PathSalvar() const;
    void SetPathSalvar(const std::string& v) { FPathSalvar = v; }
    std::string PathSchemas() const;
    void SetPathSchemas(const std::string& v) { FPathSchemas = v; }
    std::string IniServicos() const;
    void SetIniServicos(const std::string& v) { FIniServicos = v; }

    bool SepararPorCNPJ = false;
    bool SepararPorIE = false;
    bool SepararPorModelo = false;
    bool SepararPorAno = false;
    bool SepararPorMes() const { return FSepararPorMes; }
    void SetSepararPorMes(bool v);
    bool SepararPorDia() const { return FSepararPorDia; }
    void SetSepararPorDia(bool v);
    bool AdicionarLiteral = false;
    std::vector<TTagOrdenacaoPath> OrdenacaoPath;

    struct TDownloadConf {
        std::string PathDownload;
        bool SepararPorNome = false;
    } DownloadDFe;

    // Base folder (PathSalvar when empty) plus the subfolders of the rule;
    // the folder is created and ends with a separator.
    std::string GetPath(const std::string& base, const std::string& literal, const std::string& CNPJ = "",
                        const std::string& IE = "", const document::DateTime& data = {},
                        const std::string& modeloDescr = "");

protected:
    TConfiguracoes& owner_;

private:
    std::string FPathSalvar, FPathSchemas, FIniServicos;
    bool FSepararPorMes = false;
    bool FSepararPorDia = false;
};

// The technical responsible of the installation (infRespTec); no CNPJ, no group.
class TRespTecConf {
public:
    std::string CNPJ, xContato, email, fone;
    int IdCSRT = 0;
    std::string CSRT;
};

class TConfiguracoes {
public:
    // Fails with "Owner de TConfiguracoes deve ser do tipo TNordelDFe" without an owner.
    explicit TConfiguracoes(TNordelDFe* AOwner);
    virtual ~TConfiguracoes() = default;
    TConfiguracoes(const TConfiguracoes&) = delete;
    TConfiguracoes& operator=(const TConfiguracoes&) = delete;

    TNordelDFe& Owner() const { return *owner_; }
    TDFeSSL& SSL() const { return owner_->SSL; }

    TWebServicesConf WebServices;
    TCertificadosConf Certificados;
    TRespTecConf RespTec;
    std::string SessaoIni = "DFe";
    std::string ChaveCryptINI;

    virtual TGeralConf& GeralBase() = 0;
    virtual TArquivosConf& ArquivosBase() = 0;

private:
    TNordelDFe* owner_;
};

// Program's folder + name, for the defaults above.
std::string PastaPrograma(const std::string& nome);
// "SP" -> 35; 0 when not one of the 27 (exact, upper case).
int CodigoUFExato(const std::string& uf);

}  // namespace nordel::dfe
