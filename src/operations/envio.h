#pragma once
// Action 4: send one manifest of the suite's database to SEFAZ and record
// the outcome; in contingency (argument 6 "S", or action 12 on a manifest
// issued in contingency) sign and print it only.
#include <string>

#include "launch/actions.h"
#include "operations/execucao.h"

namespace nordel::operations {

inline constexpr const char* kMsgNenhumMDFeEncontrado = "\rNenhum MDF-e encontrado.";

launch::ActionResult EnviaMDFe(Execucao& ex, std::string codigo, const std::string& serie,
                               bool apenasImprimirContingencia);

// The texts of the 189 rejection: what is missing of the insurance data,
// in the order the user fills it ("" when nothing is missing).
std::string FaltasDoSeguro(const std::string& apolice, const std::string& averbacao, const std::string& seguradora,
                           const std::string& cnpjSeguradora);

// The result text of a rejection (status and reason as SEFAZ wrote them).
std::string TextoRejeicao(const std::string& codigo, int cStat, const std::string& xMotivo);

// Usage report of the manifest of the run (its SIMDFEREG row, if any).
void EnviaVigial(Execucao& ex);

// Registers action 4.
void RegistrarEnvio(launch::ActionTable& acoes, Execucao& ex);

}  // namespace nordel::operations
