// The queries as the suite runs them: the program, headless, on a sample
// suite whose manifests were sent with action 4, against the SEFAZ simulator.
// What they leave is read back with nordel-tool sql and the simulator's own state.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "operations/consultas.h"
#include "suite_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;
using nordel::suitetest::keyOf;
using nordel::suitetest::Suite;

namespace {

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

std::string status(Suite& s, const std::string& n) {
    std::string r = s.sql("SELECT STATUS FROM SIMDFE WHERE CODIGO_MD = " + s.cod(n));
    return r.size() > 7 ? r.substr(7, 1) : "";
}

// The registry row of a manifest as nordel-tool prints it ("" when none).
std::string registro(Suite& s, const std::string& n) {
    std::string r = s.sql("SELECT CHAVE, PROTOCOLO, ASSINAT, DATA_AUTO, HORA_AUTO, RECIBO FROM SIMDFEREG WHERE CODIGO_MD = " +
                          s.cod(n));
    auto p = r.find('\n');
    return p == std::string::npos ? "" : r.substr(p + 1);
}
int linhasRegistro(Suite& s) {
    std::string r = s.sql("SELECT COUNT(*) FROM SIMDFEREG");
    return std::atoi(r.substr(r.find('\n') + 1).c_str());
}
int relatosDeUso(Suite& s) {
    fs::path f = s.dir() / "suite" / "uploader.txt";
    return fs::exists(f) ? std::atoi(shell("wc -l < " + shq(f.string())).out.c_str()) : 0;
}

// What SEFAZ holds for a key: situacao, nprot, dig_val, dh_recbto.
std::string naSefaz(Suite& s, const std::string& chave) {
    return s.simSql("SELECT situacao, nprot, dig_val, dh_recbto FROM manifestos WHERE chave = '" + chave + "'");
}

// A cancellation or closing the simulator records for a key, as its event service would.
void registrarEvento(Suite& s, const std::string& chave, const std::string& tipo) {
    const bool cancela = tipo == "110111";
    const std::string nProt = s.simSql("SELECT nprot FROM manifestos WHERE chave = '" + chave + "'").substr(0, 15);
    const std::string det = cancela ? "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProt +
                                          "</nProt><xJust>Cancelado para o teste de consulta</xJust></evCancMDFe>"
                                    : "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + nProt +
                                          "</nProt><dtEnc>2026-12-13</dtEnc><cUF>41</cUF><cMun>4106902</cMun></evEncMDFe>";
    const std::string proc =
        "<procEventoMDFe versao=\"3.00\" xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><eventoMDFe versao=\"3.00\">"
        "<infEvento Id=\"ID" + tipo + chave + "01\"><cOrgao>41</cOrgao><tpAmb>2</tpAmb><CNPJ>12345678000195</CNPJ>"
        "<chMDFe>" + chave + "</chMDFe><dhEvento>2026-12-13T10:00:00-03:00</dhEvento><tpEvento>" + tipo +
        "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">" + det +
        "</detEvento></infEvento></eventoMDFe><retEventoMDFe versao=\"3.00\"><infEvento><tpAmb>2</tpAmb>"
        "<verAplic>SIM</verAplic><cOrgao>41</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e"
        "</xMotivo><chMDFe>" + chave + "</chMDFe><tpEvento>" + tipo + "</tpEvento><xEvento>" +
        (cancela ? "Cancelamento" : "Encerramento") +
        "</xEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>2026-12-13T10:00:01-03:00</dhRegEvento><nProt>941260000099999"
        "</nProt></infEvento></retEventoMDFe></procEventoMDFe>";
    s.simSql("UPDATE manifestos SET situacao = '" + std::string(cancela ? "C" : "E") + "' WHERE chave = '" + chave + "'");
    s.simSql("INSERT INTO eventos (chave, tipo, seq, nprot, dh_reg, proc_xml) VALUES ('" + chave + "', '" + tipo +
             "', '01', '941260000099999', '2026-12-13T10:00:01-03:00', '" + proc + "')");
}

void checkArquivoResposta(const fs::path& f) {
    ASSERT_TRUE(fs::exists(f)) << f;
    EXPECT_EQ(readAll(f.string()).substr(0, 3), "\xEF\xBB\xBF") << f;
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::owner_write, fs::perms::none) << f;
}

struct Enviados {
    std::string chave[6];  // manifests 1..5 sent
};

Enviados enviar(Suite& s, int quantos) {
    Enviados e;
    for (int n = 1; n <= quantos; ++n) {
        auto r = s.nordel("4", std::to_string(n));
        EXPECT_EQ(r.rc, 0) << r.out;
        e.chave[n] = keyOf(r.out);
    }
    return e;
}

// Actions 10 and 11 over the situations SEFAZ can report, then the repairs
// of 18, 17 and 19 on manifests whose local records were lost.
void consultas(const std::string& kind) {
    Suite s(kind, "nordel_consultas");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    Enviados e = enviar(s, 5);
    const fs::path xml = s.company() / "MDFe" / "XML";
    const fs::path enviados = xml / "Eventos" / "Enviados";

    // Action 10 on an authorised manifest: the window's lines.
    {
        auto r = s.nordel("10", "1");
        EXPECT_EQ(r.rc, 0) << r.out;
        const std::string nProt = naSefaz(s, e.chave[1]).substr(2, 15);
        for (const std::string& l : {std::string("Situação: 100 - Autorizado o uso do MDF-e\n\nAmbiente: Homologação\nData/Hora: "),
                                     "\nChave MDF-e: " + e.chave[1] + "\nProtocolo: " + nProt + "\n"})
            EXPECT_TRUE(has(r.out, l)) << l << "\n" << r.out;
        EXPECT_FALSE(has(r.out, "Mensagem: ")) << r.out;
        EXPECT_TRUE(has(r.out, "[XML Enviado]")) << r.out;
        // The timing log: the run's milestones in order.
        // (written in the suite's code page; iconv reads it independently)
        std::string log = shell("iconv -f CP1252 -t UTF-8 " +
                                shq((s.company() / "MDFe" / "logTempo" / "000000001-1.txt").string()))
                              .out;
        size_t p = log.rfind("Imprime Consulta MDF-e=");
        ASSERT_NE(p, std::string::npos) << log;
        for (const char* marco :
             {"Início: Verifica Vencimento Certificado=", "Fim: Verifica Vencimento Certificado=",
              "Início: Abrir Tabela SIMDFEREG=", "Fim: Abrir Tabela SIMDFEREG=",
              "Início: Localizar MDF-e na tabela SIMDFEREG=", "Fim: Localizar MDF-e na tabela SIMDFEREG=",
              "Início: Executa Consulta MDF-e WebService=", "Fim: Executa Consulta MDF-e WebService=",
              "Início: Abre e edita Status SIMDFE=", "Fim: Abre e edita Status SIMDFE=", "Início: Retorno MDFe=",
              "Fim: Retorno MDFe=", "Início: Carrega XML=", "Fim: Carrega XML="}) {
            p = log.find(marco, p);
            EXPECT_NE(p, std::string::npos) << marco << "\n" << log;
            if (p == std::string::npos) break;
        }
    }

    // A 100 answer turns only "P" into "A".
    for (auto [antes, depois] : {std::pair{"P", "A"}, {"E", "E"}, {"C", "C"}, {"A", "A"}}) {
        s.sql("UPDATE SIMDFE SET STATUS = '" + std::string(antes) + "' WHERE CODIGO_MD = " + s.cod("1"));
        auto r = s.nordel("10", "1");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_EQ(status(s, "1"), depois) << antes;
    }

    // Cancelled (101) and closed (132) at SEFAZ: any other STATUS follows.
    registrarEvento(s, e.chave[1], "110111");
    registrarEvento(s, e.chave[2], "110112");
    for (auto [n, st, linhas] :
         {std::tuple{"1", "C", "Situação: 101 - Cancelamento de MDF-e homologado\n"},
          {"2", "E", "Situação: 132 - Encerramento de MDF-e homologado\n"}}) {
        s.sql("UPDATE SIMDFE SET STATUS = 'A' WHERE CODIGO_MD = " + s.cod(n));
        auto r = s.nordel("10", n);
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_TRUE(has(r.out, linhas)) << r.out;
        EXPECT_TRUE(has(r.out, std::string("Mensagem: ") + (st == std::string("C") ? "CANCELAMENTO DO MDF-e" : "ENCERRAMENTO")))
            << r.out;
        EXPECT_EQ(status(s, n), st);
    }

    // Action 11: the keys SEFAZ holds open, in its order (by protocol).
    {
        auto r = s.nordel("11", "0");
        EXPECT_EQ(r.rc, 0) << r.out;
        std::string abertos = s.simSql("SELECT chave FROM manifestos WHERE situacao = 'A' ORDER BY nprot");
        EXPECT_EQ(abertos, e.chave[3] + "\n" + e.chave[4] + "\n" + e.chave[5] + "\n");
        EXPECT_TRUE(has(r.out, "[Mensagem]\nMDF-e não encerrados:\n\n" + abertos)) << r.out;
        s.simSql("UPDATE manifestos SET situacao = 'E'");
        r = s.nordel("11", "0");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_TRUE(has(r.out, "[Mensagem]\n" + std::string(nordel::operations::kMsgNenhumNaoEncerrado) + "\n")) << r.out;
        s.simSql("UPDATE manifestos SET situacao = 'A' WHERE chave IN ('" + e.chave[3] + "', '" + e.chave[4] + "', '" +
                 e.chave[5] + "')");
    }

    // Action 18 on a manifest without its registry row nor its XML in MDFe/XML.
    const int usos = relatosDeUso(s);
    {
        const std::string& k = e.chave[3];
        s.sql("DELETE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("3"));
        fs::remove(xml / (k + "-mdfe.xml"));
        auto r = s.nordel("18", "3");
        EXPECT_EQ(r.rc, 0) << r.out;
        std::string sefaz = naSefaz(s, k);  // A, nprot, dig_val, dh_recbto
        const std::string nProt = sefaz.substr(2, 15);
        std::string reg = registro(s, "3");
        EXPECT_EQ(reg.substr(0, 44 + 1 + 15), k + "\t" + nProt) << reg;
        const std::string digVal = sefaz.substr(18, sefaz.find('\t', 18) - 18);
        EXPECT_TRUE(has(reg, "\t" + digVal + "\t")) << reg << " / " << sefaz;
        // dh_recbto "YYYY-MM-DDThh:mm:ss…": date and time as SEFAZ gave them.
        const std::string dh = sefaz.substr(sefaz.rfind('\t') + 1);
        EXPECT_TRUE(has(reg, dh.substr(0, 10)) || has(reg, dh.substr(8, 2) + "/" + dh.substr(5, 2) + "/" + dh.substr(0, 4)))
            << reg << " / " << dh;
        EXPECT_TRUE(has(reg, "\t" + dh.substr(11, 8))) << reg << " / " << dh;
        checkArquivoResposta(xml / (k + "-consChave.XML"));
        EXPECT_TRUE(fs::exists(xml / (k + "-mdfe.xml")));
        EXPECT_EQ(relatosDeUso(s), usos + 1);
        EXPECT_EQ(status(s, "3"), "A");
        // Again: nothing more.
        r = s.nordel("18", "3");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_EQ(registro(s, "3"), reg);
        EXPECT_EQ(linhasRegistro(s), 5);
        EXPECT_EQ(relatosDeUso(s), usos + 1);
    }

    // Action 17 on a manifest sent synchronously (no receipt): the situation of
    // its key, said in one line, and the same repairs as action 18; the copy the other way.
    {
        const std::string& k = e.chave[4];
        const std::string aviso = std::string("[Mensagem]\n") + nordel::operations::kMsgReciboIndisponivel +
                                  "\nSituação: 100 - Autorizado o uso do MDF-e\n";
        s.sql("DELETE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("4"));
        fs::remove(enviados / (k + "-mdfe.xml"));
        auto r = s.nordel("17", "4");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_TRUE(has(r.out, aviso)) << r.out;
        EXPECT_TRUE(has(r.out, "\nChave MDF-e: " + k + "\nProtocolo: ")) << r.out;
        std::string reg = registro(s, "4");
        EXPECT_EQ(reg.substr(0, 60), k + "\t" + naSefaz(s, k).substr(2, 15)) << reg;
        EXPECT_EQ(reg.substr(reg.size() - 2), "\t\n") << "no receipt: " << reg;
        checkArquivoResposta(xml / (k + "-consChave.XML"));
        EXPECT_TRUE(fs::exists(enviados / (k + "-mdfe.xml")));
        EXPECT_EQ(relatosDeUso(s), usos + 2);
        r = s.nordel("17", "4");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_EQ(registro(s, "4"), reg);
        EXPECT_EQ(relatosDeUso(s), usos + 2);
        EXPECT_EQ(s.requests("retrecepcao"), 0);

        // A receipt kept from a lot sent before the authorisers retired the service: 996, then the key.
        s.sql("DELETE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("4"));
        s.sql("UPDATE SIMDFE SET RECIBO_MD = '411000000000042' WHERE CODIGO_MD = " + s.cod("4"));
        r = s.nordel("17", "4");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_TRUE(has(r.out, aviso)) << r.out;
        EXPECT_EQ(s.requests("retrecepcao"), 1);
        EXPECT_EQ(registro(s, "4"), reg);
        EXPECT_EQ(relatosDeUso(s), usos + 3);
        r = s.nordel("17", "4");
        EXPECT_EQ(registro(s, "4"), reg);
        EXPECT_EQ(relatosDeUso(s), usos + 3);

        // Action 5: the same lines, then its question.
        const fs::path pdf = s.company() / "MDFe" / "PDF" / (k + "-mdfe.pdf");
        fs::remove(pdf);
        for (const char* resposta : {"N", "S"}) {
            r = s.nordel("5", "4", std::string("NORDEL_CONFIRM=") + resposta);
            EXPECT_EQ(fs::exists(pdf), resposta[0] == 'S') << r.out;
            EXPECT_EQ(r.rc, 0) << r.out;
            EXPECT_TRUE(has(r.out, aviso)) << r.out;
            EXPECT_TRUE(has(r.out, "\nChave MDF-e: " + k + "\nProtocolo: ")) << r.out;
            EXPECT_TRUE(has(r.out, std::string("Deseja visualizar o DAMDFE?\nResposta (NORDEL_CONFIRM): ") +
                                       (resposta[0] == 'S' ? "Sim" : "Não")))
                << r.out;
        }
        EXPECT_EQ(registro(s, "4"), reg);
    }

    // Action 19: the XML only in Eventos/Enviados, a registry row with empty fields.
    {
        const std::string& k = e.chave[5];
        fs::remove(xml / (k + "-mdfe.xml"));
        s.sql("UPDATE SIMDFEREG SET PROTOCOLO = '', ASSINAT = '', HORA_AUTO = '' WHERE CODIGO_MD = " + s.cod("5"));
        auto r = s.run("\"$B/nordel\" '\\FIRMA01' 19 5 1 " + k + (kind == "firebird" ? " FIRMA01" : ""));
        EXPECT_EQ(r.rc, 0) << r.out;
        const std::string nProt = naSefaz(s, k).substr(2, 15);
        EXPECT_TRUE(has(r.out, "Número Protocolo: " + nProt)) << r.out;
        EXPECT_TRUE(fs::exists(xml / (k + "-mdfe.xml")));
        std::string reg = registro(s, "5");
        EXPECT_EQ(reg.substr(0, 60), k + "\t" + nProt) << reg;
        EXPECT_GT(reg.find(':'), 0u) << reg;
        // A registry row whose code was never filled in gets the key's on the next key query.
        s.sql("UPDATE SIMDFEREG SET CHAVE_MDFE = '12345678' WHERE CODIGO_MD = " + s.cod("5"));
        EXPECT_EQ(s.nordel("10", "5").rc, 0);
        EXPECT_EQ(s.sql("SELECT CHAVE_MDFE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("5")),
                  "CHAVE_MDFE\n" + k.substr(35, 8) + "\n");
        // No registry row for the key: the protocol shown, nothing written.
        s.sql("DELETE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("5"));
        r = s.run("\"$B/nordel\" '\\FIRMA01' 19 5 1 " + k + (kind == "firebird" ? " FIRMA01" : ""));
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_TRUE(has(r.out, "Número Protocolo: " + nProt)) << r.out;
        EXPECT_EQ(registro(s, "5"), "");
        // Action 10 on that manifest keeps SEFAZ's answer and writes no registry row (so the usage
        // report, which sends the registry row, has nothing to send).
        const int antes = relatosDeUso(s);
        r = s.nordel("10", "5");
        EXPECT_EQ(r.rc, 0) << r.out;
        checkArquivoResposta(s.company() / "MDFe" / "LogMDe" / (k + "-ret.XML"));
        EXPECT_TRUE(has(r.out, "[XML Retorno]")) << r.out;
        EXPECT_EQ(relatosDeUso(s), antes);
        EXPECT_EQ(registro(s, "5"), "");
        // No XML anywhere: both paths shown, nothing changed.
        const std::string outra = e.chave[2].substr(0, 43) + (e.chave[2][43] == '9' ? "0" : "9");
        r = s.run("\"$B/nordel\" '\\FIRMA01' 19 5 1 " + outra + (kind == "firebird" ? " FIRMA01" : ""));
        EXPECT_NE(r.rc, 0) << r.out;
        EXPECT_TRUE(has(r.out, "XML do MDF-e não encontrado !\n\n" + enviados.string() + "/" + outra + "-mdfe.xml\n\n" +
                                   xml.string() + "/" + outra + "-mdfe.xml"))
            << r.out;
    }

    // Action 18 on a manifest never sent, without CODCHAVE: 217, nothing stored.
    {
        s.sql("UPDATE SIMDFE SET CODCHAVE = '' WHERE CODIGO_MD = " + s.cod("6"));
        auto r = s.nordel("18", "6");
        EXPECT_EQ(r.rc, 0) << r.out;
        EXPECT_TRUE(has(r.out, "Situação: 217 - MDF-e não consta na base de dados da SEFAZ.\n\nAmbiente: Homologação\n"
                               "Chave MDF-e: "))
            << r.out;
        EXPECT_EQ(registro(s, "6"), "");
        EXPECT_EQ(s.sql("SELECT CODCHAVE FROM SIMDFE WHERE CODIGO_MD = " + s.cod("6")), "CODCHAVE\n\n");
        EXPECT_EQ(status(s, "6"), "P");
    }

    // Action 17 without a receipt.
    {
        auto r = s.nordel("17", "7");
        EXPECT_NE(r.rc, 0) << r.out;
        EXPECT_TRUE(has(r.out, "MDF-e sem recibo de envio. Favor enviar MDF-e.")) << r.out;
        EXPECT_FALSE(has(r.out, "Situação:")) << r.out;
    }
}

}  // namespace

TEST(ConsultasPrograma, SituacoesEReparosDBF) { consultas("dbf"); }
TEST(ConsultasPrograma, SituacoesEReparosFirebird) { consultas("firebird"); }

// Faults at the simulator: no row changes, no answer file, no success.
TEST(ConsultasPrograma, FalhasNaoAlteramNada) {
    Suite s("dbf", "nordel_consultas_falhas");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    Enviados e = enviar(s, 1);
    const std::string k = e.chave[1];
    const fs::path xml = s.company() / "MDFe" / "XML";
    s.sql("DELETE FROM SIMDFEREG");
    s.sql("UPDATE SIMDFE SET STATUS = 'P'");
    // A receipt kept from an asynchronous lot: the receipt query is asked first.
    s.sql("UPDATE SIMDFE SET RECIBO_MD = '411000000000042' WHERE CODIGO_MD = " + s.cod("1"));
    const int usos = relatosDeUso(s);
    // The time-out: an answer slower than the installation's TimeOutWS.
    for (const char* falha : {"queda", "http500", "malformado", "atraso:3000"}) {
        const std::string env = std::string(falha).rfind("atraso", 0) == 0 ? "NORDEL_TIMEOUTWS=1000" : "";
        for (auto [servico, acao] : {std::pair{"consulta", "10"}, {"consulta", "18"}, {"retrecepcao", "17"},
                                     {"retrecepcao", "5"}, {"consulta", "17"}, {"naoenc", "11"}}) {
            SCOPED_TRACE(std::string(falha) + " " + acao);
            ASSERT_TRUE(s.startSim(std::string("--falha ") + servico + "=" + falha));
            auto r = s.nordel(acao, "1", env);
            EXPECT_NE(r.rc, 0) << r.out;
            EXPECT_FALSE(has(r.out, "Situação:")) << r.out;
            EXPECT_EQ(registro(s, "1"), "");
            EXPECT_EQ(status(s, "1"), "P");
            EXPECT_EQ(relatosDeUso(s), usos);
            for (const char* f : {"-consChave.XML", "-consRec.XML"}) EXPECT_FALSE(fs::exists(xml / (k + f))) << f;
            EXPECT_FALSE(fs::exists(s.company() / "MDFe" / "LogMDe" / (k + "-ret.XML")));
        }
    }
}

TEST(ConsultasTextos, StatusSeguindoASefaz) {
    using nordel::operations::StatusAposConsulta;
    struct Caso {
        int cStat;
        const char* antes;
        const char* depois;
    };
    for (const Caso& c : {Caso{100, "P", "A"}, {100, "A", ""}, {100, "E", ""}, {100, "C", ""}, {101, "P", "C"},
                          {101, "E", "C"}, {101, "C", ""}, {132, "A", "E"}, {132, "C", "E"}, {132, "E", ""},
                          {217, "P", ""}, {0, "P", ""}})
        EXPECT_EQ(StatusAposConsulta(c.cStat, c.antes), c.depois) << c.cStat << " " << c.antes;
}
