// The DAMDFE's XML input: any text read as a saved manifest and as a saved
// event, and what was read put into the report's data sets.
#include <exception>

#include "fuzz_common.h"
#include "report/damdfe_data.h"
#include "report/datasets.h"
#include "report/xml_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::report;
    const std::string t = nordel::fuzz::text(data, size);
    try {
        auto m = LerMDFeXMLTexto(t, "fuzz.xml");
        TDataSets ds;
        CriarDataSets(ds);
        TDadosImpressao p;
        p.ProtocoloMDFe = m.procMDFe.nProt;
        CarregaDados(ds, m, p);
        (void)TextoProtocolo(m, p.ProtocoloMDFe);
        (void)PesoEmKg(m);
    } catch (const std::exception&) {
    }
    try {
        std::vector<TEventoDAMDFe> ev{LerEventoXMLTexto(t, "fuzz.xml")};
        TDataSets ds;
        CriarDataSets(ds);
        (void)CarregaDadosEventos(ds, ev);
    } catch (const std::exception&) {
    }
    return 0;
}
