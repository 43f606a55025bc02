#pragma once
// Actions 12 and 21: print a manifest of the suite's database (its DAMDFE,
// or the event report of a cancelled or closed one), or the authorised
// DAMDFE followed by its closing page. Without a display the PDF is written
// to the company's PDF folder and its path printed; there is no preview.
#include <string>

#include "launch/actions.h"
#include "operations/execucao.h"

namespace nordel::operations {

inline constexpr const char* kMsgNaoAutorizado = " MDF-e não autorizado no sistema!";
inline constexpr const char* kMsgSemAutorizacao = " XML sem os dados de autorização.";

launch::ActionResult ImprimeMDFe(Execucao& ex, const std::string& codigo, const std::string& serie);
launch::ActionResult ImprimeAutorizadoEncerrado(Execucao& ex, const std::string& codigo, const std::string& serie);

// Registers actions 12 and 21 and fills the slot the send calls after an authorisation.
void RegistrarImpressao(launch::ActionTable& acoes, Execucao& ex);

}  // namespace nordel::operations
