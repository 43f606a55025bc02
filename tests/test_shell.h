#pragma once
// Running command lines from the tests: the independent tools (xmllint,
// xmlsec1, pdftotext, isql, Perl XBase…) and our own programs as a user runs them.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nordel::shelltest {

struct Shell {
    int rc = -1;      // exit code; -1 when the command did not run or was killed
    std::string out;  // standard output and standard error, in the order written
};

inline Shell shell(const std::string& cmd) {
    Shell r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// An environment variable, "" when unset.
inline std::string envText(const char* k) {
    const char* v = std::getenv(k);
    return v ? v : "";
}

// A file's bytes, "" when it cannot be read.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The text as one shell word.
inline std::string shq(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// Waits (at most 10 s) until the X display answers a client: a client started
// as soon as Xvfb names its display may not reach it yet.
inline void esperarTela(const std::string& display) {
    shell("for i in $(seq 100); do xwininfo -root -display " + shq(display) +
          " >/dev/null 2>&1 && break; sleep 0.1; done");
}

// A program run in the background that announces its port on the first line
// of its standard output, "PORTA <n>" (the SEFAZ simulator started with --porta 0).
class ProgramaComPorta {
public:
    ProgramaComPorta() = default;
    ProgramaComPorta(const ProgramaComPorta&) = delete;
    ProgramaComPorta& operator=(const ProgramaComPorta&) = delete;
    ~ProgramaComPorta() { parar(); }

    // args[0] is the program's path. Empty when it announced its port within
    // `esperaMs`; otherwise what it printed instead.
    std::string iniciar(std::vector<std::string> args, int esperaMs) {
        parar();
        int fds[2];
        if (::pipe(fds) != 0) return "pipe falhou";
        pid_ = ::fork();
        if (pid_ < 0) return "fork falhou";
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string linha;
        pollfd pfd{fds[0], POLLIN, 0};
        char c;
        while (linha.find('\n') == std::string::npos && ::poll(&pfd, 1, esperaMs) > 0 && ::read(fds[0], &c, 1) == 1)
            linha += c;
        ::close(fds[0]);
        if (linha.rfind("PORTA ", 0) != 0) return "o programa não anunciou a porta: " + linha;
        porta_ = std::stoi(linha.substr(6));
        return {};
    }

    void parar() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        pid_ = -1;
    }

    int porta() const { return porta_; }

private:
    pid_t pid_ = -1;
    int porta_ = 0;
};

}  // namespace nordel::shelltest
