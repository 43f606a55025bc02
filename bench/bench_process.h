/*
 * Starts child programs without a shell and times each one by the CPU time wait4 reports for that
 * child alone, so the parent's own work stays out of the figure. Suite builds a sample
 * installation in a fresh temporary folder and copies its settings into this process's
 * environment. It then starts the simulator on a free loopback port, waits for it, and extracts
 * the client certificate. Its helpers run nordel, xmlsec1 and curl against that installation
 * through rodar. Filho results of several children combine with operator+, and mediana reduces
 * per-iteration ratios.
 */
#pragma once
// What the whole-process benchmarks share: child processes timed on their
// own CPU time, and a sample suite with its SEFAZ simulator on loopback.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The process environment, copied after ambiente when that is given, and handed to children
// unchanged otherwise.
extern char** environ;

namespace nordel::benchproc {

namespace fs = std::filesystem;

// One child's outcome; rc stays -1 when the spawn fails or the child does not exit normally, for
// example when a signal kills it.
struct Filho {
    int rc = -1;
    double cpu = 0;      // user + system seconds
    // Peak resident size as wait4 reports it, which Linux gives in kilobytes.
    long maxRssKb = 0;
};

// Runs a program (no shell) with its output to /dev/null and waits for it;
// its standard input is the file `entrada` when given; the variables of
// `ambiente` come before (and so win over) this process's environment.
inline Filho rodar(const std::vector<std::string>& args, const std::string& entrada = {},
                   const std::vector<std::string>& ambiente = {}) {
    // env owns the strings that envp points into, so it must live until posix_spawn returns; when
    // ambiente is empty, envp stays empty and the child gets environ.
    std::vector<std::string> env = ambiente;
    std::vector<char*> envp;
    if (!ambiente.empty()) {
        for (char** e = environ; *e; ++e) env.push_back(*e);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Without entrada the child inherits this process's standard input.
    if (!entrada.empty()) posix_spawn_file_actions_addopen(&fa, 0, entrada.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    Filho f;
    // argv[0] is taken as a path and not searched in PATH, so callers pass absolute paths.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // A failed spawn returns the default Filho: rc -1, no CPU, no memory.
    if (rc != 0) return f;
    int st = 0;
    rusage ru{};
    // The CPU figure sums user and system time; e.g. utime 1 s 200000 µs and stime 0 s 500000 µs
    // give 1 + 700000/1e6 = 1.7 s.
    wait4(pid, &st, 0, &ru);
    f.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    f.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    f.maxRssKb = ru.ru_maxrss;
    return f;
}

// Runs cmd through the shell and returns all of its stdout, or an empty string when popen fails.
// Trailing line ends are stripped, so grep -c printing "1\n" compares equal to "1".
inline std::string saida(const std::string& cmd) {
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

// Binds a loopback socket to port 0 so the kernel picks an unused port, reads the number back with
// getsockname, then closes the socket so the simulator can bind that port.
inline int portaLivre() {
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

// The SOAP service-status request that curl() posts; Suite writes it to status.xml at the end of
// its constructor.
inline constexpr const char* kStatus =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap12:Header><mdfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico\"><cUF>41</cUF>"
    "<versaoDados>3.00</versaoDados></mdfeCabecMsg></soap12:Header><soap12:Body><mdfeDadosMsg "
    "xmlns=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico\"><consStatServMDFe "
    "xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb><xServ>STATUS</xServ>"
    "</consStatServMDFe></mdfeDadosMsg></soap12:Body></soap12:Envelope>";


// The access key of the bench's NF-e number `i` (900001 + i, code 10000000 + i),
// with its check digit: the normal path, not the warning of a wrong key.
inline std::string chaveNFe(int i) {
    // The prefix plus the nine-digit and eight-digit fields fill k[0..42]; k[43] gets the check
    // digit and k[44] ends the string.
    char k[48];
    std::snprintf(k, sizeof k, "4126121234567800019555001%09d1%08d", 900001 + i, 10000000 + i);
    int soma = 0, peso = 2;
    // Modulo-11 check digit: weights run 2 to 9 from the rightmost digit leftwards and restart at
    // 2 after 9.
    for (int j = 42; j >= 0; --j) {
        soma += (k[j] - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    const int r = soma % 11;
    // A remainder of 0 or 1 gives digit 0, any other gives 11 - r; e.g. soma % 11 == 5 gives 6.
    k[43] = char('0' + (r < 2 ? 0 : 11 - r));
    k[44] = 0;
    return k;
}

// v is taken by value, so the caller's order is kept. Even sizes give the upper middle element
// ({1,2,3,4} gives 3), and an empty vector gives 0.
inline double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A sample suite with `extras` load-test manifests (codes from 1001) and its
// simulator; the suite's settings are put into this process's environment.
struct Suite {
    fs::path dir;
    // bin comes from the NORDEL_BIN_DIR macro and porta is the chosen port as text. erro stays
    // empty unless a setup step fails; callers check it before measuring.
    std::string bin = NORDEL_BIN_DIR, porta, erro;
    // sim stays -1 when the fixture program fails, so the destructor then kills nothing.
    pid_t sim = -1;
    std::string senha;  // the company certificate's (a test certificate)

    explicit Suite(int extras) {
        // mkdtemp replaces the XXXXXX in place and creates the folder.
        char modelo[] = "/tmp/nordel_bench_XXXXXX";
        dir = ::mkdtemp(modelo);
        porta = std::to_string(portaLivre());
        // The fixture receives the port before the simulator starts, so the generated installation
        // already points at it.
        if (std::system(("\"" + bin + "/nordel-fixture\" \"" + (dir / "suite").string() + "\" --sefaz-porta " + porta +
                         " --manifests " + std::to_string(extras) + " >/dev/null 2>&1")
                            .c_str()) != 0) {
            erro = "nordel-fixture falhou";
            return;
        }
        // A non-empty NORDEL_SCHEMAS from the environment wins over NORDEL_SCHEMAS_DIR; it is set
        // again after nordel.env, so the env file cannot replace it.
        const char* s = std::getenv("NORDEL_SCHEMAS");
        std::string schemas = s && *s ? s : NORDEL_SCHEMAS_DIR;
        std::ifstream env(dir / "suite" / "nordel.env");
        // Each NAME=VALUE line overwrites any existing variable; a line without '=' is skipped.
        for (std::string l; std::getline(env, l);)
            if (auto eq = l.find('='); eq != std::string::npos) ::setenv(l.substr(0, eq).c_str(), l.substr(eq + 1).c_str(), 1);
        ::setenv("NORDEL_SCHEMAS", schemas.c_str(), 1);
        ::setenv("NORDEL_HEADLESS", "1", 1);
        const std::string su = suite();
        std::string log = (dir / "sim.log").string();
        std::vector<std::string> a = {bin + "/nordel-sefaz-sim", "--porta", porta, "--cert", su + "/sefaz/servidor.pem",
                                      "--chave", su + "/sefaz/servidor.key", "--ca-clientes", su + "/sefaz/ca.pem",
                                      "--schemas", schemas, "--estado", (dir / "estado").string()};
        std::vector<char*> argv;
        for (auto& x : a) argv.push_back(x.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The simulator's stdout goes to sim.log, which the loop below polls.
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn(&sim, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // Waits at most 100 × 0.1 s = 10 s for exactly one line starting with PORTA; after that
        // the constructor carries on either way.
        for (int i = 0; i < 100 && saida("grep -c '^PORTA' '" + log + "' 2>/dev/null") != "1"; ++i) ::usleep(100000);
        // The client certificate and key in PEM, for curl and openssl.
        std::string cer =
            saida("\"" + bin + "/nordel-tool\" sql '" + su + "/FIRMA01' 'SELECT CER_SENHA FROM DADOSSIS' | tail -1");
        // The last line of the SQL output, the stored CER_SENHA, is turned into the certificate
        // password by nordel-tool crypt decodificar.
        senha = saida("printf %s '" + cer + "' | \"" + bin + "/nordel-tool\" crypt decodificar");
        ::setenv("NORDEL_BENCH_SENHA", senha.c_str(), 1);
        // openssl reads the password from NORDEL_BENCH_SENHA, set just above; -nodes leaves
        // cliente.pem unencrypted so curl can use it directly.
        if (std::system(("openssl pkcs12 -in '" + su + "/certificados/FIRMA01.pfx' -nodes -passin env:NORDEL_BENCH_SENHA -out '" +
                         (dir / "cliente.pem").string() + "' 2>/dev/null")
                            .c_str()) != 0)
            erro = "certificado do cliente não convertido";
        std::ofstream(dir / "status.xml") << kStatus;
    }
    // Stops and reaps the simulator before its folder is deleted; the error_code overload keeps
    // remove_all from throwing out of the destructor.
    ~Suite() {
        if (sim > 0) {
            ::kill(sim, SIGTERM);
            ::waitpid(sim, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string suite() const { return (dir / "suite").string(); }

    // Runs nordel for \FIRMA01 with acao and codigo, then the fixed "1" and "BENCH", and adds arg6
    // only when it is not empty.
    Filho nordel(const std::string& acao, int codigo, const std::string& arg6 = "") {
        std::vector<std::string> a = {bin + "/nordel", "\\FIRMA01", acao, std::to_string(codigo), "1", "BENCH"};
        if (!arg6.empty()) a.push_back(arg6);
        return rodar(a);
    }
    // Manifest states in the simulator, changed between iterations.
    void situacaoNoSimulador(const char* situacao) {
        sqlite3* db = nullptr;
        // Sets situacao on every manifestos row; the 5-second busy timeout waits out locks the
        // running simulator may hold.
        if (sqlite3_open((dir / "estado" / "simulador.db").string().c_str(), &db) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_exec(db, (std::string("UPDATE manifestos SET situacao = '") + situacao + "'").c_str(), nullptr,
                         nullptr, nullptr);
        }
        // sqlite3_close accepts a null handle, so this runs whether or not the open succeeded.
        sqlite3_close(db);
    }
    // One signature of a manifest by xmlsec1 with the company certificate.
    Filho xmlsecAssinar(const std::string& manifesto) {
        return rodar({"/usr/bin/xmlsec1", "--sign", "--pkcs12", suite() + "/certificados/FIRMA01.pfx", "--pwd", senha,
                      "--id-attr:Id", "infMDFe", "--output", (dir / "assinado.xml").string(), manifesto});
    }
    // One mutual-TLS request by curl (the service status).
    Filho curl() {
        // --fail turns an HTTP error status into a non-zero rc, which a Filho sum then carries on.
        return rodar({"/usr/bin/curl", "-s", "-o", "/dev/null", "--fail", "--cert", (dir / "cliente.pem").string(),
                      "--cacert", suite() + "/sefaz/ca.pem", "-H",
                      "Content-Type: application/soap+xml; charset=utf-8; "
                      "action=\"http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico/mdfeStatusServicoMDF\"",
                      "--data-binary", "@" + (dir / "status.xml").string(),
                      "https://127.0.0.1:" + porta + "/ws/mdfestatusservico/mdfestatusservico.asmx"});
    }
};

// Joins floor processes: the first non-zero rc is kept, CPU is summed and peak memory is the
// larger; e.g. {0, 0.1 s, 5000} + {2, 0.2 s, 7000} gives {2, 0.3 s, 7000}.
inline Filho operator+(Filho a, const Filho& b) {
    a.rc = a.rc != 0 ? a.rc : b.rc;
    a.cpu += b.cpu;
    a.maxRssKb = std::max(a.maxRssKb, b.maxRssKb);
    return a;
}

}  // namespace nordel::benchproc
