#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dfe/dfe_ssl_types.h"

namespace nordel::dfe {

// Check digits by the published rule; digits only, any other input is invalid.
bool CNPJValido(std::string_view digitos);
bool CPFValido(std::string_view digitos);
std::string SomenteDigitos(std::string_view s);

// Data of one certificate. Setting the subject and issuer names derives the
// company name, the CNPJ and the certifying authority.
class TDadosCertificado {
public:
    std::string NumeroSerie;   // upper-case hexadecimal, most significant byte first
    std::string ThumbPrint;    // SHA-1 fingerprint, upper-case hexadecimal
    // Not-after (shown in local time). Whole seconds in 64 bits hold every date
    // X.509 can carry (up to 9999); a nanosecond time_point ends in 2262.
    std::chrono::sys_seconds DataVenc{};
    TSSLTipoCertificado Tipo = tpcDesconhecido;
    std::string DER64base;     // DER in Base64, one line

    const std::string& SubjectName() const { return FSubjectName; }
    const std::string& RazaoSocial() const { return FRazaoSocial; }
    const std::string& CNPJ() const { return FCNPJ; }
    const std::string& IssuerName() const { return FIssuerName; }
    const std::string& Certificadora() const { return FCertificadora; }

    void SetSubjectName(const std::string& v);
    void SetIssuerName(const std::string& v);
    // CNPJ (or CPF) found elsewhere, e.g. in the ICP-Brasil extension; kept only when valid.
    void SetCNPJ(const std::string& v);
    void Clear();

    // Expiry in local time, "dd/mm/yyyy" or "dd/mm/yyyy hh:nn:ss".
    std::string DataVencTexto(bool comHora = true) const;
    bool Vencido(std::chrono::system_clock::time_point agora = std::chrono::system_clock::now()) const;

private:
    std::string FSubjectName, FRazaoSocial, FCNPJ, FIssuerName, FCertificadora;
};

using TListaCertificados = std::vector<std::unique_ptr<TDadosCertificado>>;

// The digits of the text when they form a valid CNPJ (14) or CPF (11); empty otherwise.
std::string DocumentoValidoOuVazio(std::string_view texto);
// Local date-time text of a point in time ("dd/mm/yyyy hh:nn:ss" or the date only).
std::string FormatarDataLocal(std::chrono::sys_seconds t, bool comHora);
// Instant of an ASN.1 UTC date-time (calendar fields as in struct tm).
std::chrono::sys_seconds DataHoraUTC(int ano, int mes, int dia, int hora, int minuto, int segundo);

}  // namespace nordel::dfe
