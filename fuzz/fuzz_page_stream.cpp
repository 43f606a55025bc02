// The page stream the separate PDF renderer reads: any bytes either refused or
// read into a document whose own stream reads back to the same document.
#include <cstdlib>

#include "fuzz_common.h"
#include "report/page_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::report;
    TReportDocument doc;
    if (!LerDocumentoSerializado(std::string_view(reinterpret_cast<const char*>(data), size), doc)) return 0;
    // Flag bytes may carry unused bits, so the first stream need not come back byte for byte.
    const std::string escrito = SerializarDocumento(doc);
    TReportDocument relido;
    if (!LerDocumentoSerializado(escrito, relido) || SerializarDocumento(relido) != escrito) std::abort();
    return 0;
}
