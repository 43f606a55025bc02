/*
 * Runs the simulator as an HTTPS server that requires a client certificate and sends every request
 * through one handler. runServer blocks the stop signals and starts libxml2 and xmlsec. It then
 * opens the state, trust store, schema cache and Simulator, sets up TLS and binds. The handler
 * numbers the exchange, saves the request, finds the service by path and applies the configured
 * faults. It asks Simulator::handle for the answer, changes it for malformed or dropped responses,
 * and saves what was sent. A detached thread waits for SIGINT or SIGTERM and stops the server,
 * after which the trust store and xmlsec are released.
 */
#include "server.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "crypto.h"
#include "services.h"
#include "state.h"
#include "xml.h"

namespace nordel::sefazsim {

namespace {

// Every request and answer handled, kept as files for inspection: NNNNNN-servico-pedido.xml,
// NNNNNN-servico-resposta.xml and one line per exchange in indice.txt.
class MessageLog {
public:
    // Numbering resumes after a restart: the largest six-digit prefix among existing files becomes
    // the last number used, and a missing folder leaves it at 0.
    explicit MessageLog(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(folder_, ec)) {
            std::string name = e.path().filename().string();
            if (name.size() > 6 && std::all_of(name.begin(), name.begin() + 6, ::isdigit))
                seq_ = std::max(seq_.load(), std::stol(name.substr(0, 6)));
        }
    }
    // The increment is atomic, so concurrent requests get distinct numbers and their files never
    // collide without a lock.
    long next() { return ++seq_; }
    void write(long seq, const std::string& service, const std::string& kind, const std::string& content) {
        std::ofstream(folder_ / name(seq, service, kind), std::ios::binary) << content;
    }
    // The index file is shared by every exchange, so appends are serialised.
    void index(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ofstream(folder_ / "indice.txt", std::ios::app) << line << "\n";
    }
    static std::string name(long seq, const std::string& service, const std::string& kind) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%06ld", seq);
        return std::string(buf) + "-" + service + "-" + kind + ".xml";
    }

private:
    std::filesystem::path folder_;
    std::atomic<long> seq_{0};
    std::mutex mutex_;
};

std::string sslErrors() {
    std::string s;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!s.empty()) s += "; ";
        s += buf;
    }
    return s;
}

std::string nowText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

int runServer(const Options& opt) {
    // Signals are taken by one thread that stops the server; the others never see them.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // The mask is set before any other thread exists, so threads started later inherit it and only
    // sigwait receives these signals. SIGPIPE is ignored so that writing to a closed connection
    // does not end the process.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);

    xmlInitParser();
    std::string error;
    if (!cryptoInit(error)) {
        std::cerr << "nordel-sefaz-sim: " << error << "\n";
        return 1;
    }
    State state;
    if (!state.open(opt.stateDir, error)) {
        std::cerr << "nordel-sefaz-sim: " << error << "\n";
        return 1;
    }
    X509_STORE* trust = loadTrustStore(opt.clientCa, error);
    if (!trust) {
        std::cerr << "nordel-sefaz-sim: " << error << "\n";
        return 1;
    }
    SchemaCache schemas(opt.schemas);
    Simulator sim(opt, state, schemas, trust);
    MessageLog log(std::filesystem::path(opt.stateDir) / "mensagens");

    std::string tlsError;
    // The setup lambda can only return false, so the reason is kept in tlsError for the message
    // below.
    httplib::SSLServer svr([&](SSL_CTX& ctx) -> bool {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(&ctx, opt.cert.c_str()) != 1) {
            tlsError = "certificado do servidor ilegível (" + opt.cert + "): " + sslErrors();
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(&ctx, opt.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(&ctx) != 1) {
            tlsError = "chave do servidor ilegível ou não confere com o certificado (" + opt.key + "): " + sslErrors();
            return false;
        }
        if (SSL_CTX_load_verify_locations(&ctx, opt.clientCa.c_str(), nullptr) != 1) {
            tlsError = "AC de clientes ilegível (" + opt.clientCa + "): " + sslErrors();
            return false;
        }
        // The CA names are sent to clients in the certificate request, so they can pick a matching
        // certificate.
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(opt.clientCa.c_str()))
            SSL_CTX_set_client_CA_list(&ctx, names);
        // No certificate, or one the authority did not sign: the handshake fails.
        SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        return true;
    });
    if (!svr.is_valid()) {
        std::cerr << "nordel-sefaz-sim: " << (tlsError.empty() ? "falha ao preparar o TLS" : tlsError) << "\n";
        return 1;
    }
    svr.set_payload_max_length(16 * 1024 * 1024);
    svr.set_read_timeout(30, 0);
    svr.set_write_timeout(30, 0);

    auto record = [&](long seq, const std::string& service, const httplib::Request& req, int http, int cStat,
                      const std::string& fault, const std::string& client) {
        // Writes one tab-separated line per exchange: number, UTC time, service, method and path,
        // HTTP status, cStat, faults applied and client document, with '-' for an empty field.
        log.index(std::to_string(seq) + "\t" + nowText() + "\t" + service + "\t" + req.method + " " + req.path + "\t" +
                  std::to_string(http) + "\t" + std::to_string(cStat) + "\t" + (fault.empty() ? "-" : fault) + "\t" +
                  (client.empty() ? "-" : client));
    };

    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        // The number is taken first, so even refused requests get their own pair of files.
        long seq = log.next();
        std::string client;
        if (req.ssl) {
            if (X509* peer = SSL_get1_peer_certificate(req.ssl)) {
                client = certificateDocument(peer);
                X509_free(peer);
            }
        }
        const ServiceDef* svc = serviceByPath(req.path);
        std::string serviceName = svc ? svc->id : "desconhecido";
        log.write(seq, serviceName, "pedido", req.body);
        const char* soapCt = "application/soap+xml; charset=utf-8";
        // An unknown path gives 404 and a known path with another method gives 405, both as SOAP
        // Sender faults logged with cStat 0 and no fault applied.
        if (!svc || req.method != "POST") {
            std::string body = !svc ? soapFault("Sender", "Serviço não encontrado: " + req.path)
                                    : soapFault("Sender", "Use POST com um envelope SOAP 1.2.");
            res.status = !svc ? 404 : 405;
            res.set_content(body, soapCt);
            log.write(seq, serviceName, "resposta", body);
            record(seq, serviceName, req, res.status, 0, "", client);
            return;
        }

        // Faults configured for this service (or for all): delays add up, then the first other
        // fault still within its count decides what happens to the answer.
        int delay = 0;
        const Fault* terminal = nullptr;
        std::string faultText;
        for (const char* key : {svc->id.c_str(), "todos"}) {
            auto it = opt.faults.find(key);
            if (it == opt.faults.end()) continue;
            for (const Fault& f : it->second) {
                if (f.kind == FaultKind::Delay) {
                    if (f.take()) {
                        delay += f.value;
                        faultText += (faultText.empty() ? "" : ",") + f.describe();
                    }
                } else if (!terminal && f.take()) {
                    terminal = &f;
                    faultText += (faultText.empty() ? "" : ",") + f.describe();
                }
            }
        }
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));

        SoapRequest sreq;
        sreq.body = req.body;
        sreq.contentType = req.get_header_value("Content-Type");
        sreq.soapAction = req.get_header_value("SOAPAction");
        sreq.clientDocument = client;

        SoapAnswer answer;
        // HTTP 500 skips the Simulator entirely, so the request is never processed.
        if (terminal && terminal->kind == FaultKind::Http500) {
            answer.http = 500;
            answer.body = soapFault("Receiver", "Falha simulada: erro interno do servidor.");
        } else {
            int oos = terminal && terminal->kind == FaultKind::OutOfService ? terminal->value : 0;
            const Fault* reject = terminal && terminal->kind == FaultKind::Reject ? terminal : nullptr;
            answer = sim.handle(*svc, sreq, oos, reject);
        }

        std::string sent = answer.body;
        if (terminal && terminal->kind == FaultKind::Malformed) {
            // A SOAP answer cut short: the XML does not close.
            sent = answer.body.substr(0, answer.body.size() * 6 / 10);
        }
        res.status = answer.http;
        if (terminal && terminal->kind == FaultKind::Drop) {
            // The body is shared with the content provider, which outlives this handler; sent
            // becomes the half actually written, so the log shows it.
            auto body = std::make_shared<std::string>(sent);
            size_t half = body->size() / 2;
            sent = body->substr(0, half);
            // Announces the whole length, sends half of it and then closes the connection.
            res.set_content_provider(body->size(), soapCt,
                                     [body, half](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // Returning false once offset reaches the half aborts the
                                         // transfer; with a 1001-byte body, half is 500.
                                         if (offset >= half) return false;
                                         sink.write(body->data() + offset, std::min(length, half - offset));
                                         return true;
                                     });
        } else {
            res.set_content(sent, soapCt);
        }
        log.write(seq, serviceName, "resposta", sent);
        record(seq, serviceName, req, res.status, answer.cStat, faultText, client);
    };
    svr.Post(R"(/.*)", handler);
    // GET goes to the same handler and ends in the 405 branch.
    svr.Get(R"(/.*)", handler);

    int port = opt.port;
    if (port == 0) {
        // Port 0 lets the system choose a port and returns it; a failed bind to a given port is
        // marked -1.
        port = svr.bind_to_any_port(opt.host);
    } else if (!svr.bind_to_port(opt.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "nordel-sefaz-sim: não foi possível escutar em " << opt.host << ":" << opt.port << "\n";
        return 1;
    }
    // std::endl flushes, so a process reading stdout sees the port before any request is served.
    std::cout << "PORTA " << port << std::endl;

    // The detached thread holds svr by reference; stop makes listen_after_bind return, and cleanup
    // follows.
    std::thread([&svr, sigs]() {
        int sig = 0;
        sigwait(&sigs, &sig);
        svr.stop();
    }).detach();

    bool ok = svr.listen_after_bind();
    X509_STORE_free(trust);
    cryptoShutdown();
    return ok ? 0 : 1;
}

}  // namespace nordel::sefazsim
