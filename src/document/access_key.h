#pragma once
// The 44-digit access key, its numeric code and check digit, and the IBGE
// state and municipality code checks.
#include <functional>
#include <string>
#include <string_view>

#include "document/mdfe_model.h"

namespace nordel::document {

// Digits only of a text ("MDFe3519..." -> "3519...").
std::string SomenteNumeros(std::string_view text);

// Key from its parts; a numeric code of 0 or -1 is drawn, below -1 taken as 0.
std::string ComporChaveAcesso(int cUF, const DateTime& dataEmissao, std::string_view cnpjcpf, int serie,
                              int numero, int tpEmis, int codigo, int modelo = 58);
// 8-digit code, never the document's number nor a trivial sequence.
int GerarCodigoNumerico(int numeroDocumento);
// Replaces the pseudo-random source (values 0..99999998 expected); empty restores it.
void DefinirFonteAleatoria(std::function<int()> fonte);
// A CNPJ or access key as the program keeps it: letters upper-cased, digits
// and letters only ("12.ABC.345/01DE-35" -> "12ABC34501DE35").
std::string SomenteAlfanumericos(std::string_view text);
// An access key from a text that may carry a prefix ("MDFe", "NFe"): the
// alphanumeric characters from the first digit on.
std::string ChaveDoTexto(std::string_view text);
// Modulo-11 digit (weights 2..9 from the right; r 0 or 1 -> 0); each character
// counts as its ASCII code minus 48, so letters of an alphanumeric CNPJ too.
int CalcularDigitoModulo11(std::string_view digitos);
bool ChaveAcessoValida(std::string_view chave);
int DigitoDaChave(std::string_view chave);
int CodigoDaChave(std::string_view chave);
int ModeloDaChave(std::string_view chave);

// 12 characters 0-9/A-Z and two check digits (the numeric CNPJ is the special case).
bool CNPJValido(std::string_view cnpj);
bool CPFValido(std::string_view cpf);

std::string CodigoParaSiglaUF(int codigo);
int SiglaParaCodigoUF(std::string_view sigla);
bool CodigoUFValido(int codigo);
bool SiglaUFValida(std::string_view sigla);
bool CodigoMunicipioValido(int codigo);

}  // namespace nordel::document
