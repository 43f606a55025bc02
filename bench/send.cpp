// Action 4 as the suite runs it: one whole `nordel` process per manifest,
// headless, against the SEFAZ simulator on loopback, next to the floor of
// the same work — one XML signature by xmlsec1 plus one mutual-TLS request
// by curl — measured in the same iteration, in turning order, on the CPU
// time of the child processes. Also the peak RSS of the send.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Filho {
    int rc = -1;
    double cpu = 0;      // user + system seconds
    long maxRssKb = 0;
};

// Runs a program (no shell) with its output to /dev/null and waits for it.
Filho rodar(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    Filho f;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return f;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    f.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    f.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    f.maxRssKb = ru.ru_maxrss;
    return f;
}

std::string saida(const std::string& cmd) {
    std::string r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, p)) > 0) r.append(b, n);
    ::pclose(p);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    return r;
}

int portaLivre() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    int p = ntohs(a.sin_port);
    ::close(s);
    return p;
}

constexpr const char* kStatus =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap12:Header><mdfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico\"><cUF>41</cUF>"
    "<versaoDados>3.00</versaoDados></mdfeCabecMsg></soap12:Header><soap12:Body><mdfeDadosMsg "
    "xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico\"><consStatServMDFe "
    "xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>STATUS</xServ>"
    "</consStatServMDFe></mdfeDadosMsg></soap12:Body></soap12:Envelope>";

// A sample suite with load-test manifests and its simulator, for the whole run.
struct Ambiente {
    fs::path dir;
    std::string bin = NORDEL_BIN_DIR, porta, erro;
    pid_t sim = -1;
    std::string senha, manifestoAssinado;
    int proximo = 1001;

    static Ambiente& get() {
        static Ambiente a;
        return a;
    }
    Ambiente() {
        char modelo[] = "/tmp/nordel_bench_envio_XXXXXX";
        dir = ::mkdtemp(modelo);
        porta = std::to_string(portaLivre());
        if (std::system(("\"" + bin + "/nordel-fixture\" \"" + (dir / "suite").string() + "\" --sefaz-porta " + porta +
                         " --manifests 400 >/dev/null")
                            .c_str()) != 0) {
            erro = "nordel-fixture falhou";
            return;
        }
        const char* s = std::getenv("NORDEL_SCHEMAS");
        std::string schemas = s && *s ? s : NORDEL_SCHEMAS_DIR;
        // The suite's settings, as the suite's environment carries them.
        std::ifstream env(dir / "suite" / "nordel.env");
        for (std::string l; std::getline(env, l);)
            if (auto eq = l.find('='); eq != std::string::npos) ::setenv(l.substr(0, eq).c_str(), l.substr(eq + 1).c_str(), 1);
        ::setenv("NORDEL_SCHEMAS", schemas.c_str(), 1);
        ::setenv("NORDEL_HEADLESS", "1", 1);
        const std::string su = (dir / "suite").string();
        std::string log = (dir / "sim.log").string();
        std::vector<std::string> a = {bin + "/nordel-sefaz-sim", "--porta", porta, "--cert", su + "/sefaz/servidor.pem",
                                      "--chave", su + "/sefaz/servidor.key", "--ca-clientes", su + "/sefaz/ca.pem",
                                      "--schemas", schemas, "--estado", (dir / "estado").string()};
        std::vector<char*> argv;
        for (auto& x : a) argv.push_back(x.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn(&sim, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; i < 100 && saida("grep -c '^PORTA' '" + log + "' 2>/dev/null") != "1"; ++i) ::usleep(100000);
        // The client certificate in PEM for curl, from the company's PKCS#12 and its scrambled password.
        const std::string firma = su + "/FIRMA01";
        std::string cer = saida("\"" + bin + "/nordel-tool\" sql '" + firma + "' 'SELECT CER_SENHA FROM DADOSSIS' | tail -1");
        senha = saida("printf %s '" + cer + "' | \"" + bin + "/nordel-tool\" crypt decodificar");
        ::setenv("NORDEL_BENCH_SENHA", senha.c_str(), 1);
        if (std::system(("openssl pkcs12 -in '" + su + "/certificados/FIRMA01.pfx' -nodes -passin env:NORDEL_BENCH_SENHA -out '" +
                         (dir / "cliente.pem").string() + "' 2>/dev/null")
                            .c_str()) != 0) {
            erro = "certificado do cliente não convertido";
            return;
        }
        std::ofstream(dir / "status.xml") << kStatus;
        // One send to warm the caches and leave a signed manifest for xmlsec1.
        if (rodar({bin + "/nordel", "\\FIRMA01", "4", "1", "1", "BENCH"}).rc != 0) {
            erro = "o envio do manifesto 1 falhou";
            return;
        }
        for (auto& e : fs::directory_iterator(dir / "suite" / "FIRMA01" / "MDFe" / "LogMDe"))
            if (e.path().string().size() > 9 && e.path().string().substr(e.path().string().size() - 9) == "-mdfe.xml")
                manifestoAssinado = e.path().string();
        if (manifestoAssinado.empty()) erro = "manifesto assinado não encontrado";
    }
    ~Ambiente() {
        if (sim > 0) {
            ::kill(sim, SIGTERM);
            ::waitpid(sim, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The simulator refuses a second open manifest of the same truck: the
    // earlier ones are closed in its state between iterations.
    void encerrarTodos() {
        sqlite3* db = nullptr;
        if (sqlite3_open((dir / "estado" / "simulador.db").string().c_str(), &db) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_exec(db, "UPDATE manifestos SET situacao = 'E'", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }

    Filho enviar() { return rodar({bin + "/nordel", "\\FIRMA01", "4", std::to_string(proximo++), "1", "BENCH"}); }

    Filho piso() {
        const std::string su = (dir / "suite").string();
        Filho a = rodar({"/usr/bin/xmlsec1", "--sign", "--pkcs12", su + "/certificados/FIRMA01.pfx", "--pwd", senha,
                         "--id-attr:Id", "infMDFe", "--output", (dir / "assinado.xml").string(), manifestoAssinado});
        Filho b = rodar({"/usr/bin/curl", "-s", "-o", "/dev/null", "--fail", "--cert", (dir / "cliente.pem").string(),
                         "--cacert", su + "/sefaz/ca.pem", "-H",
                         "Content-Type: application/soap+xml; charset=utf-8; "
                         "action=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico/mdfeStatusServicoMDF\"",
                         "--data-binary", "@" + (dir / "status.xml").string(),
                         "https://127.0.0.1:" + porta + "/ws/mdfestatusservico/mdfestatusservico.asmx"});
        Filho r;
        r.rc = a.rc != 0 ? a.rc : b.rc;
        r.cpu = a.cpu + b.cpu;
        return r;
    }
};

double gRazao = -1;
double gRssMb = -1;

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void EnvioPorProcesso(benchmark::State& st) {
    Ambiente& a = Ambiente::get();
    if (!a.erro.empty()) {
        st.SkipWithError(a.erro.c_str());
        return;
    }
    std::vector<double> razoes;
    double cpuEnvio = 0, cpuPiso = 0;
    long rss = 0;
    int volta = 0;
    for (auto _ : st) {
        st.PauseTiming();
        a.encerrarTodos();
        st.ResumeTiming();
        Filho e, p;
        // The order turns every iteration, so neither side always runs on warm caches.
        if (volta++ % 2 == 0) {
            e = a.enviar();
            p = a.piso();
        } else {
            p = a.piso();
            e = a.enviar();
        }
        if (e.rc != 0 || p.rc != 0) {
            st.SkipWithError(e.rc != 0 ? "o envio não foi autorizado" : "xmlsec1 ou curl falhou");
            return;
        }
        cpuEnvio += e.cpu;
        cpuPiso += p.cpu;
        rss = std::max(rss, e.maxRssKb);
        if (p.cpu > 0) razoes.push_back(e.cpu / p.cpu);
    }
    gRazao = mediana(razoes);
    gRssMb = double(rss) / 1024.0;
    st.counters["envio_cpu_ms"] = cpuEnvio * 1000 / double(st.iterations());
    st.counters["piso_cpu_ms"] = cpuPiso * 1000 / double(st.iterations());
    st.counters["razao"] = gRazao;
    st.counters["rss_pico_mb"] = gRssMb;
}
BENCHMARK(EnvioPorProcesso)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (gRazao >= 0) {
        std::printf("\nAção 4 por processo / (xmlsec1 --sign + curl mTLS), CPU: %.2fx (limite 3x) %s\n", gRazao,
                    gRazao <= 3.0 ? "OK" : "ACIMA DO LIMITE");
        std::printf("Pico de RSS da ação 4 sem tela: %.1f MB (limite 30 MB) %s\n", gRssMb,
                    gRssMb <= 30.0 ? "OK" : "ACIMA DO LIMITE");
    }
    benchmark::Shutdown();
    return 0;
}
