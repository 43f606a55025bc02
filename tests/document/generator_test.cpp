// Formatting and alert rules of the generator, one row per rule.
#include <gtest/gtest.h>

#include "document/xml_generator.h"

using namespace nordel::document;
using TC = TTipoCampo;

namespace {

// One row per rule. min and max bound the length, and ocorr is 1 for a required field. In the
// table, 0 omits an empty or zero value and -1 omits the field even when it has text.
struct Caso {
    const char* nome;
    TC tipo;
    const char* tag;
    int min, max, ocorr;
    Valor valor;
    const char* xml;     // what is written
    const char* alerta;  // message part of the alert line, "" when none
};

// Keeps the text after ") - " and drops a trailing period. For example "TAG: ID:#1/t(D) - Tamanho
// maior que o máximo permitido [ab]." becomes "Tamanho maior que o máximo permitido [ab]".
std::string mensagem(const std::string& linha) {
    size_t p = linha.find(") - ");
    std::string m = p == std::string::npos ? linha : linha.substr(p + 4);
    if (!m.empty() && m.back() == '.') m.pop_back();
    return m;
}

}  // namespace

TEST(Gerador, TabelaDeCampos) {
    // One character over the 60 allowed for xNome. The row expects the full text written, not
    // truncated, together with an alert.
    const std::string nome61(61, 'N');
    // Rows to note: an int is zero-padded to min (5 with min 2 gives "05") and non-numeric text is
    // written as 0 with no alert. Strings are trimmed, repeated spaces collapsed, accents removed
    // and escaped. Decimals are rounded to their places, with an alert when places are lost (1.234
    // gives "1.23"). A required zero date gives an empty tag plus an alert.
    const Caso casos[] = {
        {"int obrigatorio zero", TC::tcInt, "qVag", 1, 3, 1, 0, "<qVag>0</qVag>", ""},
        {"int com min preenche", TC::tcInt, "cUF", 2, 2, 1, 5, "<cUF>05</cUF>", ""},
        {"int opcional zero", TC::tcInt, "capKG", 1, 6, 0, 0, "", ""},
        {"int grande demais", TC::tcInt, "tara", 1, 6, 1, 1234567, "<tara>1234567</tara>",
         "Tamanho maior que o máximo permitido [1234567]"},
        {"int texto nao numerico", TC::tcInt, "nMDF", 1, 9, 1, "abc", "<nMDF>0</nMDF>", ""},
        {"str obrigatorio vazio", TC::tcStr, "xNome", 2, 60, 1, "", "<xNome/>", "Nenhum valor informado"},
        {"str opcional vazio", TC::tcStr, "xFant", 1, 60, 0, "  ", "", ""},
        {"str aparada", TC::tcStr, "xNome", 2, 60, 1, "  Ana  ", "<xNome>Ana</xNome>", ""},
        {"str curta", TC::tcStr, "UFIni", 2, 2, 1, "S", "<UFIni>S</UFIni>",
         "Tamanho menor que o mínimo permitido [S]"},
        {"str 61 em 60", TC::tcStr, "xNome", 2, 60, 1, nome61, "<xNome>NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN</xNome>",
         "Tamanho maior que o máximo permitido [NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN]"},
        {"acentos e escapes", TC::tcStr, "xNome", 2, 60, 1, "Açaí & Pão <Cia> \"A\" 'B'",
         "<xNome>Acai &amp; Pao &lt;Cia&gt; &quot;A&quot; &#39;B&#39;</xNome>", ""},
        {"acentos contam como um caractere", TC::tcStr, "UF", 2, 2, 1, "ÃO", "<UF>AO</UF>", ""},
        {"espacos repetidos", TC::tcStr, "xLgr", 2, 60, 1, "Rua   das    Flores", "<xLgr>Rua das Flores</xLgr>", ""},
        {"quebra de linha", TC::tcStr, "infCpl", 1, 2000, 0, "linha 1\r\nlinha 2\rlinha 3\nfim",
         "<infCpl>linha 1;linha 2;linha 3;fim</infCpl>", ""},
        {"fora do cp1252 vira espaco", TC::tcStr, "xNome", 2, 60, 1, "A\xE2\x82\xAC\x01" "B", "<xNome>A B</xNome>", ""},
        {"decimal 2", TC::tcDe2, "vCarga", 1, 15, 1, 1234.5, "<vCarga>1234.50</vCarga>", ""},
        {"decimal obrigatorio zero", TC::tcDe2, "vCarga", 1, 15, 1, 0.0, "<vCarga>0.00</vCarga>", ""},
        {"decimal opcional zero", TC::tcDe2, "qtdRat", 1, 5, 0, 0.0, "", ""},
        {"decimal 4", TC::tcDe4, "qCarga", 1, 15, 1, 12500.5, "<qCarga>12500.5000</qCarga>", ""},
        {"decimal 6 negativo", TC::tcDe6, "latitude", 1, 10, 1, -25.428954, "<latitude>-25.428954</latitude>", ""},
        {"casas demais", TC::tcDe2, "vComp", 1, 15, 1, 1.234, "<vComp>1.23</vComp>",
         "Numero máximo de casas decimais permitidas 2 [1.23]"},
        {"ruido de ponto flutuante", TC::tcDe2, "vComp", 1, 15, 1, 0.1 + 0.2, "<vComp>0.30</vComp>", ""},
        {"decimal grande demais", TC::tcDe2, "qtdRat", 1, 5, 0, 123456.0, "<qtdRat>123456.00</qtdRat>",
         "Tamanho maior que o máximo permitido [123456.00]"},
        {"decimal de texto", TC::tcDe3, "TU", 1, 7, 1, "80,5", "<TU>80.500</TU>", ""},
        {"decimal nao numerico", TC::tcDe2, "vNF", 1, 15, 1, "x", "<vNF>0.00</vNF>", ""},
        {"data", TC::tcDat, "dVoo", 10, 10, 0, DateTime::date(2024, 2, 9), "<dVoo>2024-02-09</dVoo>", ""},
        {"data zero opcional", TC::tcDat, "dVoo", 10, 10, 0, DateTime{}, "", ""},
        {"data zero obrigatoria", TC::tcDat, "dEmi", 10, 10, 1, DateTime::date(1899, 12, 30), "<dEmi/>",
         "Nenhum valor informado"},
        {"data e hora", TC::tcDatHor, "dhEmi", 19, 19, 1, DateTime::at(2024, 1, 2, 3, 4, 5),
         "<dhEmi>2024-01-02T03:04:05</dhEmi>", ""},
        {"hora", TC::tcHor, "hSaida", 8, 8, 1, DateTime::at(2024, 1, 2, 13, 4, 5), "<hSaida>13:04:05</hSaida>", ""},
        {"vencimento", TC::tcDatVcto, "dVenc", 10, 10, 1, DateTime::date(2024, 2, 9), "<dVenc>09/02/2024</dVenc>", ""},
        {"data cfe", TC::tcDatCFe, "dEmi", 8, 8, 1, DateTime::date(2024, 2, 9), "<dEmi>20240209</dEmi>", ""},
        {"digitos", TC::tcEsp, "chCTe", 2, 4, 1, " 123 ", "<chCTe>123</chCTe>", ""},
        {"digitos invalidos", TC::tcEsp, "chCTe", 2, 4, 1, "12a", "<chCTe>12a</chCTe>", "Conteúdo inválido [12a]"},
        {"booleano", TC::tcBoolStr, "ok", 4, 5, 1, true, "<ok>true</ok>", ""},
        {"numero texto", TC::tcNumStr, "nCT", 5, 20, 1, "42", "<nCT>00042</nCT>", ""},
        {"original sem aparar", TC::tcStrOrig, "x", 1, 10, 1, " a ", "<x>a</x>", ""},
        {"ocorrencia negativa", TC::tcStr, "nada", 1, 10, -1, "texto", "", ""},
    };
    // Each row gets a fresh generator, so alerts and output never carry over between rows. Line
    // breaks are replaced with ";".
    for (const auto& c : casos) {
        TGerador g;
        g.Opcoes.QuebraLinha = ";";
        // The ID "#001" and the description appear only inside alert lines, never in the XML.
        g.wCampo(c.tipo, "#001", c.tag, c.min, c.max, c.ocorr, c.valor, "Descrição");
        EXPECT_EQ(g.ArquivoFormatoXML, c.xml) << c.nome;
        if (std::string(c.alerta).empty()) {
            // The streamed message is evaluated only when the check fails, so front() is called
            // only on a non-empty list.
            EXPECT_TRUE(g.ListaDeAlertas.empty()) << c.nome << ": " << g.ListaDeAlertas.front();
        } else {
            // ASSERT inside the loop stops the whole test at the first row whose alert count is
            // wrong.
            ASSERT_EQ(g.ListaDeAlertas.size(), 1u) << c.nome;
            EXPECT_EQ(mensagem(g.ListaDeAlertas[0]), c.alerta) << c.nome;
        }
    }
}

TEST(Gerador, OpcoesDeFormatacao) {
    TGerador g;
    // Options apply only to fields written after they change. With ',' as the decimal separator,
    // 3.5 is written "3,50".
    g.Opcoes.DecimalChar = ',';
    g.wCampo(TC::tcDe2, "", "v", 1, 15, 1, 3.5);
    // With decimals suppressed, 7.0 is written as "7".
    g.Opcoes.SuprimirDecimais = true;
    g.wCampo(TC::tcDe2, "", "w", 1, 15, 1, 7.0);
    // Off, an empty field is written as an opening and closing tag with its attributes instead of
    // a self-closing tag.
    g.Opcoes.TagVaziaNoFormatoResumido = false;
    g.wCampo(TC::tcStr, "", "x", 1, 15, 1, "", "", true, "a=\"1\"");
    g.Opcoes.RetirarAcentos = false;
    g.Opcoes.RetirarEspacos = false;
    g.wCampo(TC::tcStr, "", "y", 1, 60, 1, "São  Paulo &");
    // In validate-only mode the field is not written, but its empty-value alert is still recorded.
    g.Opcoes.SomenteValidar = true;
    g.wCampo(TC::tcStr, "#9", "z", 1, 60, 1, "");
    EXPECT_EQ(g.ArquivoFormatoXML, "<v>3,50</v><w>7</w><x a=\"1\"></x><y>São  Paulo &amp;</y>");
    EXPECT_EQ(g.ListaDeAlertas.size(), 2u);  // x and z are empty
}

TEST(Gerador, AlertaComCadeiaDeGrupos) {
    TGerador g;
    // Groups whose text starts with one of these pipe-separated entries are left out of the
    // alert's TAG path, which is why the first alert shows only "<ide>".
    g.SetIgnorarGrupos("|?xml version|MDFe xmlns|infMDFe versao|");
    g.wGrupo("MDFe xmlns=\"ns\"");
    g.wGrupo("infMDFe versao=\"3.00\" Id=\"MDFe1\"");
    g.wGrupo("ide", "#004");
    // The ID is trimmed in the alert, giving "#018".
    g.wCampo(TC::tcStr, " #018 ", "UFIni", 2, 2, 1, "", "Sigla da UF");
    g.wGrupo("infPercurso", "#023");
    // The value is trimmed before going into the alert text.
    g.wAlerta("#024", "UFPer", "  Sigla  ", "Conteúdo inválido");
    // A message of only spaces records no alert, so three alerts remain in all.
    g.wAlerta("#024", "UFPer", "x", "   ");
    g.wGrupo("/infPercurso");
    g.wGrupo("/ide");
    // Once ide is closed the group path is empty, so this alert reads "TAG: ".
    g.wCampo(TC::tcStr, "#1", "t", 1, 1, 1, "ab", "D");
    g.wGrupo("/infMDFe");
    g.wGrupo("/MDFe");
    ASSERT_EQ(g.ListaDeAlertas.size(), 3u);
    EXPECT_EQ(g.ListaDeAlertas[0], "TAG:<ide> ID:#018/UFIni(Sigla da UF) - Nenhum valor informado.");
    EXPECT_EQ(g.ListaDeAlertas[1], "TAG:<ide><infPercurso> ID:#024/UFPer(Sigla) - Conteúdo inválido.");
    EXPECT_EQ(g.ListaDeAlertas[2], "TAG: ID:#1/t(D) - Tamanho maior que o máximo permitido [ab].");
    EXPECT_EQ(g.ArquivoFormatoXML,
              "<MDFe xmlns=\"ns\"><infMDFe versao=\"3.00\" Id=\"MDFe1\"><ide><UFIni/><infPercurso></infPercurso>"
              "</ide><t>ab</t></infMDFe></MDFe>");
}

TEST(Gerador, Indentacao) {
    TGerador g;
    // Each nesting level adds two spaces. Every line ends in CRLF, including the last.
    g.Opcoes.IdentarXML = true;
    g.Opcoes.TamanhoIdentacao = 2;
    g.wGrupo("a");
    g.wGrupo("b");
    g.wCampo(TC::tcStr, "", "c", 1, 9, 1, "x");
    g.wGrupo("/b");
    g.wGrupo("/a");
    EXPECT_EQ(g.ArquivoFormatoXML, "<a>\r\n  <b>\r\n    <c>x</c>\r\n  </b>\r\n</a>\r\n");
}

TEST(Gerador, CNPJeCPF) {
    // A value, whether it is required, the expected XML and the expected alert messages in order.
    struct C { const char* valor; bool obrig; const char* xml; std::vector<std::string> alertas; };
    // In the rows, 13 digits are padded to a 14-digit CNPJ and 11 digits give a CPF. The first and
    // third rows differ only in the last digit, so check digits decide the invalid-content alert.
    // 15 digits keep the CNPJ tag and give three alerts.
    const C casos[] = {
        {"11.222.333/0001-81", true, "<CNPJ>11222333000181</CNPJ>", {}},
        {"1222333000128", true, "<CNPJ>01222333000128</CNPJ>", {}},  // 13 digits padded
        {"11222333000182", true, "<CNPJ>11222333000182</CNPJ>", {"Conteúdo inválido"}},
        {"529.982.247-25", true, "<CPF>52998224725</CPF>", {}},
        {"1144477735", true, "<CPF>01144477735</CPF>", {"Conteúdo inválido"}},  // 10 digits padded
        {"", false, "", {}},
        {"", true, "<CNPJ/>", {"Nenhum valor informado"}},
        {"123456789012345", true, "<CNPJ>123456789012345</CNPJ>",
         {"Tamanho maior que o máximo permitido [123456789012345]", "Conteúdo inválido", "Conteúdo inválido"}},
    };
    for (const auto& c : casos) {
        TGerador g;
        g.wCampoCNPJCPF("#1", "#2", c.valor, c.obrig);
        EXPECT_EQ(g.ArquivoFormatoXML, c.xml) << c.valor;
        ASSERT_EQ(g.ListaDeAlertas.size(), c.alertas.size()) << c.valor;
        for (size_t i = 0; i < c.alertas.size(); ++i) EXPECT_EQ(mensagem(g.ListaDeAlertas[i]), c.alertas[i]);
    }
    TGerador g;
    g.wCampoCNPJCPF("#1", "#2", "0529982234", true);  // 10 digits padded to a valid CPF
    // The third argument changes the rules. With 4000, the short value "123" is written as an
    // empty tag and raises no alert, while 1058 with an empty value does raise one.
    g.wCampoCNPJ("#3", "11222333000181", 1058, true);
    g.wCampoCNPJ("#4", "", 1058, true);
    g.wCampoCNPJ("#5", "123", 4000, true);
    EXPECT_EQ(g.ArquivoFormatoXML, "<CPF>00529982234</CPF><CNPJ>11222333000181</CNPJ><CNPJ/><CNPJ/>");
    ASSERT_EQ(g.ListaDeAlertas.size(), 1u);
    // The description "CNPJ(MF)" in the alert comes from wCampoCNPJ itself.
    EXPECT_EQ(g.ListaDeAlertas[0], "TAG: ID:#4/CNPJ(CNPJ(MF)) - Nenhum valor informado.");
}

TEST(Gerador, FiltroDeTexto) {
    TGeradorOpcoes o;
    // With default options accents are removed, and some letters map to other characters: Ø and ø
    // become 0, × becomes x and ÷ becomes /.
    EXPECT_EQ(TratarConteudoXML("ÀÉÎÕÜÇÑ àéîõüçñ ØøÞþßÐð×÷ýÿ", o), "AEIOUCN aeioucn 00bbBDox/yy");
    o.QuebraLinha = "\n";
    // The text is trimmed first. Then CRLF, a lone CR and LF each become one QuebraLinha.
    EXPECT_EQ(TratarConteudoXML("  a\r\nb\rc  ", o), "a\nb\nc");
    o.QuebraLinha = "";
    // An empty QuebraLinha removes line breaks entirely.
    EXPECT_EQ(TratarConteudoXML("a\r\nb", o), "ab");
    o.RetirarAcentos = false;
    // With accent stripping off, ç and ã stay, while each of the two leading characters becomes
    // "?".
    EXPECT_EQ(TratarConteudoXML("日本 ção", o), "?? ção");
}

TEST(Gerador, SalvarArquivo) {
    TGerador g;
    g.wCampo(TC::tcStr, "", "a", 1, 9, 1, "b");
    // The pid keeps parallel runs apart. The subfolder does not exist beforehand, and the cleanup
    // below removes it, so SalvarArquivo is expected to create it.
    std::string caminho = ::testing::TempDir() + "nordel-gerador-" + std::to_string(::getpid()) + "/x.xml";
    ASSERT_TRUE(g.SalvarArquivo(caminho));
    FILE* f = fopen(caminho.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    // Reads at most 32 bytes. The expected eight bytes show the file holds exactly the generated
    // XML, with no declaration and no trailing newline.
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), "<a>b</a>");
    // The file must go before its folder, since removing a folder fails while it still holds
    // files.
    std::remove(caminho.c_str());
    std::remove(caminho.substr(0, caminho.rfind('/')).c_str());
}
