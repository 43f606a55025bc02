// The company and suite folders of a run and of the tools, on sample suites
// made by nordel-fixture: the company folder without "\FIRMA", the city
// error that ends the run, the suite's version hint, the Firebird database
// name, and the tools' two forms of the company folder.
#include <gtest/gtest.h>

#include "suite_fixture.h"

namespace {

using nordel::suitetest::Suite;
using nordel::shelltest::shq;

bool contem(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// A company whose postal code has no city: the result window says so and
// the run ends there, with no other box after it.
TEST(PastaDaEmpresa, MunicipioNaoCadastradoEncerraSemOutraMensagem) {
    Suite s("dbf", "nordel_cidade");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    s.sql("UPDATE DADOSSIS SET CEP = '99999-000'");
    auto r = s.nordel("3", "1");
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(contem(r.out, "Código do município do emitente não cadastrado.")) << r.out;
    EXPECT_FALSE(contem(r.out, "Componente MDF-e não configurado.")) << r.out;
    EXPECT_FALSE(contem(r.out, "Nordel - Erro")) << r.out;
    EXPECT_EQ(s.requests("status"), 0) << "nothing was asked of SEFAZ";
}

// A company folder without "\FIRMA": the suite folder is the drive's root,
// where Tolvia.ini, SICEP and the certificates are; the status report runs.
TEST(PastaDaEmpresa, SemFirmaOSistemaEstaNaRaizDoDrive) {
    Suite s("dbf", "nordel_semfirma");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto mv = s.run("mkdir -p \"$D/suite/DADOS\" && mv \"$D/suite/FIRMA01\" \"$D/suite/DADOS/EMPRESA\"");
    ASSERT_EQ(mv.rc, 0) << mv.out;
    auto r = s.run("\"$B/nordel\" '\\DADOS\\EMPRESA' 3 1 1 USR");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(contem(r.out, "Stat: 107")) << r.out;
    EXPECT_FALSE(contem(r.out, "município")) << r.out;
}

// The index of SIMDFE cannot be made (the table is not a DBF file): the
// version hint shows only when the installed suite is older than 7.4.4.9.
TEST(PastaDaEmpresa, DicaDeVersaoSoParaSistemaAntigo) {
    Suite s("dbf", "nordel_versao");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    struct Caso {
        const char* versao;  // Tolvia7.versao beside the suite's program; null: no file
        bool dica;
    };
    const Caso casos[] = {{"7.5.0.0", false}, {"7.4.4.9", false}, {"7.4.4.8", true}, {nullptr, true}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.versao ? c.versao : "sem arquivo");
        auto prep = s.run(std::string("cd \"$D/suite\"; rm -f FIRMA01/SIMDFE.CDX Tolvia7.versao; "
                                      "printf 'nao e uma tabela' > FIRMA01/SIMDFE.DBF") +
                          (c.versao ? std::string("; printf '%s\\r\\n' ") + c.versao + " > Tolvia7.versao" : ""));
        ASSERT_EQ(prep.rc, 0) << prep.out;
        auto r = s.nordel("13", "1");
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_TRUE(contem(r.out, "Erro ao criar o indice SIMDFE")) << r.out;
        EXPECT_EQ(contem(r.out, "Versão recomendada do Tolvia7 é 7.4.4.9"), c.dica) << r.out;
    }
}

// Firebird kind without argument 6: no database name, the connection
// failure's own words.
TEST(PastaDaEmpresa, FirebirdSemArgumentoSeis) {
    Suite s("firebird", "nordel_semarg6");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    auto r = s.run("\"$B/nordel\" '\\FIRMA01' 3 1 1 USR");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_TRUE(contem(r.out, "Erro ao conectar ao Banco de Dados! Erro: ")) << r.out;
}

// Every tool command takes the company folder as the suite passes it
// ('\FIRMA01', under the drive) or as a plain path under the drive.
class FerramentaPastaDaEmpresa : public ::testing::TestWithParam<std::string> {};

TEST_P(FerramentaPastaDaEmpresa, AsDuasFormasDaPasta) {
    Suite s(GetParam(), "nordel_ferramenta");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    for (const std::string& pasta : {std::string("'\\FIRMA01'"), shq(s.company().string()),
                                    std::string("\"$(cd \"$D/suite\" && pwd)/firma01\"")}) {
        SCOPED_TRACE(pasta);
        auto sql = s.run("\"$B/nordel-tool\" sql " + pasta + " 'SELECT COUNT(*) AS N FROM SIMDFE WHERE STATUS = ?' --param P");
        EXPECT_EQ(sql.rc, 0) << sql.out;
        EXPECT_EQ(sql.out, "N\n8\n");
        auto gerar = s.run("cd \"$D\"; \"$B/nordel-tool\" gerar " + pasta + " 1 1");
        EXPECT_EQ(gerar.rc, 0) << gerar.out;
        EXPECT_TRUE(contem(gerar.out, "-mdfe.xml")) << gerar.out;
        EXPECT_FALSE(contem(gerar.out, "Tolvia.ini")) << gerar.out;
    }
    // A folder outside the drive is refused, naming it.
    auto fora = s.run("\"$B/nordel-tool\" sql \"$D\" 'SELECT 1'");
    EXPECT_NE(fora.rc, 0) << fora.out;
    EXPECT_TRUE(contem(fora.out, "não fica dentro do drive")) << fora.out;
}

INSTANTIATE_TEST_SUITE_P(Dbf, FerramentaPastaDaEmpresa, ::testing::Values(std::string("dbf")));
INSTANTIATE_TEST_SUITE_P(Firebird, FerramentaPastaDaEmpresa, ::testing::Values(std::string("firebird")));

}  // namespace
