// Action 4 as the suite runs it: the program, headless, on a sample suite,
// against the SEFAZ simulator over mutual TLS. What it leaves is read back
// with other tools: xmllint and the official schemas, xmlsec1, Perl XBase.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "operations/envio.h"
#include "suite_fixture.h"
#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::envText;
using nordel::shelltest::readAll;
using nordel::shelltest::shell;
using nordel::shelltest::shq;

namespace {

using nordel::suitetest::keyOf;
using nordel::suitetest::Suite;

// comRecibo: sent as an asynchronous lot (RECIBO_MD holds its receipt); semCodigo:
// recorded by a rerun that found the registry row (the status code was never written).
void checkAuthorised(Suite& s, const std::string& codigo, const std::string& chave, bool comRecibo = false,
                     bool semCodigo = false) {
    const fs::path xml = s.company() / "MDFe" / "XML" / (chave + "-mdfe.xml");
    ASSERT_TRUE(fs::exists(xml)) << chave;
    auto v = shell("xmllint --noout --schema " + shq(envText("NORDEL_SCHEMAS") + "/PL_MDFe_300a/procMDFe_v3.00.xsd") + " " +
                   shq(xml.string()));
    EXPECT_EQ(v.rc, 0) << v.out;
    auto sig = shell("xmlsec1 --verify --id-attr:Id infMDFe --trusted-pem " +
                     shq((s.dir() / "suite" / "sefaz" / "ca.pem").string()) + " " + shq(xml.string()));
    EXPECT_EQ(sig.rc, 0) << sig.out;
    for (auto pasta : {fs::path("LogMDe"), fs::path("XML") / "Eventos" / "Enviados"})
        EXPECT_TRUE(fs::exists(s.company() / "MDFe" / pasta / (chave + "-mdfe.xml"))) << pasta;
    for (const char* sufixo : {"-RetWS.XML", "-RetornoWS.XML"}) {
        fs::path f = s.company() / "MDFe" / "LogMDe" / (chave + sufixo);
        ASSERT_TRUE(fs::exists(f)) << f;
        EXPECT_EQ(readAll(f.string()).substr(0, 3), "\xEF\xBB\xBF") << f;
        EXPECT_EQ(fs::status(f).permissions() & fs::perms::owner_write, fs::perms::none) << f;
    }
    std::string row = s.sql("SELECT STATUS, RECIBO_MD, CD_RET_MD FROM SIMDFE WHERE CODIGO_MD = " + s.cod(codigo));
    // A synchronous send has no receipt.
    if (semCodigo) {
        EXPECT_EQ(row.find("\nA\t"), 26u) << row;
    } else {
        EXPECT_NE(row.find(comRecibo ? "\nA\t4" : "\nA\t\t100"), std::string::npos) << row;
    }
    std::string reg = s.sql("SELECT CHAVE, PROTOCOLO, ASSINAT, DATA_AUTO, HORA_AUTO, RECIBO FROM SIMDFEREG WHERE CHAVE = '" +
                            chave + "'");
    EXPECT_NE(reg.find(chave + "\t9"), std::string::npos) << reg;
    EXPECT_EQ(reg.back() == '\n' && reg[reg.size() - 2] == '\t', !comRecibo) << reg;
}

// Each synchronous request the simulator received: its payload, Base64 then
// gzip (no file name, modification time 0, operating system 255), is a signed
// MDFe the official schema accepts. Prints one line per request.
std::string payloadsSincronos(Suite& s) {
    return s
        .run("python3 - \"$D/estado/mensagens\" \"$NORDEL_SCHEMAS/PL_MDFe_300a/mdfe_v3.00.xsd\" <<'PY'\n"
             "import sys, re, glob, base64, gzip, subprocess\n"
             "for f in sorted(glob.glob(sys.argv[1] + '/*-recepcaosinc-pedido.xml')):\n"
             "    t = open(f, encoding='utf-8').read()\n"
             "    raw = base64.b64decode(re.search(r'<mdfeDadosMsg[^>]*>([^<]*)<', t).group(1))\n"
             "    xml = gzip.decompress(raw)\n"
             "    open(f + '.mdfe', 'wb').write(xml)\n"
             "    v = subprocess.run(['xmllint', '--noout', '--schema', sys.argv[2], f + '.mdfe'], capture_output=True)\n"
             "    print(raw[:3].hex(), raw[3], int.from_bytes(raw[4:8], 'little'), raw[9], xml.startswith(b'<MDFe '),\n"
             "          b'<Signature ' in xml, v.returncode)\n"
             "PY\ntrue")
        .out;
}

// Every sample (the four modals) authorised, then the usage queue and the
// refusal of a second send; the same in both storage kinds.
void everySample(const std::string& kind) {
    Suite s(kind);
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    for (int n = 1; n <= 8; ++n) {
        auto r = s.nordel("4", std::to_string(n));
        ASSERT_EQ(r.rc, 0) << "manifesto " << n << ": " << r.out;
        std::string chave = keyOf(r.out);
        ASSERT_EQ(chave.size(), 44u) << r.out;
        checkAuthorised(s, std::to_string(n), chave);
    }
    // The queue read by Perl XBase: one row per manifest, CHAVE01 in order.
    fs::path suite = s.dir() / "suite";
    auto dump = shell("cd " + shq(suite.string()) + " && dbf_dump --fields CNPJ_CPF,TIPO_REG,NO_REG,APP_NOME G_LOGENV.DBF");
    EXPECT_EQ(dump.rc, 0) << dump.out;
    // The Firebird registry leaves TIPO_REG empty, as the suite's own rows there.
    const std::string tipo = kind == "firebird" ? "0" : "99";
    EXPECT_NE(dump.out.find("12345678000195:" + tipo + ":8:Nordel"), std::string::npos) << dump.out;
    auto idx = shell("cd " + shq(suite.string()) + " && index_dump -type=char G_LOGENV.CDX CHAVE01");
    EXPECT_EQ(idx.rc, 0) << idx.out;
    std::istringstream linhas(idx.out);
    std::string l, anterior;
    int chaves = 0;
    while (std::getline(linhas, l)) {
        if (l.empty()) continue;
        EXPECT_LE(anterior, l);
        anterior = l;
        ++chaves;
    }
    EXPECT_EQ(chaves, 8) << idx.out;
    // The uploader: 900, the CNPJ, the number, the kind in 15 characters, the suite folder.
    std::string up = readAll((suite / "uploader.txt").string());
    EXPECT_NE(up.find("900|12345678000195|  1|" + std::string(15 - tipo.size(), ' ') + tipo + "|" + suite.string() + "/|"),
              std::string::npos)
        << up;

    // Only the synchronous reception, one request per manifest; each payload as SEFAZ reads it.
    EXPECT_EQ(s.requests("recepcaosinc"), 8);
    EXPECT_EQ(s.requests("recepcao"), 0);
    EXPECT_EQ(s.requests("retrecepcao"), 0);
    std::string linha, payloads = payloadsSincronos(s);
    std::istringstream pl(payloads);
    int pedidos = 0;
    while (std::getline(pl, linha)) {
        EXPECT_EQ(linha, "1f8b08 0 0 255 True True 0") << payloads;
        ++pedidos;
    }
    EXPECT_EQ(pedidos, 8) << payloads;

    // A second send of a recorded manifest goes nowhere.
    int antes = s.requests("recepcaosinc");
    auto again = s.nordel("4", "1");
    EXPECT_EQ(again.rc, 0) << again.out;
    EXPECT_NE(again.out.find("MDFe nº: 000000001 já transmitido anteriormente."), std::string::npos) << again.out;
    EXPECT_EQ(s.requests("recepcaosinc"), antes);
}

}  // namespace

TEST(EnvioPrograma, TodasAsAmostrasAutorizadasDBF) { everySample("dbf"); }
TEST(EnvioPrograma, TodasAsAmostrasAutorizadasFirebird) { everySample("firebird"); }

// The answer branches, against the simulator.
TEST(EnvioPrograma, DuplicidadeERejeicoes) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string chave = keyOf(r.out);

    // 204: the registry row is gone, SEFAZ has the key; the query settles it.
    s.sql("DELETE FROM SIMDFEREG");
    r = s.nordel("4", "1");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(s.sql("SELECT MENSAGEM FROM SIMDFEREG").find("Autorizado o uso do MDF-e"), std::string::npos);
    // The same registry row reported twice: nothing appended, the uploader started again.
    EXPECT_EQ(shell("wc -l < " + shq((s.dir() / "suite" / "uploader.txt").string())).out, "2\n");
    EXPECT_EQ(shell("cd " + shq((s.dir() / "suite").string()) + " && dbf_dump G_LOGENV.DBF | wc -l").out, "1\n");

    // 539: another key for the same number; the answer's code is kept (no
    // receipt), SEFAZ is asked about its key, and the next run rebuilds that key.
    s.sql("DELETE FROM SIMDFEREG");
    s.sql("UPDATE SIMDFE SET CODCHAVE = '' WHERE CODIGO_MD = " + s.cod("1"));
    r = s.nordel("4", "1");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("com diferença na Chave de Acesso [chMDFe:" + chave), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Situação: 100 - Autorizado o uso do MDF-e"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Chave MDF-e: " + chave), std::string::npos) << r.out;
    EXPECT_EQ(s.requests("retrecepcao"), 0);
    std::string linha = s.sql("SELECT CODCHAVE, RECIBO_MD FROM SIMDFE WHERE CODIGO_MD = " + s.cod("1"));
    EXPECT_EQ(linha, "CODCHAVE\tRECIBO_MD\n" + chave.substr(35, 8) + "\t\n") << r.out;
    EXPECT_EQ(s.sql("SELECT CHAVE FROM SIMDFEREG"), "CHAVE\n");
    r = s.nordel("4", "1");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(keyOf(r.out), chave);
    checkAuthorised(s, "1", chave);
    // One authorisation at SEFAZ for the number.
    EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM manifestos WHERE numero = '1'"), "1\n");

    // 611, as the authoriser words it: the open manifest's number, the sent XML and the answer shown.
    const std::string aberto = "41261212345678000195580010000001231580713421";
    ASSERT_TRUE(s.startSim("--falha 'recepcaosinc=rejeicao:611:Rejeição: Existe MDF-e não encerrado para esta placa, "
                           "tipo de emitente e UF descarregamento [chMDFe Não Encerrada:" + aberto +
                           "][NroProtocolo:941260000000001]@1'"));
    r = s.nordel("4", "2");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("Código de Retorno: 611 - Existe MDF-e não encerrado para esta placa, tipo de emitente e UF "
                         "descarregamento.\n \nMDFe não encerrado nº 000000123"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[XML Enviado]\n<?xml"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[XML Retorno]"), std::string::npos) << r.out;
    EXPECT_NE(s.sql("SELECT HS_EMI FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2")).find(':'), std::string::npos);

    // A time-out after SEFAZ authorised: the rerun gets 204, the same key, one authorisation.
    ASSERT_TRUE(s.startSim("--falha recepcaosinc=atraso:3000@1"));
    r = s.nordel("4", "3", "NORDEL_TIMEOUTWS=1500");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("TimeOut"), std::string::npos) << r.out;
    EXPECT_EQ(s.sql("SELECT CHAVE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("3")), "CHAVE\n");
    s.run("sleep 2");  // the simulator finishes the delayed request
    const std::string naSefaz = s.simSql("SELECT chave FROM manifestos WHERE numero = '3'");
    ASSERT_EQ(naSefaz.size(), 45u) << naSefaz;
    const int sinc = s.requests("recepcaosinc");
    r = s.nordel("4", "3");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(keyOf(r.out), naSefaz.substr(0, 44));
    EXPECT_EQ(s.requests("recepcaosinc"), sinc + 1);
    EXPECT_EQ(s.simSql("SELECT COUNT(*) FROM manifestos WHERE numero = '3'"), "1\n");
    checkAuthorised(s, "3", naSefaz.substr(0, 44));
    EXPECT_NE(s.sql("SELECT MENSAGEM FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("3")).find("Autorizado o uso do MDF-e"),
              std::string::npos);

    // 189 and a text without "Rejeição: ", forced on the reception.
    ASSERT_TRUE(s.startSim("--falha 'recepcaosinc=rejeicao:189:Rejeicao: Seguro da carga nao informado'"));
    s.sql("UPDATE DADOSSIS SET CNPJ_SEGUR = ''");
    r = s.nordel("4", "2");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("CNPJ da seguradora não informado!"), std::string::npos) << r.out;
    ASSERT_TRUE(s.startSim("--falha 'recepcaosinc=rejeicao:999:Falha qualquer do autorizador'"));
    r = s.nordel("4", "2");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("Código de Retorno: 999 - Falha qualquer do autorizador\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[XML Retorno]"), std::string::npos) << r.out;
    EXPECT_EQ(s.sql("SELECT CHAVE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("2")), "CHAVE\n");
}

// A lost answer, or a run ended abruptly at any step, then a rerun: one
// authorisation at SEFAZ, the same key, and never a registry row without its XML.
TEST(EnvioPrograma, RespostaPerdidaEQuedaEmCadaPasso) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    // SEFAZ authorises, its answer is cut short; the rerun gets 204 and settles it.
    ASSERT_TRUE(s.startSim("--falha recepcaosinc=queda"));
    auto r = s.nordel("4", "1");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_EQ(s.sql("SELECT CHAVE FROM SIMDFEREG"), "CHAVE\n");
    ASSERT_TRUE(s.startSim());
    r = s.nordel("4", "1");
    ASSERT_EQ(r.rc, 0) << r.out;
    checkAuthorised(s, "1", keyOf(r.out));

    const char* marcos[] = {"Fim: Geração XML - Função GerarMDFe", "Fim: Envio MDFe - NordelMDFe.Enviar",
                            "Início: Salvando XML - Função GravarXML", "Fim: Salvando XML - Função GravarXML",
                            "Antes GravaSIMDFEREG", "Fim GravaSIMDFEREG", "Antes Enviar Vigial"};
    int codigo = 2;
    for (const char* marco : marcos) {
        SCOPED_TRACE(marco);
        const std::string n = std::to_string(codigo++);
        auto q = s.nordel("4", n, "NORDEL_TESTE_ENCERRAR_EM=" + shq(marco));
        EXPECT_EQ(q.rc, 99) << q.out;
        // Whatever the registry holds has its processed XML.
        std::string reg = s.sql("SELECT CHAVE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod(n));
        if (reg.size() > 10) {
            EXPECT_TRUE(fs::exists(s.company() / "MDFe" / "XML" / (reg.substr(6, 44) + "-mdfe.xml"))) << reg;
        }
        q = s.nordel("4", n);
        EXPECT_EQ(q.rc, 0) << q.out;
        std::string chave = s.sql("SELECT CHAVE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod(n));
        ASSERT_GT(chave.size(), 50u) << q.out;
        // Ended between the registry row and the manifest row: the rerun only marks it "A".
        checkAuthorised(s, n, chave.substr(6, 44), false, std::string(marco) == "Fim GravaSIMDFEREG");
    }
    // One authorisation per key at the simulator.
    auto dup = s.run("python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT COUNT(*) - COUNT(DISTINCT numero) FROM manifestos\").fetchone()[0])' \"$D/estado/simulador.db\"");
    EXPECT_EQ(dup.out, "0\n");
    auto todos = s.run("python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT COUNT(*) FROM manifestos\").fetchone()[0])' \"$D/estado/simulador.db\"");
    EXPECT_EQ(todos.out, "8\n");
    // Every manifest reported for usage once, also those whose run ended before the report.
    EXPECT_EQ(shell("cd " + shq((s.dir() / "suite").string()) + " && dbf_dump G_LOGENV.DBF | wc -l").out, "8\n");
}

// The retired asynchronous lot: only with EnvioAssincrono=1, against an
// authoriser that still serves it; today's authorisers answer it with 996.
TEST(EnvioPrograma, LoteAssincronoSoComOsServicosAntigos) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim("--servicos-assincronos"));
    auto r = s.nordel("4", "1", "NORDEL_ENVIOASSINCRONO=1");
    ASSERT_EQ(r.rc, 0) << r.out;
    checkAuthorised(s, "1", keyOf(r.out), true);
    EXPECT_EQ(s.requests("recepcao"), 1);
    EXPECT_GE(s.requests("retrecepcao"), 1);
    EXPECT_EQ(s.requests("recepcaosinc"), 0);

    ASSERT_TRUE(s.startSim());
    r = s.nordel("4", "2", "NORDEL_ENVIOASSINCRONO=1");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção sincrona!"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(s.sql("SELECT CHAVE FROM SIMDFEREG WHERE CODIGO_MD = " + s.cod("2")), "CHAVE\n");
    r = s.nordel("4", "2");
    EXPECT_EQ(r.rc, 0) << r.out;
    checkAuthorised(s, "2", keyOf(r.out));
}

// Failures before any protocol, one manifest after another: each result
// window's "XML Retorno" holds that run's own answer, or none at all.
TEST(EnvioPrograma, RetornoDeCadaFalhaSemProtocolo) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    auto falha = [&](const std::string& tipo) {
        return s.startSim("--falha 'recepcao=" + tipo + "' --falha 'recepcaosinc=" + tipo + "'");
    };
    auto retorno = [](const std::string& out) {
        auto p = out.find("[XML Retorno]\n");
        return p == std::string::npos ? std::string() : out.substr(p, out.find("\n[", p + 1) - p);
    };
    ASSERT_TRUE(falha("rejeicao:999:Falha do primeiro"));
    auto r = s.nordel("4", "2");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(retorno(r.out).find("Falha do primeiro"), std::string::npos) << r.out;
    ASSERT_TRUE(falha("rejeicao:998:Falha do segundo"));
    r = s.nordel("4", "3");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(retorno(r.out).find("Falha do segundo"), std::string::npos) << r.out;
    EXPECT_EQ(retorno(r.out).find("primeiro"), std::string::npos) << r.out;
    // No answer at all: nothing from an earlier run is shown.
    ASSERT_TRUE(falha("queda"));
    for (const char* n : {"3", "4"}) {
        r = s.nordel("4", n);
        EXPECT_NE(r.rc, 0);
        EXPECT_EQ(retorno(r.out).find("Falha do"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(s.company() / "MDFe" / "LogMDe" / "-ret.XML"));
}

// A server left on UTC (TZ=UTC, or no TZ on a machine whose zone is UTC):
// a PR company's manifest is stamped at -03:00, the DAMDFE prints emission
// and authorisation in that zone (emission first), and the timing log says so.
TEST(EnvioPrograma, FusoDoEstadoNumServidorEmUTC) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    const bool maquinaEmUTC = shell("env -u TZ date +%z").out == "+0000\n";
    struct Caso {
        const char* codigo;
        std::string ambiente;
    } casos[] = {{"1", "TZ=UTC"}, {"2", "env -u TZ"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.ambiente);
        if (c.ambiente == "env -u TZ" && !maquinaEmUTC) {
            std::cout << "[ INFO ] fuso local desta máquina não é UTC: o caso sem TZ não se aplica\n";
            continue;
        }
        s.sql("UPDATE SIMDFE SET DT_EMI = NULL, HS_EMI = '' WHERE CODIGO_MD = " + s.cod(c.codigo));
        auto r = s.nordel("4", c.codigo, c.ambiente);
        ASSERT_EQ(r.rc, 0) << r.out;
        const std::string chave = keyOf(r.out);
        const std::string xml = readAll((s.company() / "MDFe" / "XML" / (chave + "-mdfe.xml")).string());
        auto entre = [](const std::string& t, const std::string& a, const std::string& b) {
            auto i = t.find(a);
            return i == std::string::npos ? std::string() : t.substr(i + a.size(), t.find(b, i) - i - a.size());
        };
        const std::string dhEmi = entre(xml, "<dhEmi>", "</dhEmi>"), dhRecbto = entre(xml, "<dhRecbto>", "</dhRecbto>");
        EXPECT_EQ(dhEmi.substr(19), "-03:00") << dhEmi;
        EXPECT_EQ(dhRecbto.substr(19), "-03:00") << dhRecbto;
        EXPECT_LE(dhEmi, dhRecbto);
        // The printout: "dd/mm/yyyy hh:mm:ss" of the emission and of the protocol, in that order in time.
        const std::string pdf = (s.company() / "MDFe" / "PDF" / (chave + "-mdfe.pdf")).string();
        const std::string texto = shell("pdftotext -layout " + shq(pdf) + " -").out;
        auto br = [](const std::string& iso) {
            return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + " " + iso.substr(11, 8);
        };
        EXPECT_NE(texto.find(br(dhEmi)), std::string::npos) << texto;
        EXPECT_NE(texto.find(br(dhRecbto)), std::string::npos) << texto;
        const std::string log = readAll((s.company() / "MDFe" / "logTempo" / ("00000000" + std::string(c.codigo) + "-1.txt")).string());
        size_t n = 0;
        for (size_t p = log.find("UTC: usando o fuso do estado do emitente PR (-03:00)"); p != std::string::npos;
             p = log.find("UTC: usando o fuso do estado do emitente PR (-03:00)", p + 1))
            ++n;
        EXPECT_EQ(n, 1u) << log;
    }
    // In Brasília time nothing is said.
    s.sql("UPDATE SIMDFE SET DT_EMI = NULL, HS_EMI = '' WHERE CODIGO_MD = " + s.cod("3"));
    ASSERT_EQ(s.nordel("4", "3").rc, 0);
    EXPECT_EQ(readAll((s.company() / "MDFe" / "logTempo" / "000000003-1.txt").string()).find("fuso do estado"),
              std::string::npos);
}

// The technical responsible is the installation's: none without
// RespTecCNPJ, exactly the settings with it, nothing sent with a bad one.
TEST(EnvioPrograma, ResponsavelTecnicoDasConfiguracoes) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    ASSERT_TRUE(s.startSim());
    auto xmlDe = [&](const std::string& out) {
        return readAll((s.company() / "MDFe" / "XML" / (keyOf(out) + "-mdfe.xml")).string());
    };
    auto r = s.nordel("4", "1", "NORDEL_RESPTECCNPJ= NORDEL_RESPTECCONTATO= NORDEL_RESPTECEMAIL= NORDEL_RESPTECFONE=");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(xmlDe(r.out).find("infRespTec"), std::string::npos);
    r = s.nordel("4", "2");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(xmlDe(r.out).find("<infRespTec><CNPJ>12345678999966</CNPJ><xContato>Equipe-de-Teste</xContato>"
                                "<email>resptec@teste.example</email><fone>4133334444</fone></infRespTec>"),
              std::string::npos)
        << xmlDe(r.out);
    const int antes = s.requests("recepcaosinc");
    r = s.nordel("4", "3", "NORDEL_RESPTECCNPJ=12345678999967");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.out.find("RespTecCNPJ inválido: \"12345678999967\""), std::string::npos) << r.out;
    EXPECT_EQ(s.requests("recepcaosinc"), antes);
}

// Contingency (argument 6 "S"): signed and printed, nothing sent or recorded,
// only the empty issue date and time stamped.
TEST(EnvioPrograma, ContingenciaAssinaEImprime) {
    Suite s("dbf");
    ASSERT_TRUE(s.ok()) << s.setupOutput();
    s.sql("UPDATE SIMDFE SET DT_EMI = NULL, HS_EMI = '' WHERE CODIGO_MD = " + s.cod("2"));
    auto r = s.run("\"$B/nordel\" '\\FIRMA01' 4 2 1 USR S");
    EXPECT_EQ(r.rc, 0) << r.out;
    std::string linha = s.sql("SELECT STATUS, HS_EMI FROM SIMDFE WHERE CODIGO_MD = " + s.cod("2"));
    EXPECT_EQ(linha.find("\nP\t"), 13u) << linha;
    EXPECT_NE(linha.find(":"), std::string::npos) << linha;
    EXPECT_EQ(s.sql("SELECT CHAVE FROM SIMDFEREG"), "CHAVE\n");
    EXPECT_FALSE(fs::is_empty(s.company() / "MDFe" / "PDF")) << r.out;
}

TEST(EnvioTextos, RejeicaoComESemPrefixoE611) {
    using nordel::operations::TextoRejeicao;
    EXPECT_EQ(TextoRejeicao("000000001", 999, "Falha qualquer"),
              " \rErro ao enviar MDFe nº 000000001. \r \rCódigo de Retorno: 999 - Falha qualquer");
    EXPECT_EQ(TextoRejeicao("000000001", 215, "Rejeição: Falha no schema XML"),
              " \rErro ao enviar MDFe nº 000000001. \r \rCódigo de Retorno: 215 - Falha no schema XML.");
    const std::string chave = "41261212345678000195580010000001231580713421";
    std::string m = TextoRejeicao("000000009", 611,
                                  "Rejeição: Existe MDF-e não encerrado para esta placa, tipo de emitente e UF "
                                  "descarregamento [chMDFe Não Encerrada:" + chave + "][NroProtocolo:941260000000001]");
    EXPECT_EQ(m, " \rErro ao enviar MDFe nº 000000009. \r \rCódigo de Retorno: 611 - Existe MDF-e não encerrado para "
                 "esta placa, tipo de emitente e UF descarregamento.\r \rMDFe não encerrado nº 000000123");
}

TEST(EnvioTextos, SeguroFaltandoNaOrdemDoCadastro) {
    using nordel::operations::FaltasDoSeguro;
    EXPECT_EQ(FaltasDoSeguro("A", "B", "C", "D"), "");
    std::string m = FaltasDoSeguro(" ", "B", "", "D");
    EXPECT_EQ(m.find("Número da apólice"), 0u);
    EXPECT_NE(m.find("Nome da seguradora não informado!\r\n"), std::string::npos);
    EXPECT_EQ(m.find("averbação"), std::string::npos);
    EXPECT_EQ(m.find("CNPJ"), std::string::npos);
}
