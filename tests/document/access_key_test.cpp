#include <gtest/gtest.h>

#include <set>

#include "document/access_key.h"

using namespace nordel::document;

// Check digits worked out by hand from the modulo-11 rule.
// 3523121122233300018158001000000123100001234: weights 4,3,2,9..2 from the
// left give a sum of 363; 363 mod 11 = 0, so the digit is 0.
// 4124016070119000010458001000004567112345678: sum 604, remainder 10 -> 1.
TEST(ChaveAcesso, DigitosConhecidos) {
    EXPECT_EQ(CalcularDigitoModulo11("3523121122233300018158001000000123100001234"), 0);
    EXPECT_EQ(CalcularDigitoModulo11("4124016070119000010458001000004567112345678"), 1);
    // Published example of the NF-e layout manual.
    EXPECT_TRUE(ChaveAcessoValida("52060433009911002506550120000007800267301615"));
    EXPECT_TRUE(ChaveAcessoValida("35231211222333000181580010000001231000012340"));
    EXPECT_TRUE(ChaveAcessoValida("MDFe41240160701190000104580010000045671123456781"));
}

TEST(ChaveAcesso, ChavesInvalidas) {
    const char* casos[] = {
        "52060433009911002506550120000007800267301614",  // wrong check digit
        "35231211222333000181580010000001231000012341",  // wrong check digit
        "3523121122233300018158001000000123100001234",   // 43 digits
        "99231211222333000181580010000001231000012348",  // unknown state (digit recomputed below)
        "",
    };
    for (auto c : casos) EXPECT_FALSE(ChaveAcessoValida(c)) << c;
    // Right digit, but month 13 / an invalid CNPJ.
    std::string mes13 = "3523131122233300018158001000000123100001234";
    EXPECT_FALSE(ChaveAcessoValida(mes13 + char('0' + CalcularDigitoModulo11(mes13))));
    std::string cnpjRuim = "3523121122233300018258001000000123100001234";
    EXPECT_FALSE(ChaveAcessoValida(cnpjRuim + char('0' + CalcularDigitoModulo11(cnpjRuim))));
    std::string uf99 = "9923121122233300018158001000000123100001234";
    EXPECT_FALSE(ChaveAcessoValida(uf99 + char('0' + CalcularDigitoModulo11(uf99))));
    // Series 920-969: the issuer is a CPF in digits 10-20.
    std::string cpf = "35231200052998224725589200000001231000012340";
    cpf = cpf.substr(0, 43);
    EXPECT_TRUE(ChaveAcessoValida(cpf + char('0' + CalcularDigitoModulo11(cpf))));
}

TEST(ChaveAcesso, Composicao) {
    std::string k = ComporChaveAcesso(35, DateTime::at(2023, 12, 1, 10, 0, 0), "11.222.333/0001-81", 1, 123, 1,
                                      1234, 58);
    EXPECT_EQ(k, "35231211222333000181580010000001231000012340");
    EXPECT_EQ(DigitoDaChave(k), 0);
    EXPECT_EQ(CodigoDaChave(k), 1234);
    EXPECT_EQ(ModeloDaChave("MDFe" + k), 58);
    // Longer parts keep their first characters; CPF is left-padded.
    std::string c = ComporChaveAcesso(41, DateTime::date(2024, 1, 5), "52998224725", 1234, 1234567890, 1, 5, 58);
    EXPECT_EQ(c.size(), 44u);
    EXPECT_EQ(c.substr(6, 14), "00052998224725");
    EXPECT_EQ(c.substr(22, 3), "123");
    EXPECT_EQ(c.substr(25, 9), "123456789");
    EXPECT_EQ(c.substr(35, 8), "00000005");
    // Below -1 counts as 0 without drawing a code.
    EXPECT_EQ(ComporChaveAcesso(35, DateTime::date(2024, 1, 5), "11222333000181", 1, 9, 1, -7).substr(35, 8),
              "00000000");
}

TEST(ChaveAcesso, CodigoNumericoEvitaValoresProibidos) {
    // A source that first offers every forbidden value and the document number.
    std::vector<int> oferta = {0, 11111111, 12345678, 1234567, 90123456, 99999999, 4567, 55555555, 24681357};
    size_t i = 0;
    DefinirFonteAleatoria([&] { return oferta[i++ % oferta.size()]; });
    EXPECT_EQ(GerarCodigoNumerico(4567), 24681357);
    i = 0;
    std::string k = ComporChaveAcesso(35, DateTime::date(2024, 1, 5), "11222333000181", 1, 4567, 1, 0);
    EXPECT_EQ(k.substr(35, 8), "24681357");
    i = 0;
    EXPECT_EQ(ComporChaveAcesso(35, DateTime::date(2024, 1, 5), "11222333000181", 1, 4567, 1, -1).substr(35, 8),
              "24681357");
    DefinirFonteAleatoria(nullptr);

    std::set<int> vistos;
    for (int n = 0; n < 2000; ++n) {
        int c = GerarCodigoNumerico(n);
        ASSERT_NE(c, n);
        ASSERT_NE(c, 12345678);
        ASSERT_GE(c, 1);
        ASSERT_LE(c, 99999998);
        vistos.insert(c);
    }
    EXPECT_GT(vistos.size(), 1990u);
}

TEST(TabelasUF, CodigosIBGE) {
    EXPECT_EQ(CodigoParaSiglaUF(35), "SP");
    EXPECT_EQ(CodigoParaSiglaUF(12), "AC");
    EXPECT_EQ(CodigoParaSiglaUF(90), "DF");
    EXPECT_EQ(CodigoParaSiglaUF(91), "DF");
    EXPECT_EQ(CodigoParaSiglaUF(99), "");
    EXPECT_EQ(SiglaParaCodigoUF("TO"), 17);
    EXPECT_EQ(SiglaParaCodigoUF("EX"), 0);
    EXPECT_EQ(SiglaParaCodigoUF("sp"), 0);
    EXPECT_TRUE(CodigoUFValido(91));
    EXPECT_FALSE(CodigoUFValido(10));
    EXPECT_TRUE(SiglaUFValida("EX"));
    EXPECT_FALSE(SiglaUFValida("XX"));
    int n = 0;
    for (int c = 0; c < 100; ++c) n += CodigoUFValido(c) ? 1 : 0;
    EXPECT_EQ(n, 29);
}

TEST(TabelasUF, CodigoMunicipio) {
    struct Caso { int codigo; bool valido; };
    for (auto c : {Caso{3550308, true}, Caso{4106902, true}, Caso{5300108, true}, Caso{9999999, true},
                   Caso{2201919, true}, Caso{2201910, false}, Caso{3550307, false}, Caso{3500000, false},
                   Caso{1000004, false}, Caso{355030, false}, Caso{5203962, true}})
        EXPECT_EQ(CodigoMunicipioValido(c.codigo), c.valido) << c.codigo;
}

TEST(Documentos, CNPJeCPF) {
    EXPECT_TRUE(CNPJValido("11222333000181"));
    EXPECT_FALSE(CNPJValido("11222333000182"));
    EXPECT_FALSE(CNPJValido("1122233300018"));
    EXPECT_TRUE(CPFValido("52998224725"));
    EXPECT_TRUE(CPFValido("11144477735"));
    EXPECT_FALSE(CPFValido("52998224726"));
}

// Alphanumeric CNPJ: each character worth its ASCII code minus 48 ("12ABC34501DE35"
// is the Receita Federal's example: digits 3 and 5).
TEST(Documentos, CNPJAlfanumerico) {
    EXPECT_TRUE(CNPJValido("12ABC34501DE35"));
    for (const char* c : {"12ABC34501DE36", "12ABC34501DE45", "12abc34501de35", "12ABC34501D-35", "12ABC34501DEA5"})
        EXPECT_FALSE(CNPJValido(c)) << c;
    EXPECT_EQ(SomenteAlfanumericos("12.abc.345/01de-35"), "12ABC34501DE35");
    const std::string k = ComporChaveAcesso(41, DateTime::date(2026, 12, 1), "12.ABC.345/01DE-35", 1, 123, 1,
                                            12345678, 55);
    EXPECT_EQ(k, "41261212ABC34501DE35550010000001231123456789");
    EXPECT_TRUE(ChaveAcessoValida(k));
    EXPECT_TRUE(ChaveAcessoValida("NFe41261212abc34501de35550010000001231123456789"));
    EXPECT_EQ(ChaveDoTexto("NFe41261212abc34501de35550010000001231123456789"), k);
    // Letters only where the CNPJ stands; a wrong CNPJ digit fails even with the key's digit right.
    std::string fora = "4126121234567800019555001000000123112345678A";
    EXPECT_FALSE(ChaveAcessoValida(fora));
    std::string ruim = "41261212ABC34501DE3655001000000123112345678";
    EXPECT_FALSE(ChaveAcessoValida(ruim + char('0' + CalcularDigitoModulo11(ruim))));
}
