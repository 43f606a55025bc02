/*
 * Builds the MDF-e folders on top of the generic folder rule and copies a whole MDF-e
 * configuration. Each path method picks a base (its own setting, the download setting or
 * PathSalvar) and passes a literal and the model name "MDFe" to GetPath. Event methods may then
 * add one more folder from the event description. Names that become folders pass through a filter
 * that drops characters not allowed in file names.
 */
#include "engine/mdfe_config.h"

#include "platform/files.h"

namespace nordel::dfe {

namespace {

// Characters kept in a folder made from a name.
std::string nomeDePasta(const std::string& nome) {
    std::string r;
    for (unsigned char c : nome) {
        if (c < 32 || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos) continue;
        r += char(c);
    }
    while (!r.empty() && (r.back() == ' ' || r.back() == '.')) r.pop_back();
    return r;
}

}  // namespace

std::string TArquivosConfMDFe::GetPathMDFe(const std::string& CNPJ, const std::string& IE,
                                          const document::DateTime& data) {
    // An empty PathMDFe makes GetPath use PathSalvar; "MDFe" is added only when the order holds
    // the literal step.
    return GetPath(PathMDFe, "MDFe", CNPJ, IE, data, "MDFe");
}

std::string TArquivosConfMDFe::GetPathEvento(const std::string& descricaoEvento, const std::string& CNPJ,
                                            const std::string& IE, const document::DateTime& data) {
    std::string pasta = GetPath(PathEvento, "Evento", CNPJ, IE, data, "MDFe");
    // This folder sits below all rule folders and needs its own ensureDir, since GetPath created
    // only its parent.
    if (AdicionarLiteral && !descricaoEvento.empty()) {
        pasta += nomeDePasta(descricaoEvento) + "/";
        platform::ensureDir(pasta);
    }
    return pasta;
}

std::string TArquivosConfMDFe::GetPathDownload(const std::string& xNome, const std::string& CNPJ,
                                              const std::string& IE, const document::DateTime& data) {
    // The first call stores the resolved PathSalvar into the download setting, so later PathSalvar
    // changes no longer reach downloads.
    if (DownloadDFe.PathDownload.empty()) DownloadDFe.PathDownload = PathSalvar();
    std::string base = DownloadDFe.PathDownload;
    // The name folder is added only when filtering leaves something; GetPath's comBarra supplies
    // its trailing slash.
    if (DownloadDFe.SepararPorNome && !nomeDePasta(xNome).empty()) {
        if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
        base += nomeDePasta(xNome);
    }
    return GetPath(base, "Down", CNPJ, IE, data, "MDFe");
}

std::string TArquivosConfMDFe::GetPathDownloadEvento(const std::string& descricaoEvento, const std::string& xNome,
                                                    const std::string& CNPJ, const std::string& IE,
                                                    const document::DateTime& data) {
    if (DownloadDFe.PathDownload.empty()) DownloadDFe.PathDownload = PathSalvar();
    // Same base rule as GetPathDownload, with the "Evento" literal and an optional event folder.
    std::string base = DownloadDFe.PathDownload;
    if (DownloadDFe.SepararPorNome && !nomeDePasta(xNome).empty()) {
        if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
        base += nomeDePasta(xNome);
    }
    std::string pasta = GetPath(base, "Evento", CNPJ, IE, data, "MDFe");
    if (AdicionarLiteral && !descricaoEvento.empty()) {
        pasta += nomeDePasta(descricaoEvento) + "/";
        platform::ensureDir(pasta);
    }
    return pasta;
}

// The base constructor runs first, so a null owner throws before Geral and Arquivos are built.
TConfiguracoesMDFe::TConfiguracoesMDFe(TNordelDFe* AOwner) : TConfiguracoes(AOwner), Geral(*this), Arquivos(*this) {
    SessaoIni = "MDFe";
    WebServices.ResourceName = "NordelMDFeServicos";
}

void TConfiguracoesMDFe::Assign(const TConfiguracoesMDFe& o) {
    if (&o == this) return;
    // Parts go through their setters, so this facade is updated and SSLLib is derived rather than
    // copied.
    Geral.SetSSLCryptLib(o.Geral.SSLCryptLib());
    Geral.SetSSLHttpLib(o.Geral.SSLHttpLib());
    Geral.SetSSLXmlSignLib(o.Geral.SSLXmlSignLib());
    // The read-back format is copied, so a source format without placeholders arrives as the
    // default text.
    Geral.SetFormatoAlerta(o.Geral.FormatoAlerta());
    Geral.FormaEmissao = o.Geral.FormaEmissao;
    Geral.Salvar = o.Geral.Salvar;
    Geral.ExibirErroSchema = o.Geral.ExibirErroSchema;
    Geral.RetirarAcentos = o.Geral.RetirarAcentos;
    Geral.RetirarEspacos = o.Geral.RetirarEspacos;
    Geral.IdentarXML = o.Geral.IdentarXML;
    Geral.ValidarDigest = o.Geral.ValidarDigest;
    Geral.VersaoDF = o.Geral.VersaoDF;

    // SetUF and the tries and interval setters check again; the source's values already passed the
    // same checks.
    WebServices.SetUF(o.WebServices.UF());
    WebServices.Ambiente = o.WebServices.Ambiente;
    WebServices.Visualizar = o.WebServices.Visualizar;
    WebServices.Salvar = o.WebServices.Salvar;
    WebServices.AguardarConsultaRet = o.WebServices.AguardarConsultaRet;
    WebServices.AjustaAguardaConsultaRet = o.WebServices.AjustaAguardaConsultaRet;
    WebServices.SetTentativas(o.WebServices.Tentativas());
    WebServices.SetIntervaloTentativas(o.WebServices.IntervaloTentativas());
    WebServices.SetTimeOut(o.WebServices.TimeOut());
    WebServices.SetTimeOutPorThread(o.WebServices.TimeOutPorThread());
    WebServices.SetSSLType(o.WebServices.SSLType());
    WebServices.SetProxyHost(o.WebServices.ProxyHost());
    WebServices.SetProxyPort(o.WebServices.ProxyPort());
    WebServices.SetProxyUser(o.WebServices.ProxyUser());
    WebServices.SetProxyPass(o.WebServices.ProxyPass());
    WebServices.QuebradeLinha = o.WebServices.QuebradeLinha;
    WebServices.TimeZoneConf.assign(o.WebServices.TimeZoneConf);
    WebServices.ResourceName = o.WebServices.ResourceName;
    WebServices.Params = o.WebServices.Params;

    // The password is read unscrambled from the source and handed to SetSenha.
    Certificados.SetArquivoPFX(o.Certificados.ArquivoPFX());
    Certificados.SetDadosPFX(o.Certificados.DadosPFX());
    Certificados.SetURLPFX(o.Certificados.URLPFX());
    Certificados.SetNumeroSerie(o.Certificados.NumeroSerie());
    Certificados.SetSenha(o.Certificados.Senha());
    Certificados.VerificarValidade = o.Certificados.VerificarValidade;

    Arquivos.Salvar = o.Arquivos.Salvar;
    // Read-back paths are copied, so an empty source setting becomes the program's default folder
    // written out explicitly.
    Arquivos.SetPathSalvar(o.Arquivos.PathSalvar());
    Arquivos.SetPathSchemas(o.Arquivos.PathSchemas());
    Arquivos.SetIniServicos(o.Arquivos.IniServicos());
    Arquivos.SepararPorCNPJ = o.Arquivos.SepararPorCNPJ;
    Arquivos.SepararPorIE = o.Arquivos.SepararPorIE;
    Arquivos.SepararPorModelo = o.Arquivos.SepararPorModelo;
    Arquivos.SepararPorAno = o.Arquivos.SepararPorAno;
    // Month before day: the day setter can only raise the month flag, and the source keeps days
    // implying months, so both flags end equal.
    Arquivos.SetSepararPorMes(o.Arquivos.SepararPorMes());
    Arquivos.SetSepararPorDia(o.Arquivos.SepararPorDia());
    Arquivos.AdicionarLiteral = o.Arquivos.AdicionarLiteral;
    Arquivos.OrdenacaoPath = o.Arquivos.OrdenacaoPath;
    Arquivos.DownloadDFe.PathDownload = o.Arquivos.DownloadDFe.PathDownload;
    Arquivos.DownloadDFe.SepararPorNome = o.Arquivos.DownloadDFe.SepararPorNome;
    Arquivos.PathMDFe = o.Arquivos.PathMDFe;
    Arquivos.PathEvento = o.Arquivos.PathEvento;
    Arquivos.EmissaoPathMDFe = o.Arquivos.EmissaoPathMDFe;
    Arquivos.SalvarApenasMDFeProcessados = o.Arquivos.SalvarApenasMDFeProcessados;
    Arquivos.NormatizarMunicipios = o.Arquivos.NormatizarMunicipios;
    Arquivos.PathArquivoMunicipios = o.Arquivos.PathArquivoMunicipios;

    RespTec = o.RespTec;
    ChaveCryptINI = o.ChaveCryptINI;
}

}  // namespace nordel::dfe
