// MDF-e reader: plain, signed and processed manifests from any text.
#include <exception>

#include "document/mdfe_reader.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::document;
    TMDFe m;
    TMDFeR r(m);
    r.Leitor.Arquivo = nordel::fuzz::text(data, size);
    try {
        r.LerXml();
    } catch (const std::exception&) {
    }
    return 0;
}
