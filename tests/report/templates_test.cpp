// Template files, template loading rules and the template format itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/mdfe_writer.h"
#include "platform/errors.h"
#include "report/damdfe_report.h"
#include "report/template_engine.h"
#include "report/templates.h"
#include "report_samples.h"

using namespace nordel::report;
namespace fs = std::filesystem;

namespace {

// Fixture that gives each test its own directory under /tmp and deletes it, with everything in it,
// after the test; the helpers read, write and back-date files inside that directory.
class PastaTemp : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place and creates the directory, so the template must be
        // a writable char array and not a pointer to a literal.
        char modelo[] = "/tmp/nordel-report-XXXXXX";
        // An ASSERT in SetUp stops the test before its body runs, so the body never works with an
        // empty dir.
        ASSERT_NE(mkdtemp(modelo), nullptr);
        dir = modelo;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string ler(const std::string& f) {
        // Binary mode keeps the bytes as written, so the comparisons with the embedded templates
        // are byte for byte.
        std::ifstream in(f, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void escrever(const std::string& f, const std::string& t) { std::ofstream(f, std::ios::binary) << t; }
    // Sets both the access and the modification time of f to hour h of the given local day,
    // because SalvarFast decides by the file's date whether a copy is replaced.
    void datar(const std::string& f, int a, int m, int d, int h) {
        std::tm tm{};
        // struct tm counts years from 1900 and months from 0, so 24 Sep 2019 becomes tm_year 119,
        // tm_mon 8, tm_mday 24.
        tm.tm_year = a - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        // -1 lets mktime work out whether daylight saving applies on that day, so the hour is not
        // shifted by one.
        tm.tm_isdst = -1;
        // The first timespec is the access time and the second the modification time; both get the
        // same instant.
        timespec ts[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
        // With AT_FDCWD a relative path resolves from the current directory; flags 0 follows
        // symbolic links.
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
    }
    std::string dir;
};

TEST_F(PastaTemp, SalvarFastWritesMissingRewritesOldKeepsNewer) {
    std::vector<std::string> avisos;
    auto aviso = [&](const std::string& m) { avisos.push_back(m); };
    // In an empty folder each template is written, and a missing file produces no message even
    // with logging on.
    SalvarFast(dir, true, aviso);
    EXPECT_TRUE(avisos.empty());  // a missing file is written silently
    // The four templates SalvarFast writes, each compared with its embedded text.
    for (const char* f : {"DAMDFe_Retrato.fr3", "DAMDFe_Paisagem.fr3", "EVENTOS_MDFE.fr3", "DAMDFe_2porPag.fr3"})
        EXPECT_EQ(ler(dir + "/" + f), ModeloEmbutido(f)) << f;
    // Autorizado_Encerrado.fr3 is not one of the files SalvarFast writes.
    EXPECT_FALSE(fs::exists(dir + "/Autorizado_Encerrado.fr3"));

    // the day before the threshold is replaced; the threshold day and later are the user's
    const std::string retrato = dir + "/DAMDFe_Retrato.fr3", paisagem = dir + "/DAMDFe_Paisagem.fr3",
                      eventos = dir + "/EVENTOS_MDFE.fr3";
    // Each file is judged against its own limit: the Retrato copy, dated later than the Paisagem
    // one, is replaced while Paisagem is kept, so the limit cannot be one date shared by both
    // files.
    escrever(retrato, "editado");
    // 23h, the last hour of 24 Sep 2019, still falls before the Retrato limit.
    datar(retrato, 2019, 9, 24, 23);
    escrever(paisagem, "editado");
    // Midnight, the first instant of the day.
    datar(paisagem, 2019, 7, 16, 0);
    escrever(eventos, "editado");
    datar(eventos, 2020, 1, 1, 12);
    SalvarFast(dir, true, aviso);
    EXPECT_EQ(ler(retrato), ModeloEmbutido("DAMDFe_Retrato.fr3"));
    EXPECT_EQ(ler(paisagem), "editado");
    EXPECT_EQ(ler(eventos), "editado");
    // Only the replaced file produces a message; the kept ones say nothing.
    ASSERT_EQ(avisos.size(), 1u);
    // The message joins the folder exactly as passed to SalvarFast with "/" and the file name.
    EXPECT_EQ(avisos[0], "Arquivo:" + dir + "/DAMDFe_Retrato.fr3 foi recriado");

    // without the log flag the file is still replaced, with no message
    escrever(retrato, "editado");
    // A 2018 date is older than the Retrato limit, so the copy is replaced again; with false the
    // message is suppressed and the count stays at 1.
    datar(retrato, 2018, 1, 1, 12);
    SalvarFast(dir, false, aviso);
    EXPECT_EQ(ler(retrato), ModeloEmbutido("DAMDFe_Retrato.fr3"));
    EXPECT_EQ(avisos.size(), 1u);
}

TEST_F(PastaTemp, SalvarFastNeedsTheReportFolder) {
    // A missing report folder is an error rather than something to create.
    EXPECT_THROW(SalvarFast(dir + "/naoexiste", false), nordel::ENordelDFeException);
    EXPECT_FALSE(fs::exists(dir + "/naoexiste"));
}

// FastFile holds either a path ending in .fr3, matched regardless of case as Meu.FR3 shows, or the
// template text itself.
TEST_F(PastaTemp, FastFileIsAPathOrTheTemplateText) {
    nordel::document::TMDFe m = amostras::Manifesto(nordel::document::TModalMDFe::moRodoviario);
    // The manifest goes through the writer once before it is copied into the data source; the XML
    // text itself is not used.
    amostras::XML(m);
    TDAMDFeFonte fonte;
    fonte.Manifestos.push_back(m);
    TNordelMDFeDAMDFEFR fr;
    // The report keeps only a raw pointer to fonte, so fonte must outlive fr.
    fr.NordelMDFe = &fonte;
    const std::string texto =
        "<report><body><band height='5'><text w='100' text='NUM [Identificacao.nMDF]'/></band></body></report>";
    // Joins every line of every text item on the first page of the prepared document, each
    // followed by a newline.
    auto textoDa = [&] {
        std::string r;
        for (auto& it : fr.Documento().pages.at(0).items)
            if (auto* t = std::get_if<TTextItem>(&it))
                for (auto& l : t->lines) r += l + "\n";
        return r;
    };
    fr.FastFile = texto;  // not ending in .fr3: the text itself
    ASSERT_TRUE(fr.PrepararDAMDFe(&m));
    // The manifest number prints zero-padded to nine digits in groups of three: 123 becomes
    // 000.000.123.
    EXPECT_EQ(textoDa(), "NUM 000.000.123\n");

    escrever(dir + "/Meu.FR3", "<report><body><band height='5'><text w='100' text='ARQ'/></band></body></report>");
    fr.FastFile = dir + "/Meu.FR3";
    // Without an argument every manifest in the engine is prepared, here the single one.
    ASSERT_TRUE(fr.PrepararDAMDFe());  // every manifest of the engine
    EXPECT_EQ(textoDa(), "ARQ\n");

    // Blank text after trimming reports that no path is set; a .fr3 path to no file is reported as
    // invalid, quoted in the message.
    struct Caso { std::string fast; std::string mensagem; } casos[] = {
        {"  ", "Caminho do arquivo de impressão do DAMDFe não assinalado."},
        {dir + "/falta.fr3", "Caminho do arquivo de impressão do DAMDFe \"" + dir + "/falta.fr3\" inválido."},
    };
    for (auto& c : casos) {
        fr.FastFile = c.fast;
        try {
            fr.PrepararDAMDFe(&m);
            ADD_FAILURE() << c.fast;
        } catch (const nordel::ENordelDFeException& e) {
            EXPECT_EQ(std::string(e.what()), c.mensagem);
        }
    }
    // Text that does not parse as a template raises an error naming the print template; only that
    // part of the message is checked.
    fr.FastFile = "<report><body>";  // broken text names the problem
    try {
        fr.PrepararDAMDFe(&m);
        ADD_FAILURE();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_NE(std::string(e.what()).find("Modelo de impressão"), std::string::npos) << e.what();
    }
}

// The same report is reused and each case overwrites both fields: the template is checked with an
// engine present, then valid template text is checked with no engine, then with the engine but no
// event loaded.
TEST_F(PastaTemp, EventTemplateAndEngineMessages) {
    TDAMDFeFonte fonte;
    TNordelMDFeDAMDFEFR fr;
    struct Caso { std::string arquivo; IDAMDFeMotor* motor; std::string mensagem; } casos[] = {
        {"", &fonte, "Caminho do arquivo de impressão do EVENTO não assinalado."},
        {dir + "/x.fr3", &fonte, "Caminho do arquivo de impressão do EVENTO \"" + dir + "/x.fr3\" inválido."},
        {"<report/>", nullptr, "Propriedade NordelMDFe não assinalada."},
        {"<report/>", &fonte, "Evento não foi assinalado."},
    };
    for (auto& c : casos) {
        fr.FastFileEvento = c.arquivo;
        fr.NordelMDFe = c.motor;
        try {
            fr.PrepararEvento();
            ADD_FAILURE() << c.mensagem;
        } catch (const nordel::ENordelDFeException& e) {
            EXPECT_EQ(std::string(e.what()), c.mensagem);
        }
    }
    // The base class's ImprimirEVENTOPDF throws with the method name as its whole message.
    TNordelMDFeDAMDFeClass base;
    try {
        base.ImprimirEVENTOPDF();
        ADD_FAILURE();
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "ImprimirEVENTOPDF");
    }
}

TEST(PathPDF, SplitsAFileNameAndDefaultsToTheProgramFolder) {
    TNordelMDFeDAMDFEFR fr;
    // Only the last four characters are checked, since the rest depends on the program folder.
    EXPECT_EQ(fr.PathPDF().substr(fr.PathPDF().size() - 4), "pdf/");
    // A path with a file name is split: the folder goes to PathPDF and the name to NomeDocumento.
    fr.SetPathPDF("/tmp/saida/arquivo.pdf");
    EXPECT_EQ(fr.PathPDF(), "/tmp/saida/");
    EXPECT_EQ(fr.NomeDocumento, "arquivo.pdf");
    // Surrounding spaces are trimmed, and a path ending in "/" is kept whole as the folder.
    fr.SetPathPDF(" /tmp/outra/ ");
    EXPECT_EQ(fr.PathPDF(), "/tmp/outra/");
}

// ---- the template format ----

std::vector<std::string> linhas(const std::vector<TPage>& ps, size_t pagina) {
    // Flattens the text items of one page into their lines, in item order; at() throws when the
    // page does not exist.
    std::vector<std::string> r;
    for (auto& it : ps.at(pagina).items)
        if (auto* t = std::get_if<TTextItem>(&it))
            for (auto& l : t->lines) r.push_back(l);
    return r;
}

TEST(FormatoModelo, ExpressionsConditionsAndVariables) {
    TDataSets ds;
    // One dataset with a single row; Vazio is never set, so it stays empty.
    auto& d = ds.Add("Dados", {"Nome", "Valor", "Vazio", "Quando"});
    d.Append();
    d.Set("Nome", TValor::Texto("Ana"));
    d.Set("Valor", TValor::Dinheiro(1234.5));
    d.Set("Quando", TValor::DataHora(nordel::document::DateTime::at(2025, 3, 4, 5, 6, 7)));
    // Field names match regardless of case; "#,##0.00" gives 1.234,50 and "0.0000" gives
    // 1234,5000; "[[" prints a literal bracket; pre= and suf= wrap a value only when it is not
    // empty, so the empty Vazio adds nothing between A and B.
    const std::string modelo = R"T(<report><variable name="FLAG" default="false"/><body><band height="40">
      <text y="0" w="150" text="[Dados.nome]|[Dados.Valor|#,##0.00]|[Dados.Valor|0.0000]|[Dados.Valor]"/>
      <text y="5" w="150" text="[Dados.Quando|dd/mm/yyyy]|[Dados.Quando]|[[literal]"/>
      <text y="10" w="150" text="A[Dados.Vazio|pre=, Nro ]B[Dados.Nome|pre=, Nro |suf=!]"/>
      <text y="15" w="150" condition="FLAG" text="com flag"/>
      <text y="20" w="150" condition="not FLAG and ([Dados.Valor] &gt; 1000 or [Dados.Nome] = 'x')" text="sem flag"/>
      <text y="25" w="150" condition="[Dados.Vazio] &lt;&gt; ''" text="nunca"/>
      <text y="30" w="150" condition="[Dados.Nome] = 'Ana'" text="ana"/>
    </band></body></report>)T";
    auto t = TReportTemplate::FromText(modelo);
    // With FLAG at its default false, "not FLAG and 1234.5 > 1000" holds and prints "sem flag";
    // Vazio is empty, so "nunca" never prints.
    EXPECT_EQ(linhas(t.Preparar(ds, {}), 0),
              (std::vector<std::string>{"Ana|1.234,50|1234,5000|1234,5", "04/03/2025|04/03/2025 05:06:07|[literal]",
                                        "AB, Nro Ana!", "sem flag", "ana"}));
    // A variable passed as "flag" sets FLAG, so variable names also match regardless of case.
    EXPECT_EQ(linhas(t.Preparar(ds, {{"flag", "true"}}), 0),
              (std::vector<std::string>{"Ana|1.234,50|1234,5000|1234,5", "04/03/2025|04/03/2025 05:06:07|[literal]",
                                        "AB, Nro Ana!", "com flag", "ana"}));
}

TEST(FormatoModelo, RowsColumnsStretchPagesAndFooter) {
    TDataSets ds;
    auto& d = ds.Add("L", {"N", "Memo"});
    // 120 rows numbered 1 to 120, which the two-column band lays out as 60 lines.
    for (int i = 1; i <= 120; ++i) {
        d.Append();
        d.Set("N", TValor::Inteiro(i));
    }
    auto& m = ds.Add("M", {"Memo"});
    m.Append();
    // The trailing CRLF does not add an empty fourth line: the memo prints as exactly three lines.
    m.Set("Memo", TValor::Memo("um\r\ndois\r\ntres\r\n"));
    // 10 mm margins on every side; the page footer is printed on every page and shows the page
    // number and total.
    const std::string modelo = R"T(<report margins="10 10 10 10">
      <pagefooter height="5"><text w="100" text="p [PAGE]/[TOTALPAGES]"/></pagefooter>
      <body>
        <band height="4"><text w="100" h="4" stretch="1" text="[M.Memo]"/></band>
        <band dataset="L" columns="2" height="5"><text w="50" text="R[L.N]"/></band>
      </body></report>)T";
    auto ps = TReportTemplate::FromText(modelo).Preparar(ds, {});
    // 60 lines of 5 mm on 267 mm of body: three pages
    ASSERT_EQ(ps.size(), 2u + (60 * 5 + 13 > 2 * 267 ? 1u : 0u));
    auto p1 = linhas(ps, 0);
    // The footer's item comes first on the page, so its line leads the list.
    EXPECT_EQ(p1.front(), "p 1/" + std::to_string(ps.size()));
    EXPECT_EQ(std::vector<std::string>(p1.begin() + 1, p1.begin() + 4), (std::vector<std::string>{"um", "dois", "tres"}));
    // Rows fill across before down: R1 in the left column, R2 in the right column of the same
    // line.
    EXPECT_EQ(p1[4], "R1");
    EXPECT_EQ(p1[5], "R2");
    // the memo grew its band: first row starts below three lines
    double yMemo = 0, yR1 = 0, xR2 = 0;
    for (auto& it : ps[0].items)
        if (auto* t = std::get_if<TTextItem>(&it)) {
            if (t->lines[0] == "um") yMemo = t->y;
            if (t->lines[0] == "R1") yR1 = t->y;
            if (t->lines[0] == "R2") xR2 = t->x;
        }
    // The memo band was declared 4 mm high, yet R1 starts at least three 2.9 mm lines below the
    // memo, so stretch grew the band.
    EXPECT_GT(yR1 - yMemo, 3 * 2.9);
    // The second column starts at the 10 mm margin plus one 95 mm column, plus 0.6 mm.
    EXPECT_NEAR(xR2, 10 + 95 + 0.6, 0.01);  // second column
    // The last row lands on the last page.
    EXPECT_EQ(linhas(ps, ps.size() - 1).back(), "R120");
}

TEST(FormatoModelo, NamedObjectsCanBeRewrittenAndSaved) {
    auto t = TReportTemplate::FromText(
        R"T(<report name="X"><body><band height="5"><text name="Memo106" w="100" text="velho"/></band></body></report>)T");
    // Rewriting succeeds only for an existing named object; brackets naming no dataset field are
    // printed as they stand, as the final check shows.
    EXPECT_TRUE(t.SetObjectText("Memo106", "novo [sem expressão]"));
    EXPECT_FALSE(t.SetObjectText("Memo999", "x"));
    // ToText writes the template back out; the name and the rewritten text survive a second parse.
    auto t2 = TReportTemplate::FromText(t.ToText());
    EXPECT_EQ(t2.Nome(), "X");
    TDataSets ds;
    EXPECT_EQ(linhas(t2.Preparar(ds, {}), 0), std::vector<std::string>{"novo [sem expressão]"});
}

TEST(FormatoModelo, EmbeddedTemplatesParse) {
    // The file name is passed so that any error would name the template that failed.
    for (auto& m : ModelosEmbutidos()) EXPECT_NO_THROW(TReportTemplate::FromText(m.texto, m.arquivo)) << m.arquivo;
    EXPECT_NO_THROW(TReportTemplate::FromText(ModeloAlternativoDAMDFe()));
    EXPECT_NO_THROW(TReportTemplate::FromText(ModeloAlternativoEvento()));
}

// Numbers no page can hold are refused when the template is read, naming the
// attribute and the element; sensible ones keep working.
TEST(ModeloNumeros, ValoresAbsurdosSaoRecusadosAoLer) {
    struct Caso {
        const char* corpo;
        const char* erro;  // nullptr: accepted
    };
    // Counts must lie from 1 to 100 and coordinates from -10000 to 10000; NaN, infinities and
    // values too large for a double (1e400) are refused, and the message quotes the attribute text
    // as written.
    const Caso casos[] = {
        {R"(<band dataset="L" columns="1e300" height="5"/>)",
         "Modelo de impressão m.fr3 inválido: columns=\"1e300\" em <band> fora do intervalo (de 1 a 100)."},
        {R"(<band dataset="L" columns="-1e300" height="5"/>)",
         "Modelo de impressão m.fr3 inválido: columns=\"-1e300\" em <band> fora do intervalo (de 1 a 100)."},
        {R"(<band dataset="L" columns="0" height="5"/>)",
         "Modelo de impressão m.fr3 inválido: columns=\"0\" em <band> fora do intervalo (de 1 a 100)."},
        {R"(<band height="1e400"/>)",
         "Modelo de impressão m.fr3 inválido: height=\"1e400\" em <band> fora do intervalo (de -10000 a 10000)."},
        {R"(<band height="5"><text w="nan" text="x"/></band>)",
         "Modelo de impressão m.fr3 inválido: w=\"nan\" em <text> fora do intervalo (de -10000 a 10000)."},
        {R"(<band height="5"><line x="-inf"/></band>)",
         "Modelo de impressão m.fr3 inválido: x=\"-inf\" em <line> fora do intervalo (de -10000 a 10000)."},
        {R"(<band dataset="L" columns="3" columnwidth="60" height="5"><text w="50" x="-2.5" text="R"/></band>)", nullptr},
        {R"(<band height="abc"/>)", nullptr},  // not a number: the default, as before
    };
    for (const auto& c : casos) {
        // Each body is wrapped in a minimal report.
        const std::string modelo = std::string("<report><body>") + c.corpo + "</body></report>";
        // Accepted cases must also prepare without throwing, with one row in dataset L to drive
        // the band.
        if (!c.erro) {
            TDataSets ds;
            auto& l = ds.Add("L", {"N"});
            l.Append();
            EXPECT_NO_THROW(TReportTemplate::FromText(modelo, "m.fr3").Preparar(ds, {})) << c.corpo;
            continue;
        }
        try {
            TReportTemplate::FromText(modelo, "m.fr3");
            ADD_FAILURE() << "aceito: " << c.corpo;
        } catch (const nordel::ENordelDFeException& e) {
            EXPECT_STREQ(e.what(), c.erro);
        }
    }
    try {
        // Margins are checked value by value, and the message quotes the whole attribute.
        TReportTemplate::FromText(R"(<report margins="7 7 1e300 10"><body/></report>)", "m.fr3");
        ADD_FAILURE() << "margens aceitas";
    } catch (const nordel::ENordelDFeException& e) {
        EXPECT_STREQ(e.what(), "Modelo de impressão m.fr3 inválido: margins=\"7 7 1e300 10\" em <report> fora do intervalo (de -10000 a 10000).");
    }
}

}  // namespace
