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
// Modulo-11 digit of a digit text (weights 2..9 from the right; r 0 or 1 -> 0).
int CalcularDigitoModulo11(std::string_view digitos);
bool ChaveAcessoValida(std::string_view chave);
int DigitoDaChave(std::string_view chave);
int CodigoDaChave(std::string_view chave);
int ModeloDaChave(std::string_view chave);

bool CNPJValido(std::string_view cnpj);
bool CPFValido(std::string_view cpf);

std::string CodigoParaSiglaUF(int codigo);
int SiglaParaCodigoUF(std::string_view sigla);
bool CodigoUFValido(int codigo);
bool SiglaUFValida(std::string_view sigla);
bool CodigoMunicipioValido(int codigo);

}  // namespace nordel::document
