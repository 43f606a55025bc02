#pragma once
// Printed forms of the values the DAMDFE shows (Brazilian conventions:
// comma for decimals, point for thousands).
#include <string>
#include <string_view>

#include "document/mdfe_model.h"

namespace nordel::report {

std::string Digitos(std::string_view s);
// A key as printed and encoded: letters upper-cased, from the first digit on
// ("MDFe4126..." -> "4126..."), letters of an alphanumeric CNPJ kept.
std::string ChaveAlfanumerica(std::string_view s);
std::string Trim(std::string_view s);
// 99.999.999/9999-99 of the digits; other lengths come back as the digits.
std::string FormatarCNPJ(std::string_view v);
// 999.999.999-99 of the digits.
std::string FormatarCPF(std::string_view v);
// CPF form for 11 digits, CNPJ form for 14, empty stays empty.
std::string FormatarCNPJouCPF(std::string_view v);
// 99999-999 of a postal code, eight digits with leading zeros.
std::string FormatarCEP(int cep);
// (99)9999-9999 and the like.
std::string FormatarFone(std::string_view v);
// ABC-1234 from a plate, trimmed and upper-cased.
std::string FormatarPlaca(std::string_view v);
// Digits in groups of four joined by one blank.
std::string FormatarChave(std::string_view v);
// Nine digits with leading zeros grouped in threes: 000.000.123.
std::string FormatarNumero9(long long n);
// Fixed decimals with thousands points and decimal comma ("#,##0.00" style);
// thousands=false gives "0.00" style.
std::string FormatarDecimal(double v, int decimais, bool milhares = true);
// Shortest general form, decimal comma (12500, 12,5).
std::string FormatarGeral(double v);
// Date-time by a picture of dd, mm, yyyy, yy, hh, nn, ss (MM is month as well);
// empty when the value is unset.
std::string FormatarDataHora(const document::DateTime& d, std::string_view formato = "dd/mm/yyyy hh:nn:ss");
// Capitals without accents, for the municipality name.
std::string MaiusculasSemAcento(std::string_view utf8);
// Upper-case of a UTF-8 text (ASCII and Latin-1 letters).
std::string Maiusculas(std::string_view utf8);
// Replaces every occurrence (ASCII case-insensitive when icase).
std::string SubstituirTodos(std::string s, std::string_view de, std::string_view para, bool icase = false);

}  // namespace nordel::report
