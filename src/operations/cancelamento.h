#pragma once
// Cancelling an authorised manifest (action 9, event 110111), which frees the
// documents it carried, and including a driver in it (action 14, event 110114).
#include <map>
#include <string>

#include "launch/actions.h"
#include "operations/execucao.h"

namespace nordel::operations {

launch::ActionResult CancelaMDFe(Execucao& ex, std::string codigo, const std::string& serie, const std::string& motivo);
launch::ActionResult IncluirCondutorMDFe(Execucao& ex, std::string codigo, const std::string& serie,
                                         const std::string& nome, const std::string& cpf);

// Why a cancellation reason or a driver's CPF cannot go to SEFAZ ("" when it can).
std::string ProblemaNoMotivo(const std::string& motivo);
std::string ProblemaNoCPF(const std::string& cpf);

// The next sequence of an event of type `tpEvento` ("110114", ...): one more
// than the highest among its files already in the folder (1 for the first).
int ProximaSequenciaEvento(const std::string& pastaEventos, const std::string& tpEvento, const std::string& chave);
int ProximaSequenciaCondutor(const std::string& pastaEventos, const std::string& chave);

// The events of type `tpEvento` SEFAZ holds for the manifest, from its situation
// answer: sequence -> procEventoMDFe document. Throws when the query fails.
std::map<int, std::string> EventosNaSefaz(dfe::TNordelMDFe& motor, const std::string& chave,
                                          const std::string& tpEvento);

// Registers actions 9 and 14.
void RegistrarCancelamento(launch::ActionTable& acoes, Execucao& ex);

}  // namespace nordel::operations
