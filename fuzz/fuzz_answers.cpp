// SOAP unwrapping and every answer record of the MDF-e services.
#include <exception>

#include "fuzz_common.h"
#include "webservices/dfe_webservice.h"
#include "webservices/mdfe_answers.h"

namespace {

// Feeds the text to one answer reader. Exceptions are swallowed, so an input that is refused does
// not count as a crash.
template <class R>
void ler(R&& r, const std::string& t) {
    r.Leitor.Arquivo = t;
    try {
        r.LerXml();
    } catch (const std::exception&) {
    }
}

void todos(const std::string& t) {
    using namespace nordel::dfe;
    ler(TRetConsStatServ(), t);
    ler(TretEnvMDFe(), t);
    ler(TRetConsReciDFe(), t);
    ler(TRetConsSitMDFe(), t);
    ler(TRetConsMDFeNaoEnc(), t);
    ler(TRetDistDFeInt(), t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string t = nordel::fuzz::text(data, size);
    todos(t);
    // For each of three SOAP result names, the extracted inner text is fed to every reader again.
    // This is skipped when the text is empty or equal to the input, which would only repeat the
    // pass above.
    for (const char* nome : {"mdfeRecepcaoLoteResult", "mdfeRetRecepcaoResult", "mdfeDistDFeInteresseResult"}) {
        std::string r;
        try {
            r = nordel::dfe::ExtrairResultadoSOAP(t, nome);
        } catch (const std::exception&) {
            continue;
        }
        if (!r.empty() && r != t) todos(r);
    }
    return 0;
}
