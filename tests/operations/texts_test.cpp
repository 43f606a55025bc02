// What the program and the tools say, as the clerk reads it: the texts of the
// run (the program headless, the tools, standard error, the timing log) and
// the schema errors of events named field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dfe/xml_sign_libxml2.h"
#include "launch/actions.h"
#include "setup/engine_setup.h"
#include "suite_fixture.h"
#include "test_shell.h"
#include "webservices/mdfe_event_reception.h"

namespace fs = std::filesystem;
using nordel::shelltest::envText;
using nordel::shelltest::readAll;
using nordel::suitetest::keyOf;
using nordel::suitetest::Suite;

namespace {

// The last non-empty line of a text file.
std::string ultimaLinha(const std::string& t) {
    // Tests the texts people read from the program and its tools: standard output and error, the
    // timing log's sections, ReasonLines' joining of CR-separated reasons, the Portuguese rewrite
    // of libxml2 schema errors for events, and the technical-responsible check. The first test
    // runs end to end on a DBF Suite with the simulator. It runs actions 4 and 10 in that order so
    // both write to the same timing log. The other tests call the library functions directly.
    // Trailing CR and LF are skipped first, so a CRLF file's last line comes back without its
    // '\r'.
    size_t fim = t.find_last_not_of("\r\n");
    // Empty text, or text of only CR and LF, has no last line.
    if (fim == std::string::npos) return {};
    // The newline that opens the last line is searched backwards from fim; for "a\nbc\r\n\r\n",
    // fim is 3 ('c'), the newline is at 1, and the result is "bc".
    size_t ini = t.find_last_of('\n', fim);
    // With no newline before fim, the line starts at the beginning of the text.
    return t.substr(ini == std::string::npos ? 0 : ini + 1, fim + 1 - (ini == std::string::npos ? 0 : ini + 1));
}

}  // namespace

TEST(Textos, DoProgramaEDasFerramentas) {
    Suite s("dbf", "nordel_textos");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    // Action 10 appends to this same file later, so the checks further down read it again rather
    // than reusing this read.
    const std::string log = (s.company() / "MDFe" / "logTempo" / "000000001-1.txt").string();
    // Action 4 ends its timing section.
    EXPECT_NE(ultimaLinha(readAll(log)).find(" - Tempo Total Execu"), std::string::npos) << readAll(log);
    // Manifest 3 without its documents: the registers' diagnosis, two texts.
    s.sql("DELETE FROM MDFEDOC WHERE CODIGO_MD = " + s.cod("3"));

    // Each case runs a whole shell command and checks its exit code, texts that must appear and
    // texts that must not. The third case relies on the deletion of manifest 3's documents above.
    // Its absent texts show the two reason lines are not glued together ("MDF-eFavor") and that no
    // CR reaches the output.
    struct Caso {
        const char* nome;
        std::string comando;
        int rc;
        std::vector<std::string> presentes, ausentes;
    } casos[] = {
        {"ação 4 de um manifesto que não existe", "\"$B/nordel\" '\\FIRMA01' 4 99 1 USR", 1,
         {"[Mensagem]\n\nNenhum MDF-e encontrado.\n", "Nordel: Nenhum MDF-e encontrado.\n"},
         {"Favor Verificar", "CEP"}},
        {"gerar de um manifesto que não existe", "\"$B/nordel-tool\" gerar '\\FIRMA01' 99 1", 1,
         {"Nenhum MDF-e encontrado.\n"}, {"Favor", "\n\nNenhum", "CEP"}},
        {"resumo da saída de erros em linhas", "\"$B/nordel\" '\\FIRMA01' 4 3 1 USR", 1,
         {"Nordel: Erro ao enviar MDF-e\nFavor Verificar os cadastros de CEP do município de "
          "carregamento/descarregamento!\n"},
         {"MDF-eFavor", "\r"}},
        {"erro de schema do evento, campo a campo", "\"$B/nordel\" '\\FIRMA01' 14 1 1 USR J 11144477735", 1,
         {"Falha na validação dos dados do Evento: Nome (xNome) com valor inválido: \"J\"; deve ter de 2 a 60 "
          "caracteres"},
         {"Element", "facet", "length"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto q = s.run(c.comando);
        EXPECT_EQ(q.rc, c.rc) << q.out;
        for (const auto& p : c.presentes) EXPECT_NE(q.out.find(p), std::string::npos) << p << "\n" << q.out;
        for (const auto& a : c.ausentes) EXPECT_EQ(q.out.find(a), std::string::npos) << a << "\n" << q.out;
    }
    // Exact equality: the tool's whole output is that one line, with no blank lines before it.
    EXPECT_EQ(s.run("\"$B/nordel-tool\" gerar '\\FIRMA01' 99 1").out, "Nenhum MDF-e encontrado.\n");

    // Action 10 opens its own section, with its title once, and ends it.
    r = s.nordel("10", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string t = readAll(log);
    // The section title line ends in a single '=' and then CRLF; the next check rules out a
    // doubled '='.
    EXPECT_NE(t.find(" - Imprime Consulta MDF-e=\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("Imprime Consulta MDF-e=="), std::string::npos) << t;
    EXPECT_NE(ultimaLinha(t).find(" - Tempo Total Execu"), std::string::npos) << t;
    // The total-time line must come after action 10's title, so this section is closed, not only
    // action 4's.
    EXPECT_NE(t.find("Tempo Total Execu", t.find("Imprime Consulta MDF-e=")), std::string::npos);
}

// The cases show the rules: CR, CRLF and LF all separate lines; blank lines and lines of spaces
// are dropped; trailing spaces are trimmed ("nº 1. " becomes "nº 1."); and a single line is
// returned unchanged.
TEST(Textos, ResumoDaSaidaDeErros) {
    using nordel::launch::ReasonLines;
    struct Caso {
        std::string motivo, esperado;
    } casos[] = {
        {"Erro ao enviar MDF-e\r\rFavor Verificar", "Erro ao enviar MDF-e\nFavor Verificar"},
        {"\rNenhum MDF-e encontrado.", "Nenhum MDF-e encontrado."},
        {" \rErro ao enviar MDFe nº 1. \r \rCódigo de Retorno: 999 - X",
         "Erro ao enviar MDFe nº 1.\nCódigo de Retorno: 999 - X"},
        {"Linha 1\r\nLinha 2\nLinha 3", "Linha 1\nLinha 2\nLinha 3"},
        {"uma só", "uma só"},
    };
    for (const auto& c : casos) EXPECT_EQ(ReasonLines(c.motivo), c.esperado) << c.motivo;
}

// libxml2's own messages for the event groups, turned into the field's
// Portuguese name, the value given and what it must hold.
TEST(Textos, ErrosDeSchemaDosEventos) {
    const std::string pasta = envText("NORDEL_SCHEMAS") + "/PL_MDFe_300a/";
    // The default namespace puts each event group in the MDF-e namespace, which these schemas
    // expect.
    const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/mdfe\"";
    struct Caso {
        std::string schema, xml, esperado;
    } casos[] = {
        {"evCancMDFe_v3.00.xsd",
         "<evCancMDFe" + ns + "><descEvento>Cancelamento</descEvento><nProt>941260000000001</nProt><xJust>curto</xJust></evCancMDFe>",
         "Justificativa do cancelamento (xJust) com valor inválido: \"curto\"; deve ter de 15 a 255 caracteres"},
        {"evCancMDFe_v3.00.xsd",
         "<evCancMDFe" + ns + "><descEvento>Cancelamento</descEvento><nProt>94126</nProt><xJust>Erro de digitacao no documento</xJust></evCancMDFe>",
         "Protocolo de autorização do MDF-e (nProt) com valor inválido: \"94126\"; deve ter 15 dígitos."},
        {"evCancMDFe_v3.00.xsd",
         "<evCancMDFe" + ns + "><descEvento>Cancelamento</descEvento><nProt>941260000000001</nProt></evCancMDFe>",
         "Justificativa do cancelamento (xJust) ausente; deve ter de 15 a 255 caracteres"},
        {"evIncCondutorMDFe_v3.00.xsd",
         "<evIncCondutorMDFe" + ns + "><descEvento>Inclusao Condutor</descEvento><condutor><xNome>JOAO</xNome>"
         "<CPF>1114447773</CPF></condutor></evIncCondutorMDFe>",
         "CPF (CPF) com valor inválido: \"1114447773\"; deve ter 11 dígitos."},
        {"evEncMDFe_v3.00.xsd",
         "<evEncMDFe" + ns + "><descEvento>Encerramento</descEvento><nProt>941260000000001</nProt><dtEnc>2026-12-14</dtEnc>"
         "<cUF>41</cUF><cMun>41069</cMun></evEncMDFe>",
         "Código do município do encerramento (cMun) com valor inválido: \"41069\"; deve ter o código IBGE do município, 7 "
         "dígitos."},
    };
    // Each XML must fail validation. Its raw libxml2 message and the XML then go to
    // ErroDeCampoDoEvento, whose text must name the field in Portuguese with its value and rule
    // and keep none of libxml2's "Element" wording.
    for (const auto& c : casos) {
        std::string erro;
        ASSERT_FALSE(nordel::dfe::ValidarXmlComSchema(c.xml, pasta + c.schema, erro, nullptr)) << c.xml;
        const std::string texto = nordel::dfe::ErroDeCampoDoEvento(erro, c.xml);
        EXPECT_NE(texto.find(c.esperado), std::string::npos) << texto << "\n(" << erro << ")";
        EXPECT_EQ(texto.find("Element"), std::string::npos) << texto;
    }
    // A text that names no element stays as it was.
    EXPECT_EQ(nordel::dfe::ErroDeCampoDoEvento("Erro: Schema inválido"), "Erro: Schema inválido");
}

// A config with no fields set is accepted. The CNPJ ending 966 passes and 967 fails its check. A
// CSRT with id "" is rejected as IdCSRT, and a short CSRT with id "1" is rejected as CSRT.
TEST(Textos, ResponsavelTecnicoConferidoAoLer) {
    using nordel::setup::ProblemaNoResponsavelTecnico;
    struct Caso {
        nordel::dfe::TRespTecConf r;
        std::string id, problema;  // "" when accepted
    } casos[] = {
        {{}, "", ""},
        {{"12345678999966", "Equipe", "rt@teste.example", "4133334444", 0, ""}, "", ""},
        {{"12345678999966", "Equipe", "rt@teste.example", "4133334444", 1, "0123456789ABCDEF"}, "1", ""},
        {{"", "Equipe", "", "", 0, ""}, "", "RespTecCNPJ não informado"},
        {{"12345678999967", "Equipe", "rt@teste.example", "4133334444", 0, ""}, "", "RespTecCNPJ inválido"},
        {{"12345678999966", "E", "rt@teste.example", "4133334444", 0, ""}, "", "RespTecContato inválido"},
        {{"12345678999966", "Equipe", "rt.teste.example", "4133334444", 0, ""}, "", "RespTecEmail inválido"},
        {{"12345678999966", "Equipe", "rt@teste", "4133334444", 0, ""}, "", "RespTecEmail inválido"},
        {{"12345678999966", "Equipe", "rt@teste.example", "41-3333", 0, ""}, "", "RespTecFone inválido"},
        {{"12345678999966", "Equipe", "rt@teste.example", "4133334444", 0, "0123456789ABCDEF"}, "", "IdCSRT inválido"},
        {{"12345678999966", "Equipe", "rt@teste.example", "4133334444", 1, "curto"}, "1", "CSRT inválido"},
    };
    for (const auto& c : casos) {
        const std::string p = ProblemaNoResponsavelTecnico(c.r, c.id);
        // An accepted config must give an empty text; a rejected one is matched by prefix (rfind
        // at 0), so the message may go on after the problem's name.
        if (c.problema.empty()) EXPECT_EQ(p, "") << c.r.CNPJ << " " << c.r.email;
        else EXPECT_EQ(p.rfind(c.problema, 0), 0u) << p;
    }
}
