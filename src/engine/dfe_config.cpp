/*
 * Implements the DF-e settings groups. The general group keeps its three security-library parts in
 * step with the owner's security facade and derives the combined library choice from them. The
 * web-services and certificate groups read and write most values straight through the facade,
 * reached through the owning TConfiguracoes, whose constructor refuses a null engine. The files
 * group turns a base folder plus the enabled subfolder kinds into a created directory path,
 * normalised by a shared helper.
 */
#include "engine/dfe_config.h"

#include <cstdio>
#include <ctime>

#include "document/access_key.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace nordel::dfe {

namespace {

using platform::trim;

// Trims, turns each backslash into a slash and appends one slash unless the text is empty or
// already ends in one: " C:\a\b " becomes "C:/a/b/"; empty input stays empty.
std::string comBarra(std::string p) {
    p = trim(p);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

// True when the last segment of pasta, ignoring trailing slashes, is exactly nome: "x/MDFe/"
// matches "MDFe", while "x/NovoMDFe/" does not, because the character before the match must be a
// slash or the start.
bool terminaCom(const std::string& pasta, const std::string& nome) {
    std::string p = pasta;
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p.size() >= nome.size() && p.compare(p.size() - nome.size(), nome.size(), nome) == 0 &&
           (p.size() == nome.size() || p[p.size() - nome.size() - 1] == '/');
}

document::DateTime agora() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, hence the offsets.
    return document::DateTime::at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string doisDigitos(int n) {
    char b[8];
    // Zero-padded, so month 3 gives "03".
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

}  // namespace

std::string PastaPrograma(const std::string& nome) { return platform::ownExecutableDir() + nome; }

int CodigoUFExato(const std::string& uf) {
    // Any character outside A-Z, lower case included, gives 0 at once, so "sp" is refused before
    // any lookup.
    for (char c : uf)
        if (c < 'A' || c > 'Z') return 0;
    return document::SiglaParaCodigoUF(uf);
}

// ---- TGeralConf ----

void TGeralConf::SetSSLLib(TSSLLib v) {
    // The flag stops each part setter from recalculating SSLLib, so the mixed states between the
    // three calls never turn it into libCustom.
    aplicandoSSLLib_ = true;
    try {
        switch (v) {
            case libNone: SetSSLCryptLib(cryNone); SetSSLHttpLib(httpNone); SetSSLXmlSignLib(xsNone); break;
            case libOpenSSL: SetSSLCryptLib(cryOpenSSL); SetSSLHttpLib(httpOpenSSL); SetSSLXmlSignLib(xsLibXml2); break;
            case libCapicom: SetSSLCryptLib(cryCapicom); SetSSLHttpLib(httpWinINet); SetSSLXmlSignLib(xsMsXmlCapicom); break;
            case libCapicomSoap: SetSSLCryptLib(cryCapicom); SetSSLHttpLib(httpIndy); SetSSLXmlSignLib(xsMsXmlCapicom); break;
            case libWinCrypt: SetSSLCryptLib(cryWinCrypt); SetSSLHttpLib(httpWinHttp); SetSSLXmlSignLib(xsLibXml2); break;
            // The parts stay as they are, and SSLLib reads libCustom even if they match a preset,
            // until a part setter recalculates.
            case libCustom: break;
        }
    } catch (...) {
        // If a facade setter throws, the parts already applied stay, and SSLLib is derived from
        // them before the exception goes on.
        aplicandoSSLLib_ = false;
        recalcularSSLLib();
        throw;
    }
    aplicandoSSLLib_ = false;
    FSSLLib = v;
}

void TGeralConf::SetSSLCryptLib(TSSLCryptLib v) {
    // The facade is told first; if it throws, the stored part keeps its old value.
    owner_.SSL().SetSSLCryptLib(v);
    FSSLCryptLib = v;
    recalcularSSLLib();
}

void TGeralConf::SetSSLHttpLib(TSSLHttpLib v) {
    owner_.SSL().SetSSLHttpLib(v);
    FSSLHttpLib = v;
    recalcularSSLLib();
}

void TGeralConf::SetSSLXmlSignLib(TSSLXmlSignLib v) {
    owner_.SSL().SetSSLXmlSignLib(v);
    FSSLXmlSignLib = v;
    recalcularSSLLib();
}

// Any combination of parts not listed in the table yields libCustom.
void TGeralConf::recalcularSSLLib() {
    if (aplicandoSSLLib_) return;
    struct Linha { TSSLLib lib; TSSLCryptLib c; TSSLHttpLib h; TSSLXmlSignLib x; };
    static const Linha tabela[] = {
        {libNone, cryNone, httpNone, xsNone},
        {libOpenSSL, cryOpenSSL, httpOpenSSL, xsLibXml2},
        {libCapicom, cryCapicom, httpWinINet, xsMsXmlCapicom},
        {libCapicomSoap, cryCapicom, httpIndy, xsMsXmlCapicom},
        {libWinCrypt, cryWinCrypt, httpWinHttp, xsLibXml2},
    };
    FSSLLib = libCustom;
    for (const auto& l : tabela)
        if (l.c == FSSLCryptLib && l.h == FSSLHttpLib && l.x == FSSLXmlSignLib) {
            FSSLLib = l.lib;
            return;
        }
}

std::string TGeralConf::FormatoAlerta() const {
    // "Erro" has no placeholder and reads back as the default; "%MSG%" alone is kept.
    for (const char* p : {"%TAGNIVEL%", "%TAG%", "%ID%", "%MSG%", "%DESCRICAO%"})
        if (FFormatoAlerta.find(p) != std::string::npos) return FFormatoAlerta;
    return kFormatoAlertaPadrao;
}

// ---- TWebServicesConf ----

void TWebServicesConf::SetUF(const std::string& v) {
    int codigo = CodigoUFExato(v);
    // An invalid abbreviation leaves both abbreviation and code unchanged, so they stay a matching
    // pair.
    if (codigo == 0) return;
    FUF = v;
    FUFCodigo = codigo;
}

// Timeout, SSL type and proxy values live only in the facade; this group holds no copy.
int TWebServicesConf::TimeOut() const { return owner_.SSL().TimeOut; }
void TWebServicesConf::SetTimeOut(int v) { owner_.SSL().TimeOut = v; }
bool TWebServicesConf::TimeOutPorThread() const { return owner_.SSL().TimeOutPorThread; }
void TWebServicesConf::SetTimeOutPorThread(bool v) { owner_.SSL().TimeOutPorThread = v; }
TSSLType TWebServicesConf::SSLType() const { return owner_.SSL().SSLType; }
void TWebServicesConf::SetSSLType(TSSLType v) { owner_.SSL().SSLType = v; }
std::string TWebServicesConf::ProxyHost() const { return owner_.SSL().ProxyHost; }
void TWebServicesConf::SetProxyHost(const std::string& v) { owner_.SSL().ProxyHost = v; }
std::string TWebServicesConf::ProxyPort() const { return owner_.SSL().ProxyPort; }
void TWebServicesConf::SetProxyPort(const std::string& v) { owner_.SSL().ProxyPort = v; }
std::string TWebServicesConf::ProxyUser() const { return owner_.SSL().ProxyUser; }
void TWebServicesConf::SetProxyUser(const std::string& v) { owner_.SSL().ProxyUser = v; }
std::string TWebServicesConf::ProxyPass() const { return owner_.SSL().ProxyPass; }
void TWebServicesConf::SetProxyPass(const std::string& v) { owner_.SSL().ProxyPass = v; }

// ---- TCertificadosConf ----

const std::string& TCertificadosConf::ArquivoPFX() const { return FArquivoPFX; }
void TCertificadosConf::SetArquivoPFX(const std::string& v) {
    // Compared with this group's own copy rather than the facade's, so setting the same file again
    // makes no facade call.
    if (v == FArquivoPFX) return;
    FArquivoPFX = v;
    owner_.SSL().SetArquivoPFX(v);
}
const std::string& TCertificadosConf::DadosPFX() const { return owner_.SSL().DadosPFX(); }
void TCertificadosConf::SetDadosPFX(const std::string& v) {
    // Data, serial number and password are forwarded only when they differ from the facade's
    // current value.
    if (v != owner_.SSL().DadosPFX()) owner_.SSL().SetDadosPFX(v);
}
const std::string& TCertificadosConf::URLPFX() const { return FURLPFX; }
void TCertificadosConf::SetURLPFX(const std::string& v) {
    if (v == FURLPFX) return;
    FURLPFX = v;
    owner_.SSL().SetURLPFX(v);
}
const std::string& TCertificadosConf::NumeroSerie() const { return owner_.SSL().NumeroSerie(); }
void TCertificadosConf::SetNumeroSerie(const std::string& v) {
    // " ab 12<tab>cd" becomes "AB12CD".
    std::string n;
    for (char c : v)
        if (c != ' ' && c != '\t') n += (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    if (n != owner_.SSL().NumeroSerie()) owner_.SSL().SetNumeroSerie(n);
}
std::string TCertificadosConf::Senha() const { return owner_.SSL().Senha(); }
void TCertificadosConf::SetSenha(const std::string& v) {
    if (v != owner_.SSL().Senha()) owner_.SSL().SetSenha(v);
}

// ---- TArquivosConf ----

std::string TArquivosConf::PathSalvar() const {
    // A blank setting falls back to the program's folder; a set path is trimmed by comBarra.
    return comBarra(trim(FPathSalvar).empty() ? PastaPrograma("Docs") : FPathSalvar);
}
std::string TArquivosConf::PathSchemas() const {
    return comBarra(trim(FPathSchemas).empty() ? PastaPrograma("Schemas") : FPathSchemas);
}
std::string TArquivosConf::IniServicos() const {
    // A set value comes back untouched, with no trim or trailing slash; the default depends on the
    // web-services ResourceName.
    return trim(FIniServicos).empty() ? PastaPrograma(owner_.WebServices.ResourceName + ".ini") : FIniServicos;
}

void TArquivosConf::SetSepararPorMes(bool v) {
    FSepararPorMes = v;
    // Months off turns days off and days on turns months on, so day folders imply month folders.
    if (!v) FSepararPorDia = false;
}
void TArquivosConf::SetSepararPorDia(bool v) {
    FSepararPorDia = v;
    if (v) FSepararPorMes = true;
}

std::string TArquivosConf::GetPath(const std::string& base, const std::string& literal, const std::string& CNPJ,
                                   const std::string& IE, const document::DateTime& data,
                                   const std::string& modeloDescr) {
    std::string pasta = comBarra(trim(base).empty() ? PathSalvar() : base);
    // The order is built from the flags only when empty and is then kept, so flags turned on later
    // add no new kind; the date step still reads the year, month and day flags on each call.
    if (OrdenacaoPath.empty()) {
        if (SepararPorCNPJ) OrdenacaoPath.push_back(TTagOrdenacaoPath::opCNPJ);
        if (SepararPorIE) OrdenacaoPath.push_back(TTagOrdenacaoPath::opIE);
        if (SepararPorModelo) OrdenacaoPath.push_back(TTagOrdenacaoPath::opModelo);
        if (SepararPorAno || SepararPorMes() || SepararPorDia()) OrdenacaoPath.push_back(TTagOrdenacaoPath::opData);
        if (AdicionarLiteral) OrdenacaoPath.push_back(TTagOrdenacaoPath::opLiteral);
    }
    for (auto kind : OrdenacaoPath) {
        switch (kind) {
            case TTagOrdenacaoPath::opCNPJ: {
                // Only digits count; with none given, a loaded certificate's CNPJ is used, and any
                // std::exception from the facade just drops this level.
                std::string c = document::SomenteNumeros(CNPJ);
                if (c.empty()) {
                    try {
                        if (owner_.SSL().CertificadoLido()) c = document::SomenteNumeros(owner_.SSL().CertCNPJ());
                    } catch (const std::exception&) {
                        c.clear();
                    }
                }
                if (!c.empty()) pasta += c + "/";
                break;
            }
            case TTagOrdenacaoPath::opIE: {
                std::string i = document::SomenteNumeros(IE);
                if (!i.empty()) pasta += i + "/";
                break;
            }
            case TTagOrdenacaoPath::opModelo:
                pasta += (modeloDescr.empty() ? owner_.Owner().GetNomeModeloDFe() : modeloDescr) + "/";
                break;
            case TTagOrdenacaoPath::opData: {
                // A zero date part means now.
                document::DateTime d = data.dateIsZero() ? agora() : data;
                char ano[8];
                std::snprintf(ano, sizeof ano, "%04d", d.year);
                if (SepararPorAno) pasta += std::string(ano) + "/";
                // Without a year folder the month folder carries the year, month 3 giving
                // "<year>03/"; with one it is just "03/". Days appear only inside a month folder.
                if (SepararPorMes()) {
                    if (SepararPorAno) pasta += doisDigitos(d.month) + "/";
                    else pasta += std::string(ano) + doisDigitos(d.month) + "/";
                    if (SepararPorDia()) pasta += doisDigitos(d.day) + "/";
                }
                break;
            }
            case TTagOrdenacaoPath::opLiteral:
                // A base ending in "MDFe" with literal "MDFe" is not doubled.
                if (!literal.empty() && !terminaCom(pasta, literal)) pasta += literal + "/";
                break;
            case TTagOrdenacaoPath::opNenhum: break;
        }
    }
    // The whole path is created before return.
    platform::ensureDir(pasta);
    return pasta;
}

// ---- TConfiguracoes ----

TConfiguracoes::TConfiguracoes(TNordelDFe* AOwner)
    : WebServices(*this), Certificados(*this), owner_(AOwner) {
    // SSL() and Owner() dereference owner_ unchecked, relying on this check.
    if (!owner_) throw ENordelDFeException("Owner de TConfiguracoes deve ser do tipo TNordelDFe");
}

}  // namespace nordel::dfe
