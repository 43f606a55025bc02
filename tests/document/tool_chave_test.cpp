// nordel-tool chave, run as a user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_support.h"

using namespace nordel::document::teste;

namespace {

// NORDEL_TEST_BIN, or the build's bin folder beside this test's own folder.
std::string ferramenta() {
    // NORDEL_TEST_BIN is used only when the tool really exists there. Otherwise /proc/self/exe
    // gives this test's own path, and the tool is looked for in the bin folder beside the test's
    // parent folder.
    const char* bin = std::getenv("NORDEL_TEST_BIN");
    std::string caminho = std::string(bin ? bin : "") + "/nordel-tool";
    if (bin && std::filesystem::exists(caminho)) return caminho;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the empty result makes the test skip instead of fail.
    if (ec) return "";
    auto vizinho = exe.parent_path().parent_path() / "bin" / "nordel-tool";
    return std::filesystem::exists(vizinho) ? vizinho.string() : "";
}

TEST(FerramentaChave, ComporEValidar) {
    const std::string t = ferramenta();
    if (t.empty()) GTEST_SKIP() << "nordel-tool não compilado";
    // The punctuated CNPJ must come out as bare digits inside the 44-digit key. The tool prints
    // the key followed by a newline.
    auto r = executar(t + " chave 35 2312 11.222.333/0001-81 1 123 1 1234");
    EXPECT_EQ(r.codigo, 0) << r.saida;
    EXPECT_EQ(r.saida, "35231211222333000181580010000001231000012340\n");

    r = executar(t + " chave --validar 35231211222333000181580010000001231000012340");
    EXPECT_EQ(r.codigo, 0) << r.saida;
    // A key with the MDFe prefix in front also validates.
    r = executar(t + " chave --validar MDFe52060433009911002506550120000007800267301615");
    EXPECT_EQ(r.codigo, 0) << r.saida;
    // Only the last digit differs from the valid key above. The tool exits with 1 and names both
    // the digit given and the one expected.
    r = executar(t + " chave --validar 35231211222333000181580010000001231000012341");
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.saida, "Chave inválida: dígito verificador 1, esperado 0\n");
    r = executar(t + " chave --validar 123");
    EXPECT_EQ(r.codigo, 1);

    // A drawn code still yields a key that validates.
    r = executar(t + " chave 41 2401 52998224725 920 7 1 0");
    ASSERT_EQ(r.codigo, 0) << r.saida;
    ASSERT_EQ(r.saida.size(), 45u);
    // The output is 44 digits plus a newline, so its first 44 characters are fed back for
    // validation.
    EXPECT_EQ(executar(t + " chave --validar " + r.saida.substr(0, 44)).codigo, 0);

    r = executar(t + " chave 99 2401 11222333000181 1 7 1 5");
    // Bad argument values and too few arguments exit with 2, which keeps them apart from an
    // invalid key (exit 1).
    EXPECT_EQ(r.codigo, 2);
    EXPECT_EQ(r.saida, "Valor inválido para cUF\n");
    r = executar(t + " chave 35 2413 11222333000181 1 7 1 5");
    EXPECT_EQ(r.saida, "Valor inválido para AAMM\n");
    EXPECT_EQ(executar(t + " chave 35 2401").codigo, 2);
    r = executar(t + " chave --help");
    EXPECT_EQ(r.codigo, 0);
    EXPECT_NE(r.saida.find("--validar"), std::string::npos);
}

}  // namespace
