// The program itself, headless, prints manifests of a sample suite: the
// manifest is authorised by the SEFAZ simulator (action 4), then actions 12
// and 21 write PDFs that poppler and zbar read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "test_shell.h"

namespace fs = std::filesystem;
using nordel::shelltest::envText;
using nordel::shelltest::readAll;

namespace {

std::string between(const std::string& s, const std::string& a, const std::string& b) {
    auto i = s.find(a);
    if (i == std::string::npos) return {};
    i += a.size();
    return s.substr(i, s.find(b, i) - i);
}

struct Saida {
    int rc = -1;
    std::string out;
};

class Impressao : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline std::string key, xml;

    static int sh(const std::string& script) {
        std::ofstream(dir / "s.sh") << "set -e; D='" << dir.string() << "'; B='" << envText("NORDEL_TEST_BIN") << "'\n"
                                    << "S=$NORDEL_SCHEMAS; set -a; [ ! -e \"$D/suite/nordel.env\" ] || . \"$D/suite/nordel.env\"; set +a\n"
                                    << "export NORDEL_SCHEMAS=$S NORDEL_HEADLESS=1\n"
                                    << script;
        return std::system(("bash '" + (dir / "s.sh").string() + "'").c_str());
    }
    static Saida nordel(const std::string& args) {
        sh("set +e; \"$B/nordel\" '\\FIRMA01' " + args + " >\"$D/out.txt\" 2>&1; echo $? >\"$D/rc.txt\"\n");
        return {std::atoi(readAll((dir / "rc.txt").string()).c_str()), readAll((dir / "out.txt").string())};
    }
    static std::string text(const std::string& pdf) {
        sh("pdftotext -layout '" + pdf + "' \"$D/t.txt\"\n");
        return readAll((dir / "t.txt").string());
    }
    static std::string codes(const std::string& pdf) {
        sh("rm -f \"$D\"/pg-*.png; pdftoppm -r 200 -png '" + pdf + "' \"$D/pg\"; zbarimg -q \"$D\"/pg-*.png >\"$D/z.txt\" || true\n");
        return readAll((dir / "z.txt").string());
    }
    static fs::path firma() { return dir / "suite/FIRMA01"; }

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("nordel_impressao_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A fourth endorsement row, so the note breaks after three.
        ASSERT_EQ(sh("P=$(python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])')\n"
                     "\"$B/nordel-fixture\" \"$D/suite\" --sefaz-porta $P >/dev/null; set -a; . \"$D/suite/nordel.env\"; set +a\n"
                     "\"$B/nordel-sefaz-sim\" --porta $P --cert \"$D/suite/sefaz/servidor.pem\" --chave \"$D/suite/sefaz/servidor.key\""
                     " --ca-clientes \"$D/suite/sefaz/ca.pem\" --schemas \"$NORDEL_SCHEMAS\" --estado \"$D/estado\" >\"$D/sim.log\" 2>&1 &\n"
                     "SIM=$!; trap 'kill $SIM; wait $SIM 2>/dev/null' EXIT\n"
                     "for i in $(seq 100); do grep -q '^PORTA' \"$D/sim.log\" && break; sleep 0.1; done\n"
                     "\"$B/nordel\" '\\FIRMA01' 4 1 1 USR >\"$D/envio.txt\" 2>&1\n"
                     "\"$B/nordel-tool\" sql \"$D/suite/FIRMA01\" \"INSERT INTO MDFEAVERB (CODIGO_MD, SERIE_MD, SEG_AVERB) VALUES (?, ?, ?)\""
                     " --param 000000001 --param 1 --param AVBD >/dev/null\n"),
                  0)
            << readAll((dir / "envio.txt").string());
        for (auto& e : fs::directory_iterator(firma() / "MDFe/XML"))
            if (e.path().filename().string().ends_with("-mdfe.xml")) xml = e.path().string();
        ASSERT_FALSE(xml.empty());
        key = fs::path(xml).filename().string().substr(0, 44);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path pdf() const { return firma() / "MDFe/PDF" / (key + "-mdfe.pdf"); }
};

TEST_F(Impressao, AutorizadoImprimeChaveProtocoloSeguroQRCodeEBarras) {
    fs::remove(pdf());
    Saida r = nordel("12 1 1 USR");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find(pdf().string()), std::string::npos) << r.out;
    const std::string x = readAll(xml);
    const std::string t = text(pdf().string());
    std::string grupos;
    for (int i = 0; i < 44; i += 4) grupos += (i ? " " : "") + key.substr(i, 4);
    EXPECT_NE(t.find(grupos), std::string::npos) << t;
    const std::string prot = between(x, "<nProt>", "</nProt>");
    ASSERT_FALSE(prot.empty());
    EXPECT_NE(t.find(prot), std::string::npos);
    EXPECT_NE(t.find("TRANSPORTES NORDEL EXEMPLO LTDA"), std::string::npos);
    // The note splits at ";" into lines: "Apólice(s): ", "A - B - C", "D ".
    std::regex nota("Apólice\\(s\\):\\s*\\n\\s*AVB0+1 - AVB0+2 - AVB0+3\\s*\\n\\s*AVBD\\b");
    EXPECT_TRUE(std::regex_search(t, nota)) << t;
    // The file keeps the authorised text.
    EXPECT_EQ(readAll(xml).find("AVBD"), std::string::npos);
    const std::string z = codes(pdf().string());
    std::string qr = between(x, "<qrCodMDFe>", "</qrCodMDFe>");
    if (qr.rfind("<![CDATA[", 0) == 0) qr = qr.substr(9, qr.size() - 12);
    EXPECT_NE(z.find("QR-Code:" + qr + "\n"), std::string::npos) << z << qr;
    EXPECT_NE(z.find("CODE-128:" + key + "\n"), std::string::npos) << z;
}

TEST_F(Impressao, MensagensSemImpressao) {
    struct Caso {
        const char* args;
        const char* preparo;  // shell run before
        const char* mensagem;
    };
    const Caso casos[] = {
        {"12 2 1 USR", "", " MDF-e não autorizado no sistema!"},
        // The XML of both folders without its protocol.
        {"12 1 1 USR",
         "for f in \"$D\"/suite/FIRMA01/MDFe/XML/*-mdfe.xml \"$D\"/suite/FIRMA01/MDFe/XML/Eventos/Enviados/*-mdfe.xml; do"
         " cp \"$f\" \"$f.orig\"; chmod u+w \"$f\"; python3 -c \"import re,sys; p=sys.argv[1]; s=open(p).read();"
         " open(p,'w').write(re.sub(r'<protMDFe.*</protMDFe>','',s,flags=re.S))\" \"$f\"; done\n",
         " XML sem os dados de autorização."},
        {"21 1 1 USR", "", " XML não encontrado nos diretórios encerrado: "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.args);
        fs::remove(pdf());
        ASSERT_EQ(sh(c.preparo), 0);
        Saida r = nordel(c.args);
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_NE(r.out.find(c.mensagem), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(pdf()));
    }
    // Back to the authorised XML for the other tests.
    sh("for f in \"$D\"/suite/FIRMA01/MDFe/XML/*.orig \"$D\"/suite/FIRMA01/MDFe/XML/Eventos/Enviados/*.orig; do"
       " [ -e \"$f\" ] && mv -f \"$f\" \"${f%.orig}\"; done; true\n");
}

TEST_F(Impressao, AutorizadoEncerradoImprimeAPaginaDoEncerramento) {
    const std::string ev =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">"
        "<eventoMDFe versao=\"3.00\"><infEvento Id=\"ID110112" + key + "01\"><cOrgao>41</cOrgao><tpAmb>2</tpAmb>"
        "<CNPJ>12345678000195</CNPJ><chMDFe>" + key + "</chMDFe><dhEvento>2026-12-13T14:00:00-03:00</dhEvento>"
        "<tpEvento>110112</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evEncMDFe>"
        "<descEvento>Encerramento</descEvento><nProt>941260000000001</nProt><dtEnc>2026-12-13</dtEnc><cUF>31</cUF>"
        "<cMun>3106200</cMun></evEncMDFe></detEvento></infEvento></eventoMDFe><retEventoMDFe versao=\"3.00\"><infEvento>"
        "<tpAmb>2</tpAmb><cOrgao>41</cOrgao><cStat>135</cStat><xMotivo>Evento registrado e vinculado a MDF-e</xMotivo>"
        "<chMDFe>" + key + "</chMDFe><tpEvento>110112</tpEvento><nSeqEvento>1</nSeqEvento>"
        "<dhRegEvento>2026-12-13T14:00:05-03:00</dhRegEvento><nProt>941269999999999</nProt></infEvento></retEventoMDFe>"
        "</procEventoMDFe>";
    fs::create_directories(firma() / "MDFe/XML/Eventos/Encerramento");
    std::ofstream(firma() / "MDFe/XML/Eventos/Encerramento" / ("110112" + key + "01-procEventoMDFe.xml")) << ev;
    fs::remove(pdf());
    Saida r = nordel("21 1 1 USR");
    ASSERT_EQ(r.rc, 0) << r.out;
    const std::string t = text(pdf().string());
    const auto pagina = t.find('\f');
    ASSERT_NE(pagina, std::string::npos) << t;
    const std::string enc = t.substr(pagina);
    EXPECT_NE(enc.find("ENCERRAMENTO"), std::string::npos) << enc;
    EXPECT_NE(enc.find("110112"), std::string::npos);
    EXPECT_NE(enc.find("941269999999999"), std::string::npos);
    EXPECT_NE(enc.find("135 - Evento registrado"), std::string::npos);
    EXPECT_NE(enc.find("HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos);
    EXPECT_NE(t.find(between(readAll(xml), "<nProt>", "</nProt>")), std::string::npos);
    // Temporary template gone from the report folder.
    for (auto& e : fs::recursive_directory_iterator(dir / "suite"))
        EXPECT_NE(e.path().filename(), "Autorizado_Encerrado.fr3") << e.path();
    const std::string z = codes(pdf().string());
    EXPECT_NE(z.find("CODE-128:" + key + "\n"), std::string::npos) << z;
}

}  // namespace
