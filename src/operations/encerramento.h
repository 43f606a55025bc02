#pragma once
// Closing a manifest (event 110112): action 8 from its processed XML, action
// 15 the same for the suite's batch closing, action 20 from the database rows
// alone after the user confirms.
#include <string>

#include "launch/actions.h"
#include "operations/execucao.h"

namespace nordel::operations {

inline constexpr const char* kMsgAindaNaoAutorizado =
    "                    Manifesto Eletrônico de Documentos Fiscais\r\n\r\n Este MDF-e ainda não está autorizado!";

// Action 16 when the rows no longer give the authorised document.
inline constexpr const char* kMsgXMLNaoRefeito =
    "O XML autorizado do MDF-e não pode ser refeito a partir dos dados atuais: o documento montado difere do "
    "autorizado pela SEFAZ. Buscando o XML autorizado na SEFAZ.";

launch::ActionResult EncerraMDFe(Execucao& ex, std::string codigo, const std::string& serie);
// modo: 1 close and print, 2 skip today's and print, 3 close without
// printing, 4 skip today's without printing; other values close without printing.
launch::ActionResult EncerraMDFeLote(Execucao& ex, std::string codigo, const std::string& serie, int modo);
launch::ActionResult EncerramentoSemXML(Execucao& ex, const std::string& codigo, const std::string& serie,
                                        const std::string& pchave);

// Action 16: queries SEFAZ and rebuilds the manifest XML and its event file
// when none of them is on disk, then shows the first file there is.
launch::ActionResult baixaxmlencerramnto(Execucao& ex, const std::string& codigo, const std::string& serie);

// What action 20 reports missing, the last one of key, protocol, UF and
// municipality ("" when nothing is); `hoje`: the manifest was authorised today.
std::string FaltaParaEncerrar(bool hoje, const std::string& chave, const std::string& protocolo,
                              const std::string& uf, const std::string& municipio);

// Registers actions 8, 15, 16 and 20.
void RegistrarEncerramento(launch::ActionTable& acoes, Execucao& ex);

}  // namespace nordel::operations
