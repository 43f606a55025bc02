#pragma once
// Reader of SEFAZ's event answer (retEventoMDFe) and of saved processed
// events (procEventoMDFe, which holds the request as well).
#include <string>
#include <vector>

#include "document/xml_reader.h"
#include "events/event_request.h"

namespace nordel::events {

class TRetEventoMDFe {
public:
    document::TLeitor Leitor;
    int idLote = 0;
    std::string versao;
    TTipoAmbiente tpAmb = TTipoAmbiente::taHomologacao;
    std::string verAplic;
    int cStat = 0;
    int cOrgao = 0;
    std::string xMotivo;
    std::vector<TRetInfEvento> retEvento;
    // The request, when the text holds an eventoMDFe too.
    TInfEvento InfEvento;
    bool TemEvento = false;
    std::string XML;
    document::TSignature signature;

    // Reads Leitor.Arquivo; false when neither an answer nor an event was
    // found or reading failed (what was read before the failure is kept).
    bool LerXml();
};

}  // namespace nordel::events
