#pragma once
// What SEFAZ holds, brought home: a cancellation or closing registered at
// SEFAZ whose answer never arrived (or whose local steps were cut short) is
// completed from the situation answer, the same way whichever action finds it.
//
// Write order of a cancellation, so that every interruption heals:
//   (1) the event file, (2) SIMDFEREG CANCELADA "S" and MOTIVO (the fact SEFAZ
//   holds), (3) the linked NF-e and CT-e freed, (4) SIMDFE STATUS "C" last.
// A closing: (1) the event file, (2) STATUS "E".
// STATUS is the mark a rerun trusts, so it is written only after the rest.
#include <optional>
#include <string>

#include "operations/execucao.h"

namespace nordel::dfe {
class TMDFeConsulta;
}

namespace nordel::operations {

// The event "<tpEvento><key>01-procEventoMDFe.xml" of the situation answer (nullopt: not there).
std::optional<std::string> EventoDaSituacao(const dfe::TMDFeConsulta& c, const std::string& tpEvento,
                                            const std::string& chave);
// Text of <xJust> in an event (empty when none).
std::string JustificativaDoEvento(const std::string& procEvento);

// The saved event files of a manifest.
std::string ArquivoCancelamento(const Execucao& ex, const std::string& chave);
std::string ArquivoEncerramento(const Execucao& ex, const std::string& chave);

// Linked NF-e / CT-e of the manifest whose NO_MDFE is still filled.
int DocumentosAindaVinculados(Execucao& ex, const std::string& codigo, const std::string& serie);
// True when registry, documents and STATUS all say cancelled.
bool CancelamentoCompleto(Execucao& ex, const std::string& codigo, const std::string& serie);

// Completes a cancellation in the order above. `evento` is written when given
// and the file is missing. "" when done, else why not (the file that could
// not be written, with its cause); no row is touched after a failed file.
std::string CompletaCancelamento(Execucao& ex, const std::string& codigo, const std::string& serie,
                                 const std::string& chave, const std::string& motivo,
                                 const std::optional<std::string>& evento);
// Completes a closing likewise.
std::string CompletaEncerramento(Execucao& ex, const std::string& codigo, const std::string& serie,
                                 const std::string& chave, const std::optional<std::string>& evento);

// Asks SEFAZ for the situation of the key and completes a cancellation (101)
// or closing (132) it reports. Returns the situation's cStat (0: no answer)
// and fills `erro` when the completion failed.
int AcertaPelaSituacao(Execucao& ex, const std::string& codigo, const std::string& serie, const std::string& chave,
                       const std::string& motivo, std::string& erro);

}  // namespace nordel::operations
