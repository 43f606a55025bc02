// Report template parser: any text as a template, prepared over the data of
// a complete road manifest.
#include <exception>

#include "../tests/document/sample_manifests.h"
#include "fuzz_common.h"
#include "report/damdfe_data.h"
#include "report/template_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::report;
    static const TDataSets ds = [] {
        TDataSets d;
        CriarDataSets(d);
        auto m = nordel::document::amostras::manifestoCompleto(nordel::document::TModalMDFe::moRodoviario);
        CarregaDados(d, m, TDadosImpressao{});
        return d;
    }();
    try {
        auto t = TReportTemplate::FromText(nordel::fuzz::text(data, size), "fuzz.fr3");
        (void)t.Nome();
        (void)t.Variaveis();
        auto paginas = t.Preparar(ds, {{"Titulo", "X"}});
        (void)paginas.size();
    } catch (const std::exception&) {
    }
    return 0;
}
