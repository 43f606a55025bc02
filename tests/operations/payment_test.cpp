// Today's rules on single-load and TAC road manifests, end to end: the
// payment group derived from the suite's CT-e or taken from the payment
// tables, and the check that stops a manifest SEFAZ would reject before
// anything is signed. Both storage kinds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "suite_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::readAll;
using nordel::shelltest::shq;
using nordel::suitetest::keyOf;
using nordel::suitetest::Suite;

namespace {

class Pagamento : public ::testing::TestWithParam<std::string> {};

std::string between(const std::string& s, const std::string& a, const std::string& b) {
    auto p = s.find(a);
    if (p == std::string::npos) return "";
    auto q = s.find(b, p);
    return q == std::string::npos ? "" : s.substr(p, q + b.size() - p);
}

std::string authorisedXml(Suite& s, const std::string& out) {
    return readAll((s.company() / "MDFe" / "XML" / (keyOf(out) + "-mdfe.xml")).string());
}

}  // namespace

TEST_P(Pagamento, CargaLotacaoSemPagamentoNaoSaiDerivadoDoCTeERegistradoNasTabelas) {
    Suite s(GetParam(), "nordel_pagamento");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    const bool fb = GetParam() == "firebird";
    const std::string banco = fb ? " --banco FIRMA01" : "";
    const std::string ini = shq((s.company() / "ConfigTarvo.ini").string());

    // Manifest 2 carrying one of the suite's CT-e only: a single load.
    s.sql("DELETE FROM MDFEDOC WHERE CODIGO_MD = " + s.cod("2") + " AND COD_DOC = " + (fb ? "201" : "'000201'"));
    // Without [PAGAMENTO] nothing can be derived: the check stops the send.
    s.run("sed -i '/^PIX=/d' " + ini);
    auto r = s.nordel("4", "2");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("302 - Rejeição: As informações de pagamento devem ser informadas para carga lotação."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ConfigTarvo.ini [PAGAMENTO]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MDFEPAG"), std::string::npos) << r.out;
    EXPECT_EQ(s.requests("MDFeRecepcao"), 0);
    EXPECT_NE(s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2")).find("\nP"), std::string::npos);
    auto g = s.run("\"$B/nordel-tool\" gerar '\\FIRMA01' 2 1" + banco + " 2>&1 || echo \"rc=$?\"");
    EXPECT_NE(g.out.find("Aviso: 302 - Rejeição"), std::string::npos) << g.out;
    EXPECT_NE(g.out.find("rc=3"), std::string::npos) << g.out;

    // With the company's PIX the group comes from the CT-e: contractor, its value, component 04.
    s.run("\"$B/nordel-tool\" ini set " + ini + " PAGAMENTO PIX pix@transportes.com.br");
    r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(between(authorisedXml(s, r.out), "<infPag>", "</infPag>"),
              "<infPag><CNPJ>11111111000191</CNPJ><Comp><tpComp>04</tpComp><vComp>4800.00</vComp></Comp>"
              "<vContrato>4800.00</vContrato><indPag>0</indPag><infBanc><PIX>pix@transportes.com.br</PIX></infBanc>"
              "</infPag>");

    // Rows of the payment tables go out exactly, in their order.
    const fs::path json = s.dir() / "pag.json";
    std::ofstream(json) << R"([
 {"xNome": "Contratante Um", "CNPJ": "11.111.111/0001-91",
  "Comp": [{"tpComp": "04", "vComp": "1000.00"}, {"tpComp": "99", "vComp": 50.5, "xComp": "Carga e descarga"}],
  "vContrato": "1050.50", "indAltoDesemp": "1", "indPag": "1", "vAdiant": "200.00", "indAntecipaAdiant": "1",
  "infPrazo": [{"nParcela": "001", "dVenc": "2027-01-15", "vParcela": "425.25"},
               {"nParcela": "002", "dVenc": "2027-02-15", "vParcela": "425.25"}],
  "tpAntecip": "2", "infBanc": {"codBanco": "001", "codAgencia": "1234"}},
 {"CPF": "52998224725", "Comp": [{"tpComp": "01", "vComp": "30.00"}], "vContrato": "30.00", "indPag": "0",
  "infBanc": {"CNPJIPEF": "11222333000181"}}
])";
    const std::string tool = "\"$B/nordel-tool\" pagamento '\\FIRMA01' 4 1" + banco;
    auto w = s.run(tool + " --json " + shq(json.string()));
    ASSERT_EQ(w.rc, 0) << w.out;
    auto lido = s.run(tool);
    EXPECT_NE(lido.out.find("\"tpAntecip\": \"2\""), std::string::npos) << lido.out;
    EXPECT_NE(lido.out.find("\"dVenc\": \"2027-02-15\""), std::string::npos) << lido.out;
    if (!fb) {
        auto idx = s.run("cd " + shq(s.company().string()) + " && index_dump -type=char MDFEPAG.CDX CODIGO_MD");
        EXPECT_NE(idx.out.find("0000000041"), std::string::npos) << idx.out;
        auto praz = s.run("cd " + shq(s.company().string()) + " && dbf_dump --fields SEQ,NPARCELA,DVENC,VPARCELA MDFEPRAZ.DBF");
        EXPECT_NE(praz.out.find("1:002:20270215:425.25"), std::string::npos) << praz.out;
    }
    // A bad code is refused naming it, and the rows stay as they were.
    std::ofstream(s.dir() / "ruim.json") << R"([{"CPF": "52998224725", "Comp": [{"tpComp": "05", "vComp": "1"}],
        "vContrato": "1", "indPag": "0", "infBanc": {"PIX": "x@y.com"}}])";
    auto ruim = s.run(tool + " --json " + shq((s.dir() / "ruim.json").string()) + " 2>&1 || true");
    EXPECT_NE(ruim.out.find("Código desconhecido em infPag[0]/Comp[0]/tpComp: 05"), std::string::npos) << ruim.out;
    EXPECT_EQ(s.run(tool).out, lido.out);

    r = s.nordel("4", "4");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string xml = authorisedXml(s, r.out);
    EXPECT_EQ(between(xml, "<infPag>", "</infANTT>"),
              "<infPag><xNome>Contratante Um</xNome><CNPJ>11111111000191</CNPJ><Comp><tpComp>04</tpComp>"
              "<vComp>1000.00</vComp></Comp><Comp><tpComp>99</tpComp><vComp>50.50</vComp><xComp>Carga e descarga</xComp>"
              "</Comp><vContrato>1050.50</vContrato><indAltoDesemp>1</indAltoDesemp><indPag>1</indPag>"
              "<vAdiant>200.00</vAdiant><indAntecipaAdiant>1</indAntecipaAdiant><infPrazo><nParcela>001</nParcela>"
              "<dVenc>2027-01-15</dVenc><vParcela>425.25</vParcela></infPrazo><infPrazo><nParcela>002</nParcela>"
              "<dVenc>2027-02-15</dVenc><vParcela>425.25</vParcela></infPrazo><tpAntecip>2</tpAntecip><infBanc>"
              "<codBanco>001</codBanco><codAgencia>1234</codAgencia></infBanc></infPag><infPag><CPF>52998224725</CPF>"
              "<Comp><tpComp>01</tpComp><vComp>30.00</vComp></Comp><vContrato>30.00</vContrato><indPag>0</indPag>"
              "<infBanc><CNPJIPEF>11222333000181</CNPJIPEF></infBanc></infPag></infANTT>");
    // The modal group on its own against its schema.
    const fs::path rodo = s.dir() / "rodo.xml";
    std::ofstream(rodo) << between(xml, "<rodo", "</rodo>");
    auto v = s.run("sed -i 's|<rodo>|<rodo xmlns=\"http://www.portalfiscal.inf.br/mdfe\">|' " + shq(rodo.string()) +
                   " && xmllint --noout --schema \"$NORDEL_SCHEMAS/PL_MDFe_300a/mdfeModalRodoviario_v3.00.xsd\" " +
                   shq(rodo.string()) + " 2>&1");
    EXPECT_EQ(v.rc, 0) << v.out;

    ASSERT_EQ(s.run(tool + " --limpar").rc, 0);
    EXPECT_EQ(s.run(tool).out, "[]\n");
}

INSTANTIATE_TEST_SUITE_P(Tipos, Pagamento, ::testing::Values("dbf", "firebird"),
                         [](const auto& i) { return i.param; });

// Load type 12 goes out as such; a code the layout does not know stops the
// assembly naming column and value, before anything is signed.
TEST(TipoDeCarga, Codigo12EDesconhecido) {
    Suite s("dbf", "nordel_tpcarga");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    s.sql("UPDATE SIMDFE SET C_TPCAR = 12 WHERE CODIGO_MD = " + s.cod("1"));
    auto g = s.run("\"$B/nordel-tool\" gerar '\\FIRMA01' 1 1 2>&1");
    ASSERT_EQ(g.rc, 0) << g.out;
    auto p = g.out.find("Arquivo: ");
    ASSERT_NE(p, std::string::npos) << g.out;
    std::string arquivo = g.out.substr(p + 9);
    arquivo = arquivo.substr(0, arquivo.find('\n'));
    EXPECT_NE(readAll(arquivo).find("<tpCarga>12</tpCarga>"), std::string::npos);

    s.sql("UPDATE SIMDFE SET C_TPCAR = 13 WHERE CODIGO_MD = " + s.cod("3"));
    auto r = s.nordel("4", "3");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("Tipo de carga desconhecido na coluna C_TPCAR (SIMDFE): 13"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Gravando"), std::string::npos) << r.out;
    auto xmls = s.run("ls " + shq((s.company() / "MDFe" / "XML").string()) + " | grep -c 0000000031 || true");
    EXPECT_EQ(xmls.out, "0\n");
}

// An NF-e of an issuer with an alphanumeric CNPJ: its key keeps its letters
// through the tool, the XML (schema-valid, authorised), the DAMDFE text and
// its bar code; our own alphanumeric CNPJ stops before signing.
TEST(CNPJAlfanumerico, ChaveDaNFeAutorizadaImpressaECodificada) {
    Suite s("dbf", "nordel_alfanumerico");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    const std::string chave = "41261212ABC34501DE35550010000001231123456789";
    auto k = s.run("\"$B/nordel-tool\" chave 41 2612 12.ABC.345/01DE-35 1 123 1 12345678 --modelo 55");
    ASSERT_EQ(k.rc, 0) << k.out;
    EXPECT_EQ(k.out, chave + "\n");
    EXPECT_EQ(s.run("\"$B/nordel-tool\" chave --validar " + chave).rc, 0);
    auto ruim = s.run("\"$B/nordel-tool\" chave 41 2612 12ABC34501DE36 1 123 1 12345678 --modelo 55 2>&1 || true");
    EXPECT_EQ(ruim.out, "CNPJ inválido: 12ABC34501DE36\n");

    // Typed in lower case into manifest 4: upper-cased, letters kept.
    s.sql("UPDATE MDFEDOC SET CHAVE_NFE = '41261212abc34501de35550010000001231123456789', CNPJ_DOC = '12ABC34501DE35'"
          " WHERE CODIGO_MD = " + s.cod("4"));
    auto r = s.nordel("4", "4");
    ASSERT_EQ(r.rc, 0) << r.out;
    const fs::path xml = s.company() / "MDFe" / "XML" / (keyOf(r.out) + "-mdfe.xml");
    EXPECT_NE(readAll(xml.string()).find("<chNFe>" + chave + "</chNFe>"), std::string::npos);
    auto v = s.run("xmllint --noout --schema \"$NORDEL_SCHEMAS/PL_MDFe_300a/procMDFe_v3.00.xsd\" " + shq(xml.string()) +
                   " 2>&1");
    EXPECT_EQ(v.rc, 0) << v.out;
    auto pdf = s.run("\"$B/nordel-tool\" damdfe " + shq(xml.string()) + " --pdf \"$D/d.pdf\" >/dev/null && pdftotext \"$D/d.pdf\" -");
    EXPECT_NE(pdf.out.find("4126 1212 ABC3 4501 DE35 5500 1000 0001 2311 2345 6789"), std::string::npos) << pdf.out;

    // A manifest whose key carried such a CNPJ: printed and encoded with its letters.
    const std::string propria = "41261212ABC34501DE35580010000000041123456780";
    auto bar = s.run("sed -E 's/MDFe[0-9]{44}/MDFe" + propria + "/; s/chMDFe=[0-9]{44}/chMDFe=" + propria + "/' " +
                     shq(xml.string()) + " > \"$D/alfa.xml\" && \"$B/nordel-tool\" damdfe \"$D/alfa.xml\" --pdf \"$D/alfa.pdf\""
                     " >/dev/null && pdftoppm -r 300 -png -f 1 -l 1 \"$D/alfa.pdf\" \"$D/alfa\" && zbarimg -q \"$D\"/alfa-1.png");
    EXPECT_NE(bar.out.find("CODE-128:" + propria), std::string::npos) << bar.out;
    EXPECT_NE(bar.out.find("chMDFe=" + propria), std::string::npos) << bar.out;

    // Our own CNPJ alphanumeric: a clear message, nothing signed or sent.
    s.sql("UPDATE DADOSSIS SET CGC = '12ABC34501DE35'");
    const int antes = s.requests("MDFeRecepcao");
    r = s.nordel("4", "3");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("O CNPJ do emitente 12ABC34501DE35 é alfanumérico"), std::string::npos) << r.out;
    EXPECT_EQ(s.requests("MDFeRecepcao"), antes);
}
