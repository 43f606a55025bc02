// DAMDFE PDFs as a reader sees them: text (pdftotext), properties (pdfinfo)
// and the two symbols read back from a 300 dpi rendering (pdftoppm + zbarimg).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/errors.h"
#include "report/damdfe_report.h"
#include "report/format.h"
#include "report/page_io.h"
#include "report/templates.h"
#include "report/xml_input.h"
#include "report_samples.h"
#include "test_shell.h"

using namespace nordel::report;
using namespace nordel::document;
namespace fs = std::filesystem;

namespace {

// Exit code and captured output of one shell command.
struct Saida {
    int codigo;
    std::string texto;
};

// Runs cmd through the shell test helper and keeps its return code and output.
Saida rodar(const std::string& cmd) {
    auto r = nordel::shelltest::shell(cmd);
    return {r.rc, r.out};
}

// pdftotext -layout spreads words over columns: compare with runs of blanks
// reduced to one and no blanks around line breaks.
std::string compacto(const std::string& s) {
    std::string r;
    for (char c : s) {
        // A blank is dropped at the start, after another blank, or right after a line break; for
        // example "a   b \n  c" becomes "a b\nc".
        if (c == ' ' && (r.empty() || r.back() == ' ' || r.back() == '\n')) continue;
        // A line break first removes the single blank left before it, so no line ends with a
        // blank.
        if (c == '\n' && !r.empty() && r.back() == ' ') r.pop_back();
        r += c;
    }
    return r;
}
// Compacts s the same way before searching, so expected texts may keep the spacing they have on
// the page; returns npos when s is absent.
size_t pos(const std::string& t, const std::string& s) { return t.find(compacto(s)); }

// Fixture: each test gets a fresh folder under /tmp, removed afterwards, and the path of
// nordel-tool taken from NORDEL_TEST_BIN, which must be set.
class DAMDFePdf : public ::testing::Test {
protected:
    void SetUp() override {
        char modelo[] = "/tmp/nordel-damdfe-XXXXXX";
        // mkdtemp replaces the X's in place, so afterwards modelo holds the name of the created
        // folder.
        ASSERT_NE(mkdtemp(modelo), nullptr);
        dir = modelo;
        const char* bin = std::getenv("NORDEL_TEST_BIN");
        ASSERT_NE(bin, nullptr);
        tool = std::string(bin) + "/nordel-tool";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes texto byte for byte into the test folder and returns the full path.
    std::string salvar(const std::string& nome, const std::string& texto) {
        std::string f = dir + "/" + nome;
        std::ofstream(f, std::ios::binary) << texto;
        return f;
    }
    // Runs the tool and returns the PDF's text; the tool must succeed.
    std::string gerar(const std::string& xml, const std::string& extra, const std::string& pdf) {
        // Paths are wrapped in single quotes for the shell; extra is passed unquoted so it can
        // hold several options.
        Saida s = rodar("'" + tool + "' damdfe '" + xml + "' " + extra + " --pdf '" + pdf + "'");
        EXPECT_EQ(s.codigo, 0) << s.texto;
        EXPECT_TRUE(fs::exists(pdf)) << s.texto;
        // The text comes from pdftotext in layout mode and is compacted, so comparisons do not
        // depend on column spacing.
        return compacto(rodar("pdftotext -layout '" + pdf + "' -").texto);
    }
    // pdfinfo pads its labels into a column; compacting reduces that padding to one blank on both
    // sides of a comparison.
    std::string info(const std::string& pdf) { return compacto(rodar("pdfinfo '" + pdf + "'").texto); }
    std::string simbolos(const std::string& pdf) {
        // Only page 1 is rendered, at 300 dpi, to a PNG whose name pdftoppm derives from the pag
        // prefix.
        rodar("pdftoppm -r 300 -png -f 1 -l 1 '" + pdf + "' '" + dir + "/pag'");
        std::string png;
        // The folder holds no other PNG, so the one found is the page just rendered; it is removed
        // afterwards so the next call finds only its own.
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".png") png = e.path().string();
        // zbarimg -q prints one "TYPE:data" line for each symbol it finds.
        std::string r = rodar("zbarimg -q '" + png + "'").texto;
        fs::remove(png);
        return r;
    }
    std::string dir, tool;
};



// For each modal, the key, emitter, number, protocol, weight, title and modal-specific texts must
// appear. Documents must print in municipality order, each with its type on the same line. The PDF
// properties and both symbols must match the manifest.
TEST_F(DAMDFePdf, PortraitOfEachModal) {
    struct Caso {
        TModalMDFe modal;
        const char* nome;
        const char* titulo;
        std::vector<std::string> marcas;  // modal block texts
    } casos[] = {
        {TModalMDFe::moRodoviario, "rodo", "Modal Rodoviário de Carga", {"ABC-1D23 / SP", "XYZ-9876 / PR", "529.982.247-25", "22.333.444/0001-55"}},
        {TModalMDFe::moAereo, "aereo", "Modal Aéreo de Carga", {"Aeronave", "ABCD", "15/03/2025", "GRU", "CWB"}},
        {TModalMDFe::moAquaviario, "aquav", "Modal Aquaviário de Carga", {"EMB123 - Navio", "Terminal Santos", "QDT. MDF-E", "CONT0001"}},
        {TModalMDFe::moFerroviario, "ferrov", "Modal Ferroviário de Carga", {"TRM1", "14/03/2025 22:00:00", "ABC", "1001", "62,5"}},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TMDFe m = amostras::Manifesto(c.modal);
        // The XML written here is the tool's input; writing it also sets the Id that the key below
        // is taken from.
        const std::string xml = salvar(std::string(c.nome) + ".xml", amostras::XML(m));
        const std::string pdf = dir + "/" + c.nome + ".pdf";
        const std::string t = gerar(xml, "", pdf);
        const std::string chave = Digitos(m.infMDFe.Id);
        EXPECT_NE(pos(t, FormatarChave(chave)), std::string::npos) << t;
        EXPECT_NE(pos(t, "CNPJ: 11.222.333/0001-81"), std::string::npos);
        EXPECT_NE(pos(t, "000.000.123"), std::string::npos);
        EXPECT_NE(pos(t, "935250000012345   14/03/2025 09:31:02"), std::string::npos) << t;
        EXPECT_NE(pos(t, "12.500,00"), std::string::npos);  // 12.5 t in kg
        EXPECT_NE(pos(t, c.titulo), std::string::npos);
        for (auto& marca : c.marcas) EXPECT_NE(pos(t, marca), std::string::npos) << marca << "\n" << t;
        // infCpl split into lines at ";"
        EXPECT_NE(pos(t, "Ligar antes\n\nFim"), std::string::npos) << t;
        // documents in municipality order, two per line
        std::vector<std::string> chaves;
        for (auto& mun : m.infDoc.infMunDescarga) {
            // Expected order within each municipality: CTe, then NFe, then MDF-e; paper CT and NF
            // documents are not checked here.
            for (auto& d : mun.infCTe) chaves.push_back("CTe          " + FormatarChave(d.chCTe));
            for (auto& d : mun.infNFe) chaves.push_back("NFe          " + FormatarChave(d.chNFe));
            for (auto& d : mun.infMDFeTransp) chaves.push_back("MDF-e        " + FormatarChave(d.chMDFe));
        }
        size_t ultimo = 0;
        for (size_t i = 0; i < chaves.size(); ++i) {
            // Only the key part after the double blank is searched, and each key must come after
            // the previous one.
            size_t p = pos(t, chaves[i].substr(chaves[i].find("  ") + 2));
            ASSERT_NE(p, std::string::npos) << chaves[i];
            EXPECT_GT(p, ultimo) << chaves[i];
            ultimo = p;
            // the tipo sits right before the key
            const std::string tipo = chaves[i].substr(0, chaves[i].find(' '));
            // The nearest type word before the key must be on the same line, with no line break
            // between them.
            const size_t tp = t.rfind(tipo + " ", p);
            ASSERT_NE(tp, std::string::npos) << tipo;
            EXPECT_EQ(t.substr(tp, p - tp).find('\n'), std::string::npos) << tipo;
        }
        const std::string i = info(pdf);
        // Title, subject and keywords all carry the same text, and the DAMDFE fits on one page.
        EXPECT_NE(pos(i, "Title:           Manifesto de Documento Eletrônico\n"), std::string::npos) << i;
        EXPECT_NE(pos(i, "Subject:         Manifesto de Documento Eletrônico\n"), std::string::npos);
        EXPECT_NE(pos(i, "Keywords:        Manifesto de Documento Eletrônico\n"), std::string::npos);
        EXPECT_NE(pos(i, "Pages:           1\n"), std::string::npos);
        const std::string z = simbolos(pdf);
        // The QR code must carry the manifest's qrCodMDFe text, and the CODE-128 barcode the key.
        EXPECT_NE(pos(z, "QR-Code:" + m.infMDFeSupl.qrCodMDFe + "\n"), std::string::npos) << z;
        EXPECT_NE(pos(z, "CODE-128:" + chave + "\n"), std::string::npos) << z;
        EXPECT_FALSE(fs::exists(pdf + ".tmp" + std::to_string(getpid())));
    }
}

// Contingency, unauthorised and cancelled manifests each show their own protocol text or banner
// and lack the others. A final case checks the rows of transport and cargo units.
TEST_F(DAMDFePdf, ProtocolTextsAndBanners) {
    struct Caso {
        const char* nome;
        TTipoEmissao tpEmis;
        const char* nProt;
        int cStat;
        TTipoAmbiente amb;
        std::vector<std::string> presentes, ausentes;
    } casos[] = {
        {"contingencia", TTipoEmissao::teContingencia, "", 0, TTipoAmbiente::taProducao,
         {"Impressão em contingência. Obrigatória a autorização em 168 horas após esta impressão", "(14/03/2025 09:30:15)",
          "Informações da Composição da Carga", "Identificação de Unidade de Transporte", "TRA0001", "CARGA01", "CARGA02",
          "REB0002"},
         {"MDF-E CANCELADO", "Relação dos Documentos Fiscais"}},
        {"sem_autorizacao", TTipoEmissao::teNormal, "", 0, TTipoAmbiente::taProducao,
         {"MDFe sem Autorização de Uso da SEFAZ", "Relação dos Documentos Fiscais"}, {"TRA0001"}},
        {"cancelado", TTipoEmissao::teNormal, "935250000012345", 101, TTipoAmbiente::taHomologacao,
         {"MDF-E CANCELADO", "HOMOLOGAÇÃO", "SEM VALOR FISCAL"}, {"MDF-E PREVISÃO"}},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
        m.Ide.tpEmis = c.tpEmis;
        m.Ide.tpAmb = c.amb;
        m.procMDFe.nProt = c.nProt;
        m.procMDFe.cStat = c.cStat;
        const std::string xml = salvar(std::string(c.nome) + ".xml", amostras::XML(m));
        const std::string t = gerar(xml, "", dir + "/" + c.nome + ".pdf");
        // Every text in presentes must be found and none in ausentes; in contingency, the unit
        // composition block appears instead of the list of fiscal documents.
        for (auto& p : c.presentes) EXPECT_NE(pos(t, p), std::string::npos) << p << "\n" << t;
        for (auto& a : c.ausentes) EXPECT_EQ(pos(t, a), std::string::npos) << a;
    }
    // the three-row case: first transport with its first cargo unit, then the second cargo unit alone, then the second transport
    TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
    m.Ide.tpEmis = TTipoEmissao::teContingencia;
    m.procMDFe.nProt = "";
    const std::string t = gerar(salvar("tres.xml", amostras::XML(m)), "", dir + "/tres.pdf");
    // a, b and c are the first positions of the first transport unit, the second cargo unit and
    // the second transport unit.
    size_t a = pos(t, "TRA0001"), b = pos(t, "CARGA02"), c = pos(t, "REB0002");
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, pos(t, "CARGA01"));
    // The first cargo unit shares the line of the first transport unit.
    EXPECT_EQ(t.substr(a, t.find('\n', a) - a).find("CARGA01") != std::string::npos, true);
    // Each later unit starts after the previous line ends, which gives three separate rows.
    EXPECT_LT(t.find('\n', a), b);
    EXPECT_LT(t.find('\n', b), c);
}

// Layouts 2, 3 and alt, and the event report in both layouts, each print their own texts, set
// their own PDF title and carry the key as a barcode.
TEST_F(DAMDFePdf, OtherLayoutsAndEvents) {
    TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
    const std::string xml = salvar("m.xml", amostras::XML(m));
    const std::string chave = Digitos(m.infMDFe.Id);
    // The event file is written while the cases are built, so the last case can name it by path
    // before any case runs.
    struct Caso {
        std::string args;
        std::vector<std::string> presentes;
        std::string titulo;
    } casos[] = {
        {"--layout 2", {"DATA E HORA DE EMISSÃO", "UF DESCAR.", "PROTOCOLO DE AUTORIZAÇÃO DE USO", "VALE PEDÁGIO", "ABC-1D23"},
         "Manifesto de Documento Eletrônico"},
        {"--layout 3", {"DATA E HORA DA EMISSÃO", "CNPJ:11.222.333/0001-81", "QDT. CTRC", "CIOT"}, "Manifesto de Documento Eletrônico"},
        {"--layout alt",
         {"MODAL RODOVIÁRIO DE CARGA", "PESO TOTAL (Ton)", "12,5000", "Município de Descarregamento: Curitiba",
          "CT-e          " + FormatarChave(m.infDoc.infMunDescarga[0].infCTe[0].chCTe), "Responsável pelo Seguro - EMITENTE"},
         "DAMDFe - MDFe nº 000.000.123"},
        {"--evento '" + salvar("ev.xml", amostras::EventoEncerramentoXML(m, true)) + "'",
         {"ENCERRAMENTO", "CONSULTE A AUTENCIDADE DO ENCERRAMENTO NO SITE DA SEFAZ AUTORIZADORA", "HOMOLOGAÇÃO - SEM VALOR FISCAL",
          "135 - Evento registrado e vinculado a MDF-e", "935250000099999", FormatarChave(chave)},
         "Manifesto de Documento Eletrônico - Evento"},
        {"--layout alt --evento '" + dir + "/ev.xml'",
         {"Não possui valor fiscal, simples representação do Encerramento indicado abaixo.",
          "Protocolo do MDFe Encerrado: 935250000012345", "Código do Município        : 4106902"},
         "DAMDFe EVENTO - MDFe " + chave},
    };
    // n numbers the output files so each case writes its own PDF.
    int n = 0;
    for (auto& c : casos) {
        SCOPED_TRACE(c.args);
        const std::string pdf = dir + "/l" + std::to_string(n++) + ".pdf";
        const std::string t = gerar(xml, c.args, pdf);
        for (auto& p : c.presentes) EXPECT_NE(pos(t, p), std::string::npos) << p << "\n" << t;
        EXPECT_NE(pos(info(pdf), "Title:           " + c.titulo + "\n"), std::string::npos) << info(pdf);
        EXPECT_NE(pos(simbolos(pdf), "CODE-128:" + chave), std::string::npos);
    }
}

// The vessel's MMSI sits beside its code and name wherever the layouts print
// the vessel, and only when the manifest has one.
TEST_F(DAMDFePdf, MMSIBesideTheVessel) {
    // The Autorizado_Encerrado template is written to a file so that one case can pass it with
    // --modelo.
    const std::string encerrado = salvar("Autorizado_Encerrado.fr3", ModeloAutorizadoEncerrado());
    struct Caso {
        const char* nome;
        std::string args;
        const char* mmsi;
        std::vector<std::string> presentes, ausentes;
    } casos[] = {
        {"retrato", "", "710000123", {"EMB123 - Navio Esperanca MMSI: 710000123"}, {}},
        {"retrato sem MMSI", "", "", {"EMB123 - Navio Esperanca\n"}, {"MMSI"}},
        {"autorizado e encerrado", "--modelo '" + encerrado + "'", "710000123",
         {"EMB123 - Navio Esperanca MMSI: 710000123"}, {}},
        {"alternativo", "--layout alt", "710000123",
         {"Código da Embarcação Nome da Embarcação MMSI\n", "EMB123 Navio Esperanca 710000123\n"}, {}},
        {"alternativo sem MMSI", "--layout alt", "", {"EMB123 Navio Esperanca\n"}, {}},
    };
    int n = 0;
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TMDFe m = amostras::Manifesto(TModalMDFe::moAquaviario);
        // With an empty MMSI, the portrait prints no MMSI label at all and the alternative layout
        // prints the vessel line without a value.
        m.aquav.MMSI = c.mmsi;
        // n is advanced only in the PDF name, so the XML and PDF of one case share a number.
        const std::string xml = salvar("aquav" + std::to_string(n) + ".xml", amostras::XML(m));
        const std::string t = gerar(xml, c.args, dir + "/aquav" + std::to_string(n++) + ".pdf");
        for (auto& p : c.presentes) EXPECT_NE(pos(t, p), std::string::npos) << p << "\n" << t;
        for (auto& a : c.ausentes) EXPECT_EQ(pos(t, a), std::string::npos) << a << "\n" << t;
    }
}

// The payment groups reach the templates from the manifest's XML: a template
// lists each group with its own components and instalments.
TEST_F(DAMDFePdf, PaymentGroupsForTemplates) {
    TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
    amostras::Pagamentos(m);
    const std::string xml = salvar("pag.xml", amostras::XML(m));
    // The template repeats a group band for each Pagamento row, with the component and instalment
    // bands whose condition matches that row's nPag. After '|' comes a display mask or a pre=
    // prefix, printed only when the field is non-empty.
    const std::string modelo = salvar("pag.fr3", R"T(<report><body><group dataset="Pagamento">
      <band height="5"><text w="190" text="PAG [Pagamento.nPag] [Pagamento.CNPJCPF] [Pagamento.vContrato|#,##0.00] [Pagamento.indPagStr][Pagamento.vAdiant|#,##0.00|pre= adiantamento ][Pagamento.indAntecipaAdiant|pre= antecipa ][Pagamento.tpAntecip|pre= tpAntecip ] [Pagamento.PIX][Pagamento.codBanco|pre=banco ][Pagamento.codAgencia|pre= agência ]"/></band>
      <band height="5" dataset="PagamentoComp" condition="[PagamentoComp.nPag] = [Pagamento.nPag]"><text w="190" text="COMP [PagamentoComp.tpComp] [PagamentoComp.xTpComp] [PagamentoComp.vComp|#,##0.00][PagamentoComp.xComp|pre= ]"/></band>
      <band height="5" dataset="PagamentoPrazo" condition="[PagamentoPrazo.nPag] = [Pagamento.nPag]"><text w="190" text="PARC [PagamentoPrazo.nParcela] [PagamentoPrazo.dVenc|dd/mm/yyyy] [PagamentoPrazo.vParcela|#,##0.00]"/></band>
    </group></body></report>)T");
    const std::string t = gerar(xml, "--modelo '" + modelo + "'", dir + "/pag.pdf");
    // each line after the one before it (pdftotext puts blank lines between the bands)
    const char* linhas[] = {
        "PAG 1 44.555.666/0001-99 1.620,50 Pagamento à vista pix@exemplo.com.br\n",
        "COMP 04 Frete 1.500,00\n",
        "COMP 01 Vale Pedágio 120,50\n",
        "PAG 2 529.982.247-25 800,00 Pagamento a prazo adiantamento 300,00 antecipa 1 tpAntecip 2 banco 001 agência 1234\n",
        "COMP 99 Outros 800,00 Carga e descarga\n",
        "PARC 001 10/04/2025 250,00\n",
        "PARC 002 10/05/2025 250,00\n",
    };
    // Each line is searched from just after the previous match, so the order of the bands is
    // checked too.
    size_t depois = 0;
    for (const char* l : linhas) {
        const size_t p = t.find(l, depois);
        ASSERT_NE(p, std::string::npos) << l << "\n" << t;
        depois = p + 1;
    }
}

// The homologation watermark of the landscape DAMDFE and of the event
// report, located by its words' boxes (pdftotext -bbox): inside the page,
// 10 mm or more from every edge, and on the event report clear of every
// other word (the header boxes' texts). The big words are the watermark's.
TEST_F(DAMDFePdf, MarcaDeHomologacaoDentroDaPaginaELongeDoCabecalho) {
    TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
    m.Ide.tpAmb = TTipoAmbiente::taHomologacao;
    const std::string xml = salvar("m.xml", amostras::XML(m));
    const std::string evento = salvar("ev.xml", amostras::EventoEncerramentoXML(m, true));
    struct Caixa {
        double x0, y0, x1, y1;
        std::string palavra;
    };
    struct Caso {
        std::string args, nome;
        bool longeDoTexto;
    } casos[] = {{"--layout 2", "paisagem", false}, {"--evento '" + evento + "'", "evento", true}};
    // 10 mm in PDF points: 10 / 25.4 * 72, about 28.35.
    const double mm10 = 10 / 25.4 * 72;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string pdf = dir + "/" + c.nome + ".pdf";
        gerar(xml, c.args, pdf);
        const std::string html = rodar("pdftotext -bbox '" + pdf + "' -").texto;
        std::smatch pg;
        // The page size in points comes from the first page element of the bbox output.
        ASSERT_TRUE(std::regex_search(html, pg, std::regex("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\"")));
        const double largura = std::stod(pg[1]), altura = std::stod(pg[2]);
        std::vector<Caixa> marca, outras;
        const std::regex w("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
        for (auto i = std::sregex_iterator(html.begin(), html.end(), w); i != std::sregex_iterator(); ++i) {
            // Words whose box exceeds 20 points in both width and height count as watermark; the
            // rest count as ordinary text.
            Caixa b{std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3]), std::stod((*i)[4]), (*i)[5]};
            (std::min(b.x1 - b.x0, b.y1 - b.y0) > 20 ? marca : outras).push_back(b);
        }
        std::string palavras;
        for (const auto& b : marca) palavras += b.palavra + " ";
        // The watermark words, joined with blanks, must contain both phrases.
        EXPECT_NE(palavras.find("HOMOLOGAÇÃO"), std::string::npos) << palavras;
        EXPECT_NE(palavras.find("SEM VALOR FISCAL"), std::string::npos) << palavras;
        // Rendered and kept for a look: build/tests/capturas/<layout>-marca-1.png.
        const std::string capturas = std::string(std::getenv("NORDEL_TEST_BIN")) + "/../tests/capturas";
        fs::create_directories(capturas);
        rodar("pdftoppm -r 60 -png -f 1 -l 1 '" + pdf + "' '" + capturas + "/" + c.nome + "-marca'");
        for (const auto& b : marca) {
            EXPECT_GE(b.x0, mm10) << b.palavra;
            EXPECT_GE(b.y0, mm10) << b.palavra;
            EXPECT_LE(b.x1, largura - mm10) << b.palavra;
            EXPECT_LE(b.y1, altura - mm10) << b.palavra;
            // Only the event report must keep the watermark clear of other words; the landscape
            // layout checks the margins alone.
            if (!c.longeDoTexto) continue;
            for (const auto& o : outras) {
                // Two boxes overlap when, on both axes, each one starts before the other ends.
                const bool cruza = b.x0 < o.x1 && o.x0 < b.x1 && b.y0 < o.y1 && o.y0 < b.y1;
                EXPECT_FALSE(cruza) << b.palavra << " sobre " << o.palavra;
            }
        }
    }
}

// A missing file and a file that is not a manifest both exit with 1, name the file in the message
// and leave no PDF.
TEST_F(DAMDFePdf, BadInputNamesTheFileAndWritesNothing) {
    const std::string pdf = dir + "/x.pdf";
    Saida s = rodar("'" + tool + "' damdfe '" + dir + "/falta.xml' --pdf '" + pdf + "'");
    EXPECT_EQ(s.codigo, 1);
    EXPECT_NE(pos(s.texto, dir + "/falta.xml"), std::string::npos) << s.texto;
    const std::string lixo = salvar("lixo.xml", "<nada/>");
    s = rodar("'" + tool + "' damdfe '" + lixo + "' --pdf '" + pdf + "'");
    EXPECT_EQ(s.codigo, 1);
    EXPECT_NE(pos(s.texto, lixo), std::string::npos) << s.texto;
    EXPECT_FALSE(fs::exists(pdf));
}

// "Consulte em" comes from the address table: the compiled one, or the
// services file the installation names (IniServicos).
TEST_F(DAMDFePdf, ConsultaDaTabelaDeEnderecos) {
    TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
    const std::string xml = salvar("m.xml", amostras::XML(m));
    // Both SP sections point through Usar to one shared section that holds the QR and query
    // addresses.
    const std::string ini = salvar("servicos.ini",
                                   "[MDFe_SP_P]\nUsar=MDFe_TESTE\n[MDFe_SP_H]\nUsar=MDFe_TESTE\n[MDFe_TESTE]\n"
                                   "URL-QRCode=https://qrcode.exemplo.test/mdfe/qrCode\n"
                                   "URL-ConsultaMDFe=https://consulta.exemplo.test/MDFe/consulta\n");
    struct Caso {
        std::string env, esperado, ausente;
    } casos[] = {
        {"NORDEL_INISERVICOS='" + dir + "/nao-existe.ini'", "https://dfe-portal.svrs.rs.gov.br/MDFe/consulta",
         "consulta.exemplo.test"},
        {"NORDEL_INISERVICOS='" + ini + "'", "https://consulta.exemplo.test/MDFe/consulta", "dfe-portal.svrs.rs.gov.br/MDFe"},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.env);
        const std::string pdf = dir + "/c" + std::to_string(n++) + ".pdf";
        // The environment assignment prefixes the command, so it applies to this tool run only; a
        // services file that does not exist falls back to the compiled table.
        Saida s = rodar(c.env + " '" + tool + "' damdfe '" + xml + "' --pdf '" + pdf + "'");
        ASSERT_EQ(s.codigo, 0) << s.texto;
        const std::string t = compacto(rodar("pdftotext -layout '" + pdf + "' -").texto);
        // The printed query address must come from the table in effect, and the other table's
        // address must be absent.
        EXPECT_NE(pos(t, c.esperado), std::string::npos) << t;
        EXPECT_EQ(pos(t, c.ausente), std::string::npos) << t;
    }
}

// The alternative layout of a 150-document manifest: every page has the
// header, the key and "n/m" in FOLHA; the authorisation, road and observation
// blocks are on the first page only; every document is printed once.
TEST_F(DAMDFePdf, AlternativoEmVariasFolhas) {
    // 150 CTe keys replace the municipality's own, so the alternative layout runs over several
    // sheets.
    TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
    auto& mun = m.infDoc.infMunDescarga[0];
    mun.infCTe.clear();
    std::vector<std::string> chaves;
    for (int i = 0; i < 150; ++i) {
        char k[64];
        // The format gives 44 characters: 25 fixed, nine digits of the counter, a 1, eight digits
        // of the counter and a 0, so all 150 keys differ.
        std::snprintf(k, sizeof k, "3525031122233300018157001%09d1%08d0", 1000 + i, 1000 + i);
        TinfCTeCollectionItem n;
        n.chCTe = k;
        mun.infCTe.push_back(n);
        chaves.push_back(FormatarChave(k));
    }
    m.tot.qCTe = 151;
    m.infAdic.infCpl = "PRIMEIRA LINHA DA OBSERVACAO;SEGUNDA LINHA";
    const std::string xml = salvar("grande.xml", amostras::XML(m));
    const std::string pdf = dir + "/grande.pdf";
    gerar(xml, "--layout alt", pdf);
    const std::string i = info(pdf);
    const size_t pp = i.find("Pages: ");
    ASSERT_NE(pp, std::string::npos) << i;
    // The page count is the number that follows "Pages: " in the compacted pdfinfo output.
    const int paginas = std::atoi(i.c_str() + pp + 7);
    ASSERT_GE(paginas, 2) << i;
    const std::string chave = FormatarChave(Digitos(m.infMDFe.Id));
    size_t impressas = 0;
    for (int p = 1; p <= paginas; ++p) {
        SCOPED_TRACE("folha " + std::to_string(p));
        const std::string t = compacto(
            rodar("pdftotext -layout -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + pdf + "' -").texto);
        // The header texts, the key and the "page/total" sheet number must be on every sheet.
        for (const std::string& s : {std::string("DAMDFE"), std::string("FOLHA"),
                                     std::to_string(p) + "/" + std::to_string(paginas), chave,
                                     std::string("Transportes Exemplo Ltda"), std::string("UF Carrega")})
            EXPECT_NE(pos(t, s), std::string::npos) << s << "\n" << t;
        const bool primeira = p == 1;
        for (const char* s : {"MODAL RODOVIÁRIO DE CARGA", "Protocolo de autorização de uso", "Vale Pedágio",
                              "Observação", "PRIMEIRA LINHA DA OBSERVACAO\nSEGUNDA LINHA", "DATA E HORA DA IMPRESSÃO"})
            EXPECT_EQ(pos(t, s) != std::string::npos, primeira) << s << "\n" << t;
        // A key counts once for each sheet it appears on; the total must equal the number of keys
        // generated.
        for (const auto& k : chaves)
            if (t.find(k) != std::string::npos) ++impressas;
    }
    EXPECT_EQ(impressas, chaves.size());
}

// Files that are not a manifest, or whose Id is not a key, say so and write nothing.
TEST_F(DAMDFePdf, ArquivoSemMDFeOuComIdMalformado) {
    TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
    const std::string bom = amostras::XML(m);
    const std::string id = m.infMDFe.Id;
    // Replaces the first occurrence of de in a copy of t; returns t unchanged when de is absent.
    auto trocar = [](std::string t, const std::string& de, const std::string& para) {
        size_t p = t.find(de);
        return p == std::string::npos ? t : t.replace(p, de.size(), para);
    };
    struct Caso {
        const char* nome;
        std::string texto, mensagem;
    } casos[] = {
        {"lista de não encerrados",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<retConsMDFeNaoEnc xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">\n"
         "  <tpAmb>1</tpAmb>\n  <verAplic>SVRS202503</verAplic>\n  <cStat>111</cStat>\n"
         "  <xMotivo>Consulta MDF-e nao encerrados localizou MDF-e nessa situacao</xMotivo>\n  <cUF>35</cUF>\n"
         "  <infMDFe>\n    <chMDFe>" + Digitos(id) + "</chMDFe>\n    <nProt>935250000012345</nProt>\n  </infMDFe>\n"
         "</retConsMDFeNaoEnc>\n",
         "O arquivo não contém um MDF-e: "},
        {"Id sem a chave", trocar(bom, "Id=\"" + id + "\"", "Id=\"MDFe\""),
         "Atributo Id de infMDFe malformado: \"MDFe\""},
        {"Id com chave curta", trocar(bom, "Id=\"" + id + "\"", "Id=\"MDFe3525031122\""),
         "Atributo Id de infMDFe malformado: \"MDFe3525031122\""},
    };
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string xml = salvar("x" + std::to_string(n) + ".xml", c.texto);
        const std::string pdf = dir + "/x" + std::to_string(n++) + ".pdf";
        Saida s = rodar("'" + tool + "' damdfe '" + xml + "' --pdf '" + pdf + "'");
        EXPECT_EQ(s.codigo, 1) << s.texto;
        // The message must state the specific problem and name the input file.
        EXPECT_NE(s.texto.find(c.mensagem), std::string::npos) << s.texto;
        EXPECT_NE(s.texto.find(xml), std::string::npos) << s.texto;
        // The generic missing-attribute message must not appear in place of these specific ones.
        EXPECT_EQ(s.texto.find("Não encontrei o atributo: Id"), std::string::npos) << s.texto;
        EXPECT_FALSE(fs::exists(pdf));
    }
}

// An event without SEFAZ's answer has an empty status (no "0 -"), in both
// layouts; an event of another manifest is refused.
TEST_F(DAMDFePdf, EventoSemRespostaEEventoDeOutroManifesto) {
    TMDFe m = amostras::Manifesto(TModalMDFe::moRodoviario);
    const std::string xml = salvar("m.xml", amostras::XML(m));
    std::string ev = amostras::EventoEncerramentoXML(m, true);
    const size_t a = ev.find("<retEventoMDFe"), b = ev.find("</retEventoMDFe>");
    ASSERT_NE(a, std::string::npos);
    std::string semResposta = ev;
    // b + 16 moves past "</retEventoMDFe>", which is 16 characters long, so the whole answer
    // element is cut out.
    semResposta.erase(a, b + 16 - a);
    const std::string evSem = salvar("ev-sem.xml", semResposta);
    for (const char* layout : {"", "--layout alt "}) {
        SCOPED_TRACE(layout);
        // The PDF name uses the option's length, so the two layouts write separate files.
        const std::string t = gerar(xml, std::string(layout) + "--evento '" + evSem + "'",
                                    dir + "/ev" + std::to_string(std::strlen(layout)) + ".pdf");
        EXPECT_NE(pos(t, "STATUS"), std::string::npos) << t;
        // With no answer, no "0 -" status is printed.
        EXPECT_EQ(t.find("0 -"), std::string::npos) << t;
    }
    // With the answer the status is there.
    const std::string t = gerar(xml, "--evento '" + salvar("ev.xml", ev) + "'", dir + "/ev-com.pdf");
    EXPECT_NE(pos(t, "135 - Evento registrado e vinculado a MDF-e"), std::string::npos) << t;

    const std::string k = m.procMDFe.chMDFe;
    std::string outra = k;
    // Changing the character at index 33 gives a different key of the same length.
    outra[33] = outra[33] == '9' ? '8' : '9';
    std::string evOutro = ev;
    // Every occurrence of the key in the event is replaced, so the event belongs wholly to the
    // other manifest.
    for (size_t p = evOutro.find(k); p != std::string::npos; p = evOutro.find(k, p + 1)) evOutro.replace(p, k.size(), outra);
    const std::string f = salvar("ev-outro.xml", evOutro);
    for (const char* layout : {"", "--layout alt "}) {
        SCOPED_TRACE(layout);
        const std::string pdf = dir + "/outro.pdf";
        Saida s = rodar("'" + tool + "' damdfe '" + xml + "' " + layout + "--evento '" + f + "' --pdf '" + pdf + "'");
        EXPECT_EQ(s.codigo, 1) << s.texto;
        // The refusal names the event file, both keys and the manifest file.
        EXPECT_NE(s.texto.find("O evento " + f + " é do MDF-e " + outra + ", não do MDF-e " + k + " de " + xml),
                  std::string::npos)
            << s.texto;
        EXPECT_FALSE(fs::exists(pdf));
    }
}

}  // namespace

#include "report/qt/qt_output.h"

namespace {

// In headless mode a preview must be refused with a message mentioning "sem tela". A PDF folder
// that cannot be created must fail with an exact message. A successful export must leave only the
// named PDF.
TEST_F(DAMDFePdf, HeadlessRefusesPreviewAndFailedExportsLeaveNothing) {
    // The variable stays set for the rest of the process, so later tests in this run see it too.
    setenv("NORDEL_HEADLESS", "1", 1);
    TDAMDFeFonte fonte;
    fonte.Manifestos.push_back(amostras::Manifesto(TModalMDFe::moAereo));
    // The XML writer is run so that the Id used in the file name is set.
    amostras::XML(fonte.Manifestos.front());
    TNordelMDFeDAMDFeRL rl;
    rl.NordelMDFe = &fonte;
    rl.Saida = &qt::SaidaPadrao();
    try {
        rl.ImprimirDAMDFe();
        ADD_FAILURE();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_NE(std::string(e.what()).find("sem tela"), std::string::npos) << e.what();
    }
    // a folder that cannot be created (a file stands in its way)
    salvar("arquivo", "x");
    rl.SetPathPDF(dir + "/arquivo/sub/");
    try {
        rl.ImprimirDAMDFePDF();
        ADD_FAILURE();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_EQ(std::string(e.what()), "Erro ao gerar PDF. Diretório: " + dir + "/arquivo/sub/ não pode ser criado");
    }
    // the alternative renderer names its file after the key and titles it with the number
    rl.SetPathPDF(dir + "/pdf/");
    // With a creatable folder the export succeeds and the folder is created as needed.
    rl.ImprimirDAMDFePDF();
    // The file name is the key followed by -mdfe.pdf.
    const std::string esperado = dir + "/pdf/" + Digitos(fonte.Manifestos.front().infMDFe.Id) + "-mdfe.pdf";
    EXPECT_EQ(rl.PArquivoPDF(), esperado);
    const std::string i = info(esperado);
    EXPECT_NE(pos(i, "Title: DAMDFe - MDFe nº 000.000.123\n"), std::string::npos) << i;
    // Keywords carry the formatted number, the emission date and the unformatted CNPJ.
    EXPECT_NE(pos(i, "Keywords: Número:000.000.123; Data de emissão: 14/03/2025; CNPJ: 11222333000181\n"), std::string::npos) << i;
    size_t arquivos = 0;
    // Only regular files are counted; a count of one means the export left no temporary file
    // beside the PDF.
    for (auto& e : fs::directory_iterator(dir + "/pdf")) arquivos += e.is_regular_file();
    EXPECT_EQ(arquivos, 1u);  // no temporary left behind
}

// The program's headless exports go through nordel-pdf: the same pages must
// come out as the in-process renderer draws them, and damaged input must
// leave no file.
class Captura : public IReportOutput {
public:
    // Captura keeps a copy of the page document given to ExportPdf and ignores preview and print,
    // so the test can serialize what the report produced.
    void Preview(const TReportDocument&, bool, const std::string&) override {}
    void Print(const TReportDocument&, bool, const std::string&) override {}
    void ExportPdf(const TReportDocument& d, const std::string&) override { doc = d; }
    TReportDocument doc;
};

TEST_F(DAMDFePdf, SeparateRendererDrawsTheSamePagesAndRefusesDamagedInput) {
    setenv("NORDEL_HEADLESS", "1", 1);
    TDAMDFeFonte fonte;
    fonte.Manifestos.push_back(amostras::Manifesto(TModalMDFe::moRodoviario));
    amostras::XML(fonte.Manifestos.front());
    Captura captura;
    TNordelMDFeDAMDFeRL rl;
    rl.NordelMDFe = &fonte;
    rl.Saida = &captura;
    rl.SetPathPDF(dir + "/x/");
    rl.ImprimirDAMDFePDF();
    ASSERT_FALSE(captura.doc.pages.empty());

    // The serialized form must read back and serialize again to the same bytes.
    const std::string bytes = SerializarDocumento(captura.doc);
    TReportDocument lido;
    ASSERT_TRUE(LerDocumentoSerializado(bytes, lido));
    EXPECT_EQ(SerializarDocumento(lido), bytes);
    // Cuts at 0 bytes, 10 bytes, a third, a half and one byte short must all be refused, as must a
    // stream with one extra trailing byte.
    for (size_t n : {size_t(0), size_t(10), bytes.size() / 3, bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(LerDocumentoSerializado(std::string_view(bytes).substr(0, n), lido)) << n;
    EXPECT_FALSE(LerDocumentoSerializado(bytes + "x", lido));

    const std::string dentro = dir + "/dentro.pdf", fora = dir + "/fora.pdf";
    // The same pages are drawn twice: once in process, and once by nordel-pdf reading the stream
    // on stdin.
    qt::SaidaPadrao().ExportPdf(captura.doc, dentro);
    const std::string renderizador = std::string(std::getenv("NORDEL_TEST_BIN")) + "/nordel-pdf";
    const std::string entrada = salvar("paginas.bin", bytes);
    Saida s = rodar("'" + renderizador + "' '" + fora + "' < '" + entrada + "'");
    ASSERT_EQ(s.codigo, 0) << s.texto;
    EXPECT_EQ(rodar("pdftotext -layout '" + dentro + "' -").texto, rodar("pdftotext -layout '" + fora + "' -").texto);
    // Both PDFs are rasterized in gray at 100 dpi, and page 1 of each must match byte for byte.
    rodar("pdftoppm -r 100 -gray '" + dentro + "' '" + dir + "/d'; pdftoppm -r 100 -gray '" + fora + "' '" + dir + "/f'");
    const std::string d = nordel::shelltest::readAll(dir + "/d-1.pgm"), f = nordel::shelltest::readAll(dir + "/f-1.pgm");
    EXPECT_FALSE(d.empty());
    EXPECT_TRUE(d == f) << "as páginas renderizadas diferem";

    const std::string quebrado = salvar("quebrado.bin", bytes.substr(0, bytes.size() / 2));
    const std::string naoGerado = dir + "/nao.pdf";
    // stderr is merged into the captured output so the error message can be checked.
    s = rodar("'" + renderizador + "' '" + naoGerado + "' < '" + quebrado + "' 2>&1");
    EXPECT_EQ(s.codigo, 1);
    EXPECT_NE(s.texto.find("danificado; PDF não gerado: " + naoGerado), std::string::npos) << s.texto;
    // Damaged input must leave no output file behind.
    EXPECT_FALSE(fs::exists(naoGerado));
}

}  // namespace
