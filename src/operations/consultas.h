#pragma once
// The queries of one manifest (by receipt, by key, from its XML) and of the
// company's open manifests; several also repair the local records from the
// answer: the missing registry row, STATUS, the copies of the XML.
#include <string>

#include "launch/actions.h"
#include "operations/execucao.h"

namespace nordel::operations {

inline constexpr const char* kMsgSemRecibo = "MDF-e sem recibo de envio. Favor enviar MDF-e.";
inline constexpr const char* kMsgReciboIndisponivel =
    "Consulta por recibo indisponível na SEFAZ; situação consultada pela chave.";
inline constexpr const char* kMsgNaoConsta = " - MDF-e não consta na base de dados da SEFAZ.";
inline constexpr const char* kMsgNenhumNaoEncerrado = "               Não foi encontrado nenhum MDF-e Não encerrado!";
inline constexpr const char* kMsgErroNaoEncerrado = "                         Erro ao Consultar MDF-e Não Encerrado";

// Action 5 (also run by the send after a 539 answer).
launch::ActionResult ConsultaMDFePorRecibo(Execucao& ex, const std::string& codigo, const std::string& serie);
// Action 17: as 5, with the answer kept and the local records repaired.
launch::ActionResult ConsultaMDFePorReciboRetornoCompleto(Execucao& ex, const std::string& codigo,
                                                          const std::string& serie);
// Action 10.
launch::ActionResult ConsultaMDFePelaChave(Execucao& ex, const std::string& codigo, const std::string& serie);
// Action 18: as 10, with the answer kept, the XML copied and the registry row written.
launch::ActionResult ConsultaMDFePelaChaveRetornoCompleto(Execucao& ex, const std::string& codigo,
                                                          const std::string& serie);
// Action 11.
launch::ActionResult ConsultaMDFeNaoEncerrado(Execucao& ex);
// Action 19: the manifest whose XML is on disk, known by its key only.
launch::ActionResult ConsultarcarregandoXML(Execucao& ex, const std::string& vChave);

// The STATUS a situation answer leaves on a manifest ("" for no change).
std::string StatusAposConsulta(int cStat, const std::string& statusAtual);

// Registers actions 5, 10, 11, 17, 18 and 19, and the slot the send calls.
void RegistrarConsultas(launch::ActionTable& acoes, Execucao& ex);

}  // namespace nordel::operations
