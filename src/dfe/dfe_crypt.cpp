/*
 * Base class of the certificate back ends. It picks where the certificate comes from and keeps the
 * loaded state. Parsing PFX bytes, hashing and store access are left to virtual methods that here
 * only throw with ClassName(). CarregarCertificado clears the state and then tries, in order, the
 * URL, the PFX bytes held by TDFeSSL, the PFX file and the serial number. The URL path keeps a
 * copy in the PFX file and downloads only when that copy is missing, unreadable, or close to
 * expiry.
 */
#include "dfe/dfe_crypt.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dfe/dfe_encoding.h"
#include "dfe/dfe_ssl.h"
#include "dfe/pfx_download.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace nordel::dfe {

TDFeSSLCryptClass::TDFeSSLCryptClass(TDFeSSL& ssl) : FpDFeSSL(ssl) {}
TDFeSSLCryptClass::~TDFeSSLCryptClass() = default;

void* TDFeSSLCryptClass::GetCertContextWinApi() {
    throw ENordelDFeException("\"GetCertContextWinApi\" não suportado em: " + ClassName());
}

// Returns the PFX bytes TDFeSSL holds.
std::string TDFeSSLCryptClass::GetCertPFXData() { return FpDFeSSL.DadosPFX(); }

static std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The bytes go to TDFeSSL, and the local string is passed to LimparSegredo before
// CarregarCertificadoDeDadosPFX loads from what TDFeSSL holds.
void TDFeSSLCryptClass::CarregarCertificadoDeArquivoPFX() {
    const std::string arquivo = FpDFeSSL.ArquivoPFX();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(arquivo, ec)) throw ENordelDFeException("Arquivo: " + arquivo + " não encontrado");
    std::string dados = lerArquivo(arquivo);
    FpDFeSSL.SetDadosPFX(dados);
    LimparSegredo(dados);
    CarregarCertificadoDeDadosPFX();
}

// Whole days from today (local) to the expiry date.
static long diasAteVencer(std::chrono::sys_seconds venc) {
    // Each instant becomes its local calendar date, fixed at noon and read back as UTC, so
    // dividing by 86400 counts calendar days, not 24-hour spans. An expiry at 00:30 tomorrow is 1
    // day away even at 23:59 today.
    auto dia = [](std::chrono::sys_seconds t) {
        std::time_t tt = t.time_since_epoch().count();
        std::tm tm{};
        localtime_r(&tt, &tm);
        tm.tm_hour = 12;
        tm.tm_min = tm.tm_sec = 0;
        return static_cast<long>(timegm(&tm) / 86400);
    };
    return dia(venc) - dia(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

static bool escritoHoje(const std::string& arquivo) {
    auto idade = platform::fileAge(arquivo);
    // A file whose age fileAge cannot give counts as not written today.
    if (!idade) return false;
    auto diaLocal = [](std::chrono::system_clock::time_point t) {
        std::time_t tt = std::chrono::system_clock::to_time_t(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        // Since tm_yday stays below 366, year·1000 + day of year is unique per local day.
        return (tm.tm_year + 1900) * 1000 + tm.tm_yday;
    };
    return diaLocal(*idade) == diaLocal(std::chrono::system_clock::now());
}

void TDFeSSLCryptClass::CarregarCertificadoDeURLPFX() {
    const std::string url = FpDFeSSL.URLPFX();
    const std::string arquivo = FpDFeSSL.ArquivoPFX();
    std::string cnpjAtual;
    std::error_code ec;
    // Without a file name there is no copy to reuse, and cnpjAtual stays empty, so the download
    // accepts any CNPJ.
    if (!arquivo.empty() && std::filesystem::is_regular_file(arquivo, ec)) {
        std::string cache = lerArquivo(arquivo);
        try {
            FpDFeSSL.SetDadosPFX(cache);
            CarregarCertificadoDeDadosPFX();
            LerDadosCertificadoCarregado();
            cnpjAtual = FDadosCertificado.CNPJ();
            long dias = diasAteVencer(FDadosCertificado.DataVenc);
            // The copy is reused while more than 15 days remain. Within those 15 days, a file
            // written today is still reused, so at most one download a day is attempted. Worked:
            // 10 days left and a file from yesterday lead to a download.
            if (dias > 15 || escritoHoje(arquivo)) {
                LimparSegredo(cache);
                return;
            }
        } catch (const ENordelDFeException&) {
            // An unreadable cache is simply downloaded again.
        }
        // Reached when the copy was unreadable or too close to expiry: the partly loaded
        // certificate is unloaded before downloading.
        LimparSegredo(cache);
        DescarregarCertificado();
    }

    try {
        baixarCertificado(url, arquivo, cnpjAtual);
    } catch (...) {
        // A failed download keeps the configured sources for the next attempt.
        FpDFeSSL.SetArquivoPFX(arquivo);
        FpDFeSSL.SetURLPFX(url);
        throw;
    }
}

void TDFeSSLCryptClass::baixarCertificado(const std::string& url, const std::string& arquivo, const std::string& cnpjAtual) {
    // Client-certificate use is switched off for the request and restored on both the throwing and
    // the normal path.
    bool usarCert = FpDFeSSL.UseCertificateHTTP;
    FpDFeSSL.UseCertificateHTTP = false;
    TResultadoDownload r;
    try {
        r = BaixarHTTPS(url, FpDFeSSL.CaBundle, FpDFeSSL.TimeOut, FpDFeSSL.ProxyHost, FpDFeSSL.ProxyPort, FpDFeSSL.ProxyUser,
                        FpDFeSSL.ProxyPass);
    } catch (...) {
        FpDFeSSL.UseCertificateHTTP = usarCert;
        throw;
    }
    FpDFeSSL.UseCertificateHTTP = usarCert;
    // The code is stored before the range check, so HTTPResultCode holds it even when this throws.
    // Only 200 to 202 count as success.
    FpDFeSSL.HTTPResultCode = static_cast<int>(r.CodigoHTTP);
    if (r.CodigoHTTP < 200 || r.CodigoHTTP > 202) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%ld", r.CodigoHTTP);
        throw ENordelDFeException("Http erro " + std::string(buf) + ", baixando Certificado de " + url);
    }
    if (r.Corpo.empty()) throw ENordelDFeException("Certificado obtido de " + url + " é inválido");
    try {
        FpDFeSSL.SetDadosPFX(r.Corpo);
        CarregarCertificadoDeDadosPFX();
        LerDadosCertificadoCarregado();
    } catch (const ENordelDFeException&) {
        LimparSegredo(r.Corpo);
        DescarregarCertificado();
        FpDFeSSL.SetDadosPFX("");
        throw ENordelDFeException("Certificado obtido de " + url + " é inválido");
    }
    // A download whose CNPJ differs from the cached certificate's is unloaded and refused. The
    // file is not written, so the old copy stays.
    if (!cnpjAtual.empty() && FDadosCertificado.CNPJ() != cnpjAtual) {
        LimparSegredo(r.Corpo);
        DescarregarCertificado();
        FpDFeSSL.SetDadosPFX("");
        throw ENordelDFeException("CNPJ do Certificado obtido de " + url + " é diferente do CNPJ atual");
    }
    if (!arquivo.empty()) {
        // Written only after every check passes, with read and write for the owner only (0600). A
        // failed write leaves the old file and raises no error.
        if (platform::writeFileAtomic(arquivo, r.Corpo)) ::chmod(arquivo.c_str(), 0600);
    }
    LimparSegredo(r.Corpo);
}

void TDFeSSLCryptClass::CarregarCertificadoDeDadosPFX() {
    // Back ends override this; here it throws, so loading from a URL, a file or PFX bytes fails
    // unless a subclass supplies it.
    throw ENordelDFeException("\"CarregarCertificadoDeDadosPFX\" não implementado em: " + ClassName());
}

void TDFeSSLCryptClass::CarregarCertificadoDeNumeroSerie() {
    throw ENordelDFeException("\"CarregarCertificadoDeNumeroSerie\" não suportado em: " + ClassName());
}

// Empty here, so FDadosCertificado keeps its cleared fields unless a back end fills them.
void TDFeSSLCryptClass::LerDadosCertificadoCarregado() {}

void TDFeSSLCryptClass::Clear() {
    DescarregarCertificado();
    FListaCertificados.clear();
}

std::string TDFeSSLCryptClass::Versao() { return ""; }

std::string TDFeSSLCryptClass::CalcHash(std::string_view, TSSLDgst, bool) {
    throw ENordelDFeException("\"CalcHash\" não suportado em: " + ClassName());
}

bool TDFeSSLCryptClass::ValidarHash(std::string_view, TSSLDgst, std::string_view, bool) {
    throw ENordelDFeException("\"ValidarHash\" não suportado em: " + ClassName());
}

void TDFeSSLCryptClass::DescarregarCertificado() {
    FDadosCertificado.Clear();
    FCertificadoLido = false;
}

std::string TDFeSSLCryptClass::SelecionarCertificado() {
    throw ENordelDFeException("\"SelecionarCertificado\" não suportado em: " + ClassName());
}

void TDFeSSLCryptClass::LerCertificadosStore() {
    throw ENordelDFeException("\"LerCertificadosStore\" não suportado em: " + ClassName());
}

bool TDFeSSLCryptClass::CarregarCertificadoPublico(const std::string&) {
    throw ENordelDFeException("\"CarregarCertificadoPublico\" não suportado em: " + ClassName());
}

bool TDFeSSLCryptClass::PossuiCertificado() const { return FCertificadoLido; }

void TDFeSSLCryptClass::CarregarCertificado() {
    DescarregarCertificado();
    FDadosCertificado.Clear();
    if (!FpDFeSSL.URLPFX().empty())
        CarregarCertificadoDeURLPFX();
    else if (!FpDFeSSL.DadosPFX().empty())
        CarregarCertificadoDeDadosPFX();
    else if (!FpDFeSSL.ArquivoPFX().empty())
        CarregarCertificadoDeArquivoPFX();
    else if (!FpDFeSSL.NumeroSerie().empty())
        CarregarCertificadoDeNumeroSerie();
    else
        throw ENordelDFeException("DadosPFX, ArquivoPFX, URLPFX ou NumeroSerie não especificados !");
    // FCertificadoLido is set only after the load and the read both return, so any throw leaves
    // PossuiCertificado false.
    LerDadosCertificadoCarregado();
    FCertificadoLido = true;
}

}  // namespace nordel::dfe
