/*
 * Locates the running program through /proc/self/exe, runs a child with piped input and captured
 * standard error, and ends the process at once. runWithInput creates close-on-exec pipes, spawns
 * the child with them as its standard input and error, writes all the input, then reads the error
 * pipe to its end before reaping the child.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <cstdio>
#include <iostream>
#include <vector>

extern char** environ;

namespace nordel::platform {

std::string ownExecutablePath() {
    std::vector<char> buf(4096);
    // readlink adds no terminator; the length it returns bounds the string.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ownExecutableDir() {
    std::string p = ownExecutablePath();
    auto pos = p.rfind('/');
    // Keeps the trailing slash so callers append a file name directly.
    return pos == std::string::npos ? std::string("./") : p.substr(0, pos + 1);
}

std::string programVersion() { return NORDEL_VERSION; }

int runWithInput(const std::vector<std::string>& argv, std::string_view input, std::string& erro) {
    erro.clear();
    int entrada[2], saidaErro[2];
    // The comma expression stores the message and returns -1.
    if (::pipe2(entrada, O_CLOEXEC) != 0) return erro = std::strerror(errno), -1;
    if (::pipe2(saidaErro, O_CLOEXEC) != 0) {
        erro = std::strerror(errno);
        ::close(entrada[0]);
        ::close(entrada[1]);
        return -1;
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 onto descriptors 0 and 2 gives the child copies without close-on-exec, so only those
    // survive exec.
    posix_spawn_file_actions_adddup2(&fa, entrada[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, saidaErro[1], 2);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    // The parent then closes its copies of the child's ends; otherwise the error pipe would never
    // reach end-of-file.
    posix_spawn_file_actions_destroy(&fa);
    ::close(entrada[0]);
    ::close(saidaErro[1]);
    if (rc != 0) {
        erro = std::strerror(rc);
        ::close(entrada[1]);
        ::close(saidaErro[0]);
        return -1;
    }
    // A child that ends early must not kill us with SIGPIPE.
    sigset_t pipe, antes;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &antes);
    // Stops when all input is sent or the write fails; with SIGPIPE blocked, a child that closed
    // its input gives EPIPE here.
    for (size_t feito = 0; feito < input.size();) {
        ssize_t n = ::write(entrada[1], input.data() + feito, input.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        feito += size_t(n);
    }
    ::close(entrada[1]);
    timespec zero{};
    // A zero timeout takes any SIGPIPE left pending, so restoring the mask does not deliver it.
    while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &antes, nullptr);
    char b[4096];
    for (;;) {
        ssize_t n = ::read(saidaErro[0], b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        erro.append(b, size_t(n));
    }
    ::close(saidaErro[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, the same as a spawn failure.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// _exit skips stream flushing, so the C++ streams and every C stdio stream are flushed first.
void endOwnProcess(int exitCode) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(exitCode);
}

}  // namespace nordel::platform
