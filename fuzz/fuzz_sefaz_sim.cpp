// The simulator's request handling, as a remote client reaches it: any bytes
// as an HTTP request (request line, headers, chunked or sized body) carrying
// a SOAP 1.2 envelope with an MDF-e payload, answered by the eight services
// over a fresh state each time.
#include <httplib.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../tools/sefaz-sim/crypto.h"
#include "../tools/sefaz-sim/services.h"
#include "../tools/sefaz-sim/state.h"
#include "../tools/sefaz-sim/xml.h"
#include "fuzz_common.h"

namespace fs = std::filesystem;
using namespace nordel::sefazsim;

namespace {

// The request's bytes in, the answer's bytes dropped.
class Fluxo : public httplib::Stream {
public:
    Fluxo(const uint8_t* d, size_t n) : d_(reinterpret_cast<const char*>(d)), n_(n) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* p, size_t size) override {
        size_t k = std::min(size, n_ - pos_);
        std::memcpy(p, d_ + pos_, k);
        pos_ += k;
        return ssize_t(k);
    }
    ssize_t write(const char*, size_t size) override { return ssize_t(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 443;
    }
    socket_t socket() const override { return -1; }

private:
    const char* d_;
    size_t n_, pos_ = 0;
};

struct Simulado {
    Options opt;
    SchemaCache* schemas = nullptr;
    X509_STORE* trust = nullptr;
    Simulado() {
        xmlInitParser();
        std::string err;
        if (!cryptoInit(err)) std::abort();
        opt.schemas = NORDEL_FUZZ_SCHEMAS;
        // The state is made anew for every input: in memory when the system
        // has it, as its database syncs every table it creates.
        opt.stateDir = nordel::fuzz::fastScratchDir("nordel-fuzz-sim") + "/estado";
        schemas = new SchemaCache(opt.schemas);
        // The authority of the seeds' signing certificate, written with them.
        trust = loadTrustStore(NORDEL_FUZZ_DIR "/sefaz_sim_ac.pem", err);
        if (!trust) std::abort();
    }
    ~Simulado() {
        std::error_code ec;
        fs::remove_all(fs::path(opt.stateDir).parent_path(), ec);
    }
};

class Servidor : public httplib::Server {
public:
    bool atender(httplib::Stream& s) {
        bool fechada = false;
        return process_request(s, true, fechada, nullptr);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Simulado sim;
    std::error_code ec;
    fs::remove_all(sim.opt.stateDir, ec);
    State state;
    std::string err;
    if (!state.open(sim.opt.stateDir, err)) std::abort();
    Simulator s(sim.opt, state, *sim.schemas, sim.trust);

    Servidor svr;
    svr.set_payload_max_length(1 << 20);
    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        const ServiceDef* svc = serviceByPath(req.path);
        if (!svc || req.method != "POST") {
            res.status = 404;
            return;
        }
        SoapRequest r;
        r.body = req.body;
        r.contentType = req.get_header_value("Content-Type");
        r.soapAction = req.get_header_value("SOAPAction");
        r.clientDocument = req.get_header_value("X-Cliente");  // stands for the TLS client's CNPJ
        SoapAnswer a = s.handle(*svc, r, 0);
        // Replaying one input with NORDEL_FUZZ_MOSTRAR=1 shows the answer.
        static const bool mostrar = std::getenv("NORDEL_FUZZ_MOSTRAR") != nullptr;
        if (mostrar) std::fprintf(stderr, "%d %d %s\n", a.http, a.cStat, a.body.c_str());
        res.status = a.http;
        res.set_content(a.body, "application/soap+xml; charset=utf-8");
    };
    svr.Post(R"(/.*)", handler);
    svr.Get(R"(/.*)", handler);
    Fluxo f(data, size);
    svr.atender(f);
    return 0;
}
