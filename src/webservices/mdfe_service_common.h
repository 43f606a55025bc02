#pragma once
// Helpers shared by the MDF-e service files (not for callers).
#include <initializer_list>
#include <string>

#include "document/mdfe_model.h"

namespace nordel::dfe::servicos {

inline constexpr const char* kNS = "http://www.portalfiscal.inf.br/mdfe";

// "3.00" of 3.0.
std::string versaoTexto(double v);
// 0 when the text is not a number.
double versaoNumero(const std::string& s);
std::string amb(document::TTipoAmbiente a);
// "DD/MM/YYYY hh:nn:ss"; empty for a zero date unless sempre.
std::string dataLog(const document::DateTime& d, bool sempre = false);
// printf-like "%s" filling, for the log formats.
std::string preencher(const std::string& formato, std::initializer_list<std::string> valores);
// State (letters, or code) of an access key's first two digits.
std::string siglaDaChave(const std::string& chave);
int codigoDaChave(const std::string& chave);

}  // namespace nordel::dfe::servicos
