/*
 * Checks CNPJ and CPF numbers and derives a certificate's shown fields from its subject and issuer
 * names. SetSubjectName clears the company name and CNPJ and fills them again from the first CN
 * attribute, where a colon separates the name from the number. SetCNPJ replaces the number
 * afterwards, so whichever of the two calls runs last decides the CNPJ that is kept. Dates are
 * built as UTC instants and shown in the process's local time zone.
 */
#include "dfe/certificate_data.h"

#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace nordel::dfe {

std::string SomenteDigitos(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

static bool todosDigitos(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Also true for an empty view; callers test it only after the length check.
static bool todosIguais(std::string_view s) {
    for (char c : s)
        if (c != s[0]) return false;
    return true;
}

// The first check digit weighs the 12 digits with the last 12 weights (5,4,3,2,9…2), and the
// second weighs 13 digits with all 13. A remainder under 2 gives 0.
bool CNPJValido(std::string_view d) {
    if (d.size() != 14 || !todosDigitos(d) || todosIguais(d)) return false;
    auto dv = [&](int n) {
        static const int pesos[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
        int soma = 0;
        for (int i = 0; i < n; ++i) soma += (d[i] - '0') * pesos[13 - n + i];
        int r = soma % 11;
        return r < 2 ? 0 : 11 - r;
    };
    return dv(12) == d[12] - '0' && dv(13) == d[13] - '0';
}

// Weights run from n+1 down to 2 (10…2 for the first digit, 11…2 for the second); a result of 10
// counts as 0.
bool CPFValido(std::string_view d) {
    if (d.size() != 11 || !todosDigitos(d) || todosIguais(d)) return false;
    auto dv = [&](int n) {
        int soma = 0;
        for (int i = 0; i < n; ++i) soma += (d[i] - '0') * (n + 1 - i);
        int r = (soma * 10) % 11;
        return r == 10 ? 0 : r;
    };
    return dv(9) == d[9] - '0' && dv(10) == d[10] - '0';
}

std::string DocumentoValidoOuVazio(std::string_view texto) {
    std::string d = SomenteDigitos(texto);
    if (d.size() == 14 && CNPJValido(d)) return d;
    if (d.size() == 11 && CPFValido(d)) return d;
    return {};
}

using platform::trim;

// Value of the first "CN=" attribute: up to the next ", " separated attribute or the end.
static std::string_view valorCN(std::string_view dn) {
    size_t p = dn.find("CN=");
    if (p == std::string_view::npos) return {};
    std::string_view v = dn.substr(p + 3);
    // The value ends at the first comma after "CN=".
    size_t fim = v.find(',');
    return fim == std::string_view::npos ? v : v.substr(0, fim);
}

void TDadosCertificado::SetSubjectName(const std::string& v) {
    FSubjectName = v;
    FRazaoSocial.clear();
    FCNPJ.clear();
    std::string_view cn = valorCN(FSubjectName);
    if (cn.empty()) return;
    // Without a colon, the whole CN is the company name. Otherwise the 14 characters after the
    // first colon are reduced to digits, and FCNPJ keeps them only as a valid CNPJ or CPF.
    size_t dp = cn.find(':');
    if (dp == std::string_view::npos) {
        FRazaoSocial = std::string(cn);
        return;
    }
    FRazaoSocial = std::string(cn.substr(0, dp));
    FCNPJ = DocumentoValidoOuVazio(cn.substr(dp + 1, 14));
}

void TDadosCertificado::SetIssuerName(const std::string& v) {
    FIssuerName = v;
    std::string_view cn = valorCN(FIssuerName);
    size_t rfb = cn.find("RFB");
    // Text from "RFB" onward is dropped and the rest trimmed; without "RFB" the whole CN is kept.
    FCertificadora = trim(rfb == std::string_view::npos ? cn : cn.substr(0, rfb));
}

void TDadosCertificado::SetCNPJ(const std::string& v) { FCNPJ = DocumentoValidoOuVazio(v); }

// Assigns a default object, so the public fields are reset as well.
void TDadosCertificado::Clear() { *this = TDadosCertificado(); }

std::chrono::sys_seconds DataHoraUTC(int ano, int mes, int dia, int hora, int minuto, int segundo) {
    using namespace std::chrono;
    const sys_days d{year{ano} / month{unsigned(mes)} / day{unsigned(dia)}};
    // The time is added to midnight UTC of that date; no time zone is involved.
    return sys_seconds{d} + hours{hora} + minutes{minuto} + seconds{segundo};
}

std::string FormatarDataLocal(std::chrono::sys_seconds t, bool comHora) {
    std::time_t tt = t.time_since_epoch().count();
    std::tm tm{};
    // Uses the process's time zone, so the same expiry can show a different day on another
    // machine.
    localtime_r(&tt, &tm);
    char buf[64];
    if (comHora)
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
    else
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return buf;
}

std::string TDadosCertificado::DataVencTexto(bool comHora) const { return FormatarDataLocal(DataVenc, comHora); }

// The expiry second itself still counts as not expired.
bool TDadosCertificado::Vencido(std::chrono::system_clock::time_point agora) const {
    // Compared in seconds: in nanoseconds a far expiry would overflow.
    return std::chrono::floor<std::chrono::seconds>(agora) > DataVenc;
}

}  // namespace nordel::dfe
