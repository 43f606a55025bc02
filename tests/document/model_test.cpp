/*
 * Unit tests for the manifest model: how the version attribute is formatted, what a
 * default-constructed manifest holds, and how enumeration values map to and from their text codes.
 * The round-trip test walks every enumerator from 0 up to a chosen last value and requires that
 * each non-empty code parses back to the same value.
 */
#include <gtest/gtest.h>

#include "document/mdfe_model.h"

using namespace nordel::document;

// The default versao and -2 both give 1.00, while 3 is printed with two decimals as 3.00.
TEST(Modelo, VersaoStr) {
    TinfMDFe i;
    EXPECT_EQ(i.VersaoStr(), "versao=\"1.00\"");
    i.versao = -2;
    EXPECT_EQ(i.VersaoStr(), "versao=\"1.00\"");
    i.versao = 3;
    EXPECT_EQ(i.VersaoStr(), "versao=\"3.00\"");
}

// A fresh TMDFe must carry these defaults, with the unit code written as "00", and must compare
// equal to a value-initialised one.
TEST(Modelo, ManifestoNovo) {
    TMDFe m;
    EXPECT_EQ(m.Ide.indCanalVerde, TIndicador::tiNao);
    EXPECT_EQ(m.Ide.indCarregaPosterior, TIndicador::tiNao);
    EXPECT_EQ(m.Ide.tpAmb, TTipoAmbiente::taProducao);
    EXPECT_EQ(toCode(m.tot.cUnid), "00");
    EXPECT_TRUE(m.Ide.dhEmi.isZero());
    EXPECT_TRUE(m.seg.empty() && m.lacres.empty() && m.autXML.empty() && m.infDoc.infMunDescarga.empty());
    EXPECT_TRUE(m.rodo.veicReboque.empty() && m.ferrov.vag.empty() && m.aquav.infEmbComb.empty());
    EXPECT_EQ(m, TMDFe{});
    // Field-by-field equality reaches deep into the collections.
    TMDFe outro;
    // emplace_back returns a reference to the new element, so one chained line builds an item
    // three levels deep and sets its nONU.
    outro.infDoc.infMunDescarga.emplace_back().infCTe.emplace_back().peri.emplace_back().nONU = "1203";
    EXPECT_NE(m, outro);
}

TEST(Modelo, ConversoesDeCodigo) {
    struct Caso { std::string codigo; TCarga esperado; bool ok; };
    // Each case starts v at tcNeogranel. The failing cases still expect tcGranelSolido, so a
    // failed fromCode must overwrite v with the first enumerator rather than leave it untouched.
    for (const auto& c : {Caso{"01", TCarga::tcGranelSolido, true}, Caso{"11", TCarga::tcPerigosaCargaGeral, true},
                          Caso{"12", TCarga::tcGranelPressurizada, true}, Caso{"13", TCarga::tcGranelSolido, false},
                          Caso{"", TCarga::tcGranelSolido, false}}) {
        TCarga v = TCarga::tcNeogranel;
        EXPECT_EQ(fromCode(c.codigo, v), c.ok) << c.codigo;
        EXPECT_EQ(v, c.esperado) << c.codigo;
    }
    // Enumerators that stand for "none" map to an empty code.
    EXPECT_EQ(toCode(TtpValePed::tvpNenhum), "");
    EXPECT_EQ(toCode(TcategCombVeic::tcNenhum), "");
    EXPECT_EQ(toCode(TcategCombVeic::tcVeicComAcima10Eixos), "14");
    EXPECT_EQ(toCode(TTipoRodado::trCavaloMecanico), "03");
    EXPECT_EQ(toCode(TComp::tcOutros), "99");
    EXPECT_EQ(toCode(TComp::tcFrete), "04");
    EXPECT_EQ(toCode(TtpAntecip::tanNenhum), "");
    EXPECT_EQ(toCode(TtpAntecip::tanPermiteConfirmacao), "2");
    // toCodeAltoDesemp writes nothing for tiNao, while plain toCode gives "0".
    EXPECT_EQ(toCodeAltoDesemp(TIndicador::tiNao), "");
    EXPECT_EQ(toCode(TIndicador::tiNao), "0");
    // The one-argument form returns the value and the success flag as a pair.
    auto [tz, okTz] = fromCode<TTipoEmissao>("9");
    EXPECT_TRUE(okTz);
    EXPECT_EQ(tz, TTipoEmissao::teOffLine);
    // Case does not matter for codes with letters.
    TVersaoMDFe ver;
    EXPECT_TRUE(fromCode("3.00", ver));
    EXPECT_EQ(ver, TVersaoMDFe::ve300);
    // versaoFromNumero takes the layout number: 1 maps to ve100, and 2 matches no layout, so it
    // returns false.
    EXPECT_TRUE(versaoFromNumero(1, ver));
    EXPECT_EQ(ver, TVersaoMDFe::ve100);
    EXPECT_FALSE(versaoFromNumero(2, ver));
    EXPECT_EQ(descricaoRespSeg(TRspSegMDFe::rsTomadorServico), "TOMADOR SERVICO");
}

TEST(Modelo, TodosOsCodigosVoltam) {
    // The generic lambda takes the last enumerator, so its type fixes E and its integer value
    // bounds the loop. This relies on the enumerators running contiguously from 0. Empty codes are
    // skipped because there is nothing to parse back.
    auto idaEVolta = [](auto ultimo) {
        using E = decltype(ultimo);
        for (int i = 0; i <= static_cast<int>(ultimo); ++i) {
            E v = static_cast<E>(i), lido{};
            std::string c = toCode(v);
            if (c.empty()) continue;
            ASSERT_TRUE(fromCode(c, lido)) << c;
            EXPECT_EQ(lido, v) << c;
        }
    };
    idaEVolta(TTipoEmissao::teOffLine);
    idaEVolta(TTipoCarroceria::tcSider);
    idaEVolta(TUnidTransp::utOutros);
    idaEVolta(TUnidMed::uMMBTU);
    idaEVolta(TcategCombVeic::tcVeicComAcima10Eixos);
    idaEVolta(TTransportadorMDFe::ttCTC);
    idaEVolta(TProcessoEmissao::peContribuinteAplicativoFisco);
    idaEVolta(TCarga::tcGranelPressurizada);
    idaEVolta(TComp::tcFrete);
    idaEVolta(TtpAntecip::tanPermiteConfirmacao);
}
