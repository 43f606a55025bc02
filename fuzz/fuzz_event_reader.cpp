// Event reader: SEFAZ's event answers and saved processed events.
#include <exception>

#include "events/event_answer.h"
#include "events/event_request.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::events;
    const std::string t = nordel::fuzz::text(data, size);
    // Both readers get the same text, each in its own try block, so an exception thrown while
    // reading it as an answer still lets it be read as a processed event.
    try {
        TRetEventoMDFe r;
        r.Leitor.Arquivo = t;
        r.LerXml();
    } catch (const std::exception&) {
    }
    try {
        TEventoMDFe e;
        e.LerXMLFromString(t);
    } catch (const std::exception&) {
    }
    return 0;
}
