#pragma once
// Running command lines from the tests: the independent tools (xmllint,
// xmlsec1, pdftotext, isql, Perl XBase…) and our own programs as a user runs them.
#include <sys/wait.h>

#include <cstdio>
#include <string>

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

// The text as one shell word.
inline std::string shq(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

}  // namespace nordel::shelltest
