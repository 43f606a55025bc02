#pragma once
// The eight MDF-e services of the simulated authoriser: SOAP 1.2 in, SOAP 1.2 out, each request
// and each answer checked against the official schemas.
#include <openssl/x509.h>

#include <mutex>
#include <string>
#include <vector>

#include "options.h"
#include "state.h"
#include "xml.h"

namespace nordel::sefazsim {

struct ServiceDef {
    std::string id;       // as used by --falha
    std::string path;     // lower case; paths are compared without case, as the real host does
    std::string wsdl;     // WSDL name; the service namespace is the MDF-e namespace + "/wsdl/" + wsdl
    std::string action;   // SOAP action suffix
    std::string result;   // result element of the SOAP body
    std::string requestSchema, answerSchema;
    std::string ns() const { return std::string(kMdfeNs) + "/wsdl/" + wsdl; }
};

const std::vector<ServiceDef>& services();
const ServiceDef* serviceByPath(const std::string& path);

struct SoapRequest {
    std::string body, contentType, soapAction;
    std::string clientDocument;  // CNPJ/CPF of the TLS client certificate
};

struct SoapAnswer {
    int http = 200;
    std::string body;
    int cStat = 0;
};

std::string soapFault(const std::string& code, const std::string& reason);

class Simulator {
public:
    Simulator(const Options& options, State& state, SchemaCache& schemas, X509_STORE* trust)
        : opt_(options), state_(state), schemas_(schemas), trust_(trust) {}

    // outOfService: 0, or 108/109 to answer as a paused service.
    // reject: null, or a forced rejection of the manifest (receptions only).
    SoapAnswer handle(const ServiceDef& svc, const SoapRequest& req, int outOfService,
                      const Fault* reject = nullptr);

private:
    struct Call;
    struct ManifestResult;
    // The checks every query starts with: the service paused by the simulation,
    // the request's schema, its environment. The request's document, or null
    // with cStat and xMotivo set to the rejection.
    DocPtr admit(Call& c, int& cStat, std::string& xMotivo);
    std::string status(Call& c);
    std::string reception(Call& c);
    std::string receiptResult(Call& c);
    std::string syncReception(Call& c);
    std::string situation(Call& c);
    std::string event(Call& c);
    std::string notClosed(Call& c);
    std::string distribution(Call& c);
    ManifestResult processManifest(xmlDoc* mdfe, const Fault* reject);
    std::string newProtocol(const std::string& cUF);

    const Options& opt_;
    State& state_;
    SchemaCache& schemas_;
    X509_STORE* trust_;
    std::mutex mutex_;
};

}  // namespace nordel::sefazsim
