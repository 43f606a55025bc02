// The page stream the separate PDF renderer reads: streams that announce more
// pages, items or lines than their bytes hold are refused without the reader
// taking memory for what they announce.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "report/page_io.h"

using namespace nordel::report;

namespace {

void u32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void f64(std::string& s, double v) { s.append(reinterpret_cast<const char*>(&v), 8); }

// The mark and the six empty document properties, one copy.
std::string cabecalho() {
    std::string s = "NORDEL-PAGINAS-1\n";
    for (int i = 0; i < 6; ++i) u32(s, 0);
    u32(s, 1);
    return s;
}

constexpr size_t kTamanho = 20u << 20;

struct Hostil {
    const char* nome;
    std::string bytes;
};

// Each one ~20 MB, well formed up to its very last byte.
std::vector<Hostil> hostis() {
    std::vector<Hostil> v;
    {   // Empty pages, as many as the bytes hold, one byte short.
        std::string s = cabecalho();
        const uint32_t n = uint32_t((kTamanho - s.size() - 4) / 20);
        u32(s, n);
        s.resize(s.size() + size_t(n) * 20 - 1, '\0');
        v.push_back({"pages", s});
    }
    {   // One page of lines (the item with fewest bytes after an empty image).
        std::string s = cabecalho();
        u32(s, 1);
        f64(s, 210);
        f64(s, 297);
        const uint32_t n = uint32_t((kTamanho - s.size() - 4) / 41);
        u32(s, n);
        std::string linha(1, '\3');
        for (int i = 0; i < 5; ++i) f64(linha, 1);
        for (uint32_t i = 0; i < n; ++i) s += linha;
        s.pop_back();
        v.push_back({"items", s});
    }
    {   // One text item of empty lines, cut before its font.
        std::string s = cabecalho();
        u32(s, 1);
        f64(s, 210);
        f64(s, 297);
        u32(s, 1);
        s += '\1';
        for (int i = 0; i < 4; ++i) f64(s, 1);
        const uint32_t n = uint32_t((kTamanho - s.size() - 4) / 4);
        u32(s, n);
        s.resize(s.size() + size_t(n) * 4, '\0');
        v.push_back({"lines", s});
    }
    {   // Counts beyond what the bytes could hold at the smallest element size.
        std::string s = cabecalho();
        u32(s, 0xFFFFFFFFu);
        s.resize(kTamanho, '\0');
        v.push_back({"count", s});
    }
    return v;
}

TEST(FluxoDePaginas, HostileStreamsAreRefused) {
    TReportDocument doc;
    for (const auto& h : hostis()) EXPECT_FALSE(LerDocumentoSerializado(h.bytes, doc)) << h.nome;
}

// Refused within a memory budget far below what the announced elements would
// take (hundreds of megabytes to gigabytes), in a child process with a cap
// on its address space.
TEST(FluxoDePaginas, HostileStreamsAreRefusedWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#endif
#endif
    for (const auto& h : hostis()) {
        SCOPED_TRACE(h.nome);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Address space in use now, plus 48 MB.
            std::ifstream st("/proc/self/statm");
            size_t paginas = 0;
            st >> paginas;
            const rlim_t limite = rlim_t(paginas) * rlim_t(sysconf(_SC_PAGESIZE)) + (48u << 20);
            rlimit r{limite, limite};
            setrlimit(RLIMIT_AS, &r);
            int rc = 3;
            try {
                TReportDocument d;
                rc = LerDocumentoSerializado(h.bytes, d) ? 1 : 0;
            } catch (...) {
                rc = 2;
            }
            _exit(rc);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted, 2: out of memory";
    }
}

// A stream at the limits still reads: as many empty pages as the bytes hold.
TEST(FluxoDePaginas, CountsAtTheLimitRead) {
    std::string s = cabecalho();
    u32(s, 1000);
    for (int i = 0; i < 1000; ++i) {
        f64(s, 210);
        f64(s, 297);
        u32(s, 0);
    }
    TReportDocument doc;
    ASSERT_TRUE(LerDocumentoSerializado(s, doc));
    EXPECT_EQ(doc.pages.size(), 1000u);
    EXPECT_EQ(SerializarDocumento(doc), s);
}

}  // namespace
