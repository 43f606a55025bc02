// Black-box tests of nordel-sefaz-sim: certificates from the openssl CLI, manifests and events
// written here by hand and signed with xmlsec1, requests sent with curl over mutual TLS, answers
// checked with xmllint against the official schemas.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

// The emitter CNPJ written into every manifest and event by default, and the CNPJ after the colon
// in the "client" certificate's CN. kOtherCnpj goes into the "other" certificate, so sending with
// "other" makes the certificate's CNPJ differ from the emitter's.
const std::string kCnpj = "11222333000181";
const std::string kOtherCnpj = "11444777000161";

using nordel::shelltest::Shell;
// Combined standard output and error of one shell command line; rc is -1 when the command was
// killed or could not start.
Shell run(const std::string& cmd) { return nordel::shelltest::shell(cmd); }

// Truncates and writes the bytes. A file that cannot be opened is not reported here; the command
// that reads it next fails instead.
void writeFile(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Gives "" for a missing file. post relies on this after removing the answer file, so a request
// that got no body yields an empty body rather than an older answer.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Quotes without escaping, unlike shq in test_shell.h, so the paths given to it must hold no
// single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Modulo-11 check digit with weights 2 to 9 cycling from the rightmost digit; the input must be
// digits only. Example for "12": 2×2 + 1×3 = 7, 7 % 11 = 7, d = 4, giving '4'. When the remainder
// is 0 or 1, d is 11 or 10 and the digit is '0'.
char checkDigit(const std::string& k43) {
    int sum = 0, w = 2;
    for (auto it = k43.rbegin(); it != k43.rend(); ++it) {
        sum += (*it - '0') * w;
        w = w == 9 ? 2 : w + 1;
    }
    int d = 11 - sum % 11;
    return static_cast<char>('0' + (d >= 10 ? 0 : d));
}

// Text of every <element>…</element> in document order, duplicates kept; tests rely on that order
// to compare a lot's cStat followed by its protocol's cStat. Only tags written exactly as
// <element>, with no attributes or prefix, around text with no '<' are matched.
std::vector<std::string> all(const std::string& text, const std::string& element) {
    std::vector<std::string> out;
    std::regex re("<" + element + ">([^<]*)</" + element + ">");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// "" when the element is absent, so comparing with "" checks that an answer carries no such
// element.
std::string first(const std::string& text, const std::string& element) {
    auto v = all(text, element);
    return v.empty() ? "" : v.front();
}

// Enveloped XML-DSig skeleton: xmlsec1 fills the empty DigestValue, SignatureValue and
// X509Certificate. @ID@ marks where the Id of the signed element goes, after '#'.
const char* kSignatureTemplate =
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#@ID@\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
    "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue></DigestValue></Reference>"
    "</SignedInfo><SignatureValue></SignatureValue><KeyInfo><X509Data><X509Certificate></X509Certificate>"
    "</X509Data></KeyInfo></Signature>";

// The ids passed here are letters and digits only, so nothing in them is special to
// regex_replace's replacement text.
std::string signatureTemplate(const std::string& id) {
    return std::regex_replace(kSignatureTemplate, std::regex("@ID@"), id);
}

// key is the 44-digit access key; the manifest's Id is "MDFe" followed by it.
struct Manifest {
    std::string key, xml;  // xml: unsigned, with the signature template
};

// The defaults give a manifest the simulator authorises. Tests change single fields through
// designated initialisers and pick a distinct number and plate per manifest, since a reused number
// with another key is refused with 539 and a second open manifest for a plate with 611.
struct ManifestFields {
    int number = 1;
    std::string plate = "ABC1D23";
    std::string cnpj = kCnpj;
    std::string tpAmb = "2";
    std::string cMDF = "12345678";
    bool breakCheckDigit = false;
    std::string emitterUf = "PR";
    std::string tpEmit = "2";
    std::string infANTT;   // whole group, before veicTracao
    std::string prop;      // owner of the traction vehicle
    std::string prodPred;  // whole group, before tot
};

// Builds the access key from the same values written into ide and emit, so key and body agree
// unless a field is deliberately changed.
Manifest makeManifest(const ManifestFields& s) {
    char num[10];
    // Nine digits, zero-padded; num has room for nine plus the terminator, and the numbers used
    // here stay below 10^9. Example: 20 becomes "000000020".
    std::snprintf(num, sizeof num, "%09d", s.number);
    // 2 + 4 + 14 + 2 + 3 + 9 + 1 + 8 = 43 digits. "41" matches <cUF>, "58" <mod>, "001" series 1,
    // "1" <tpEmis>, then cMDF. The check digit makes 44.
    std::string k43 = "41" + std::string("2612") + s.cnpj + "58" + "001" + num + "1" + s.cMDF;
    char dv = checkDigit(k43);
    // Shifts the digit by one, wrapping '9' to '0', so it is always wrong. cDV in the body carries
    // the same wrong digit, so the simulator can only notice it by recomputing (253 in
    // RejectsManifestsLikeTheAuthoriser).
    if (s.breakCheckDigit) dv = dv == '9' ? '0' : static_cast<char>(dv + 1);
    Manifest m;
    m.key = k43 + dv;
    // emitterUf changes only enderEmit/UF while the key and ide/cUF keep 41, which is what the 226
    // case needs. infANTT goes before veicTracao, prop inside it after tara, and prodPred before
    // tot; empty strings leave these out.
    m.xml = "<MDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\"><infMDFe versao=\"3.00\" Id=\"MDFe" + m.key +
            "\"><ide><cUF>41</cUF><tpAmb>" + s.tpAmb + "</tpAmb><tpEmit>" + s.tpEmit + "</tpEmit><mod>58</mod><serie>1</serie><nMDF>" +
            std::to_string(s.number) + "</nMDF><cMDF>" + s.cMDF + "</cMDF><cDV>" + std::string(1, dv) +
            "</cDV><modal>1</modal><dhEmi>2026-12-13T08:00:00-03:00</dhEmi><tpEmis>1</tpEmis><procEmi>0</procEmi>"
            "<verProc>Nordel 3.0</verProc><UFIni>PR</UFIni><UFFim>SC</UFFim><infMunCarrega><cMunCarrega>4106902"
            "</cMunCarrega><xMunCarrega>CURITIBA</xMunCarrega></infMunCarrega></ide><emit><CNPJ>" +
            s.cnpj +
            "</CNPJ><IE>1234567890</IE><xNome>TRANSPORTES TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr>"
            "<nro>100</nro><xBairro>CENTRO</xBairro><cMun>4106902</cMun><xMun>CURITIBA</xMun><UF>" +
            s.emitterUf + "</UF></enderEmit></emit>"
            "<infModal versaoModal=\"3.00\"><rodo xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" + s.infANTT +
            "<veicTracao><placa>" +
            s.plate + "</placa><tara>5000</tara>" + s.prop + "<condutor><xNome>JOAO DA SILVA</xNome><CPF>12345678909</CPF></condutor>"
            "<tpRod>02</tpRod><tpCar>02</tpCar><UF>PR</UF></veicTracao></rodo></infModal><infDoc><infMunDescarga>"
            "<cMunDescarga>4205407</cMunDescarga><xMunDescarga>FLORIANOPOLIS</xMunDescarga><infNFe><chNFe>"
            "41261211222333000181550010000000011000000010</chNFe></infNFe></infMunDescarga></infDoc>" + s.prodPred +
            "<tot><qNFe>1"
            "</qNFe><vCarga>1000.00</vCarga><cUnid>01</cUnid><qCarga>100.0000</qCarga></tot></infMDFe>" +
            signatureTemplate("MDFe" + m.key) + "</MDFe>";
    // xml is still unsigned; sign with "infMDFe" must run before it is sent.
    return m;
}

// 110111 builds a cancellation and 110112 a closing, both quoting nProt. Any other type builds a
// driver inclusion, which ignores nProt. cnpj and cOrgao default to the emitter and the key's
// state; tests vary them to get 574 and 250.
std::string makeEvent(const std::string& type, const std::string& key, const std::string& nProt,
                      const std::string& cnpj = kCnpj, const std::string& cOrgao = "41") {
    std::string det;
    if (type == "110111")
        det = "<evCancMDFe><descEvento>Cancelamento</descEvento><nProt>" + nProt +
              "</nProt><xJust>Cancelamento por erro de digitacao</xJust></evCancMDFe>";
    else if (type == "110112")
        det = "<evEncMDFe><descEvento>Encerramento</descEvento><nProt>" + nProt +
              "</nProt><dtEnc>2026-12-13</dtEnc><cUF>42</cUF><cMun>4205407</cMun></evEncMDFe>";
    else
        det = "<evIncCondutorMDFe><descEvento>Inclusao Condutor</descEvento><condutor><xNome>MARIA SOUZA</xNome>"
              "<CPF>98765432100</CPF></condutor></evIncCondutorMDFe>";
    // 2 + 6 + 44 + 2 = 54 characters; the trailing "01" matches nSeqEvento 1, and the same id is
    // put in the signature's Reference.
    std::string id = "ID" + type + key + "01";
    return "<eventoMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><infEvento Id=\"" + id +
           "\"><cOrgao>" + cOrgao + "</cOrgao><tpAmb>2</tpAmb><CNPJ>" + cnpj + "</CNPJ><chMDFe>" + key +
           "</chMDFe><dhEvento>2026-12-13T09:00:00-03:00</dhEvento><tpEvento>" + type +
           "</tpEvento><nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\">" + det + "</detEvento></infEvento>" +
           signatureTemplate(id) + "</eventoMDFe>";
}

// One row per web service. id names the request and answer files, path is the URL path, and wsdl
// builds both the namespace of mdfeCabecMsg/mdfeDadosMsg and the SOAPAction prefix. action is the
// SOAPAction suffix, answerRoot the element xmllint extracts, and answerSchema a path under the
// schemas folder.
struct Service {
    const char* id;
    const char* path;
    const char* wsdl;
    const char* action;
    const char* answerRoot;
    const char* answerSchema;
};

const Service kStatus{"status", "/ws/mdfestatusservico/MDFeStatusServico.asmx", "MDFeStatusServico",
                      "mdfeStatusServicoMDF", "retConsStatServMDFe", "PL_MDFe_300a/retConsStatServMDFe_v3.00.xsd"};
const Service kReception{"recepcao", "/ws/mdferecepcao/MDFeRecepcao.asmx", "MDFeRecepcao", "mdfeRecepcaoLote",
                         "retEnviMDFe", "PL_MDFe_300a/retEnviMDFe_v3.00.xsd"};
const Service kReceipt{"retrecepcao", "/ws/mdferetrecepcao/MDFeRetRecepcao.asmx", "MDFeRetRecepcao", "mdfeRetRecepcao",
                       "retConsReciMDFe", "PL_MDFe_300a/retConsReciMDFe_v3.00.xsd"};
const Service kSync{"recepcaosinc", "/ws/MDFeRecepcaoSinc/MDFeRecepcaoSinc.asmx", "MDFeRecepcaoSinc", "mdfeRecepcao",
                    "retMDFe", "PL_MDFe_300a/retMDFe_v3.00.xsd"};
const Service kSituation{"consulta", "/ws/mdfeconsulta/MDFeConsulta.asmx", "MDFeConsulta", "mdfeConsultaMDF",
                         "retConsSitMDFe", "PL_MDFe_300a/retConsSitMDFe_v3.00.xsd"};
const Service kEvent{"evento", "/ws/mdferecepcaoevento/MDFeRecepcaoEvento.asmx", "MDFeRecepcaoEvento",
                     "mdfeRecepcaoEvento", "retEventoMDFe", "PL_MDFe_300a/retEventoMDFe_v3.00.xsd"};
const Service kNotClosed{"naoenc", "/ws/mdfeconsnaoenc/MDFeConsNaoEnc.asmx", "MDFeConsNaoEnc", "mdfeConsNaoEnc",
                         "retConsMDFeNaoEnc", "PL_MDFe_300a/retConsMDFeNaoEnc_v3.00.xsd"};
// The path is sent exactly as written, including its own "/WS/" casing.
const Service kDist{"distdfe", "/WS/MDFeDistribuicaoDFe/MDFeDistribuicaoDFe.asmx", "MDFeDistribuicaoDFe",
                    "mdfeDistDFeInteresse", "retDistDFeInt", "PL_MDFeDistDFe_100/retDistDFeInt_v1.00.xsd"};

// curlRc is curl's exit code, nonzero when TLS is refused or the connection is cut. http is 0 when
// curl reports no status, and body is "" when no answer file was written.
struct Answer {
    int curlRc = 0;
    int http = 0;
    std::string body;
};

// Each test starts its own simulator on a free port with a state folder of its own. The CA and
// certificates are made once and shared by the whole suite.
class SefazSimTest : public ::testing::Test {
protected:
    // Suite-wide folder holding the keys and certificates; each test works in a subfolder named
    // after it.
    static inline fs::path dir_;

    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "nordel-sefaz-sim-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in tmpl's own buffer, so tmpl then names the folder it
        // created.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // openssl runs from dir_, so the relative file names in the arguments below are read and
        // written there.
        auto ssl = [](const std::string& args) {
            Shell r = run("cd " + q(dir_) + " && openssl " + args);
            ASSERT_EQ(r.rc, 0) << args << "\n" << r.out;
        };
        // Elliptic keys for the authority and the server are quick to make; the signing profile
        // needs RSA, so one RSA key serves every client certificate.
        ssl("ecparam -name prime256v1 -genkey -noout -out ca.key");
        // Self-signed CA certificate; the simulator gets it as --ca-clientes and curl as --cacert.
        ssl("req -x509 -new -key ca.key -out ca.pem -days 30 -subj '/CN=AC Teste Nordel'");
        ssl("ecparam -name prime256v1 -genkey -noout -out server.key");
        writeFile(dir_ / "server.ext", "subjectAltName=IP:127.0.0.1\n");
        ssl("req -new -key server.key -out server.csr -subj '/CN=127.0.0.1'");
        // -CAcreateserial writes a serial file beside ca.pem on first use; later signatures reuse
        // it.
        ssl("x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 -extfile server.ext");
        ssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out client.key");
        // CN is "company name:CNPJ". The simulator compares this CNPJ with the emitter's: 213 when
        // they differ.
        for (auto [name, cn] : {std::pair<std::string, std::string>{"client", "TRANSPORTES TESTE LTDA:" + kCnpj},
                                {"other", "OUTRA EMPRESA LTDA:" + kOtherCnpj}}) {
            // The "other" certificate reuses the client's RSA key; only the certificate, and so
            // the CNPJ, differs.
            if (name != "client") fs::copy_file(dir_ / "client.key", dir_ / (name + ".key"));
            ssl("req -new -key " + name + ".key -out " + name + ".csr -subj '/CN=" + cn + "'");
            ssl("x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + name + ".pem -days 30");
        }
        // A client certificate from an authority the simulator does not trust.
        fs::copy_file(dir_ / "client.key", dir_ / "rogue.key");
        // Same CNPJ as the client but self-signed, so a refusal can only come from the unknown
        // issuer.
        ssl("req -x509 -new -key rogue.key -out rogue.pem -days 30 -subj '/CN=INTRUSO:" + kCnpj + "'");
    }

    // Errors are ignored through error_code, so a failed cleanup does not fail the suite.
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // NORDEL_TEST_BIN and NORDEL_SCHEMAS win when set and non-empty; otherwise the compiled-in
    // SIM_* folders are used. state_ lies inside the test's own folder, so each test starts from
    // an empty simulator state.
    void SetUp() override {
        const char* bin = std::getenv("NORDEL_TEST_BIN");
        const char* schemas = std::getenv("NORDEL_SCHEMAS");
        if (!bin || !*bin) bin = SIM_BIN_DIR;
        if (!schemas || !*schemas) schemas = SIM_SCHEMAS_DIR;
        bin_ = fs::path(bin) / "nordel-sefaz-sim";
        schemas_ = schemas;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        work_ = dir_ / info->name();
        fs::create_directories(work_);
        state_ = work_ / "estado";
    }

    // Stops the simulator after each test, so no child process outlives it.
    void TearDown() override { stop(); }

    // The retired asynchronous services are served unless servicosAntigos is false (today's authorisers).
    void start(const std::vector<std::string>& extra = {}, bool servicosAntigos = true) {
        // Stopping first lets a test call start again: a new process over the same state folder,
        // as in RestartKeepsWhatWasAuthorised.
        stop();
        // "--porta 0" lets the simulator choose a port, which it announces as "PORTA n" on its
        // first output line.
        std::vector<std::string> args = {bin_.string(), "--porta", "0", "--cert", (dir_ / "server.pem").string(),
                                         "--chave", (dir_ / "server.key").string(), "--ca-clientes",
                                         (dir_ / "ca.pem").string(), "--schemas", schemas_.string(), "--estado",
                                         state_.string()};
        // Switches on the retired lot reception and receipt query; without it they answer 996.
        if (servicosAntigos) args.push_back("--servicos-assincronos");
        args.insert(args.end(), extra.begin(), extra.end());
        // Waits up to 15 s for the announced port. A non-empty result is whatever the program
        // printed instead, shown by the assertion.
        std::string erro = sim_.iniciar(args, 15000);
        ASSERT_EQ(erro, "");
        port_ = sim_.porta();
    }

    void stop() { sim_.parar(); }

    // The path for a file in this test's work folder.
    fs::path file(const std::string& name) const { return work_ / name; }

    // SOAP 1.2 envelope with cUF 41 and version 3.00 in the header. The payload is pasted raw into
    // mdfeDadosMsg, so it must be an XML fragment without a declaration, or the Base64 text of the
    // synchronous service.
    std::string envelope(const Service& s, const std::string& payload) const {
        std::string ns = std::string("http://www.portalfiscal.inf.br/mdfe/wsdl/") + s.wsdl;
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Header><mdfeCabecMsg xmlns=\"" +
               ns + "\"><cUF>41</cUF><versaoDados>3.00</versaoDados></mdfeCabecMsg></soap12:Header><soap12:Body>"
               "<mdfeDadosMsg xmlns=\"" + ns + "\">" + payload + "</mdfeDadosMsg></soap12:Body></soap12:Envelope>";
    }

    // Request and answer files are named per service and overwritten on each call. An empty cert
    // sends no client certificate; any other name picks <name>.pem and <name>.key from the suite
    // folder.
    Answer post(const Service& s, const std::string& payload, const std::string& cert = "client") {
        fs::path req = file(std::string("req-") + s.id + ".xml"), resp = file(std::string("resp-") + s.id + ".xml");
        writeFile(req, envelope(s, payload));
        std::string certArgs = cert.empty() ? "" : " --cert " + q(dir_ / (cert + ".pem")) + " --key " + q(dir_ / (cert + ".key"));
        std::string action = std::string("http://www.portalfiscal.inf.br/mdfe/wsdl/") + s.wsdl + "/" + s.action;
        // Removed first so that, when curl writes nothing, the body read below is "" and not an
        // earlier answer.
        fs::remove(resp);
        // The body goes to the file with -o, so standard output holds only the status code printed
        // by -w. Any -sS error text comes before it in the combined output.
        Shell r = run("curl -sS --max-time 20 --cacert " + q(dir_ / "ca.pem") + certArgs +
                    " -H 'Content-Type: application/soap+xml; charset=utf-8' -H 'SOAPAction: \"" + action + "\"'" +
                    " --data-binary @" + q(req) + " -o " + q(resp) + " -w '%{http_code}' https://127.0.0.1:" +
                    std::to_string(port_) + s.path);
        Answer a;
        a.curlRc = r.rc;
        std::smatch m;
        // The last three digits of the output. curl prints "000" when no answer came, which gives
        // http 0.
        if (std::regex_search(r.out, m, std::regex("(\\d{3})$"))) a.http = std::stoi(m[1]);
        a.body = readFile(resp);
        return a;
    }

    // The result element's content validated on its own with xmllint against the official schema.
    void expectValidAnswer(const Service& s, const Answer& a) {
        ASSERT_EQ(a.curlRc, 0);
        ASSERT_EQ(a.http, 200) << a.body;
        fs::path resp = file(std::string("valid-") + s.id + ".xml"), ret = file(std::string("ret-") + s.id + ".xml");
        writeFile(resp, a.body);
        Shell x = run("xmllint --xpath \"//*[local-name()='" + std::string(s.answerRoot) + "']\" " + q(resp) + " > " + q(ret));
        ASSERT_EQ(x.rc, 0) << x.out << a.body;
        Shell v = run("xmllint --noout --schema " + q(schemas_ / s.answerSchema) + " " + q(ret));
        EXPECT_EQ(v.rc, 0) << s.id << ": " << v.out << "\n" << readFile(ret);
    }

    // Signs with xmlsec1 (the certificate goes into KeyInfo) and returns the signed text.
    std::string sign(const std::string& xml, const std::string& idElement, const std::string& cert = "client") {
        static int n = 0;
        fs::path in = file("assinar-" + std::to_string(++n) + ".xml"), out = file("assinado-" + std::to_string(n) + ".xml");
        writeFile(in, xml);
        // xmlsec1 loads the key together with its certificate, which it writes into
        // X509Certificate. --id-attr:Id makes the Id attribute of idElement an XML ID, so
        // Reference URI "#…" resolves.
        Shell r = run("xmlsec1 --sign --privkey-pem " + q(dir_ / (cert + ".key")) + "," + q(dir_ / (cert + ".pem")) +
                    " --id-attr:Id " + idElement + " --output " + q(out) + " " + q(in));
        EXPECT_EQ(r.rc, 0) << r.out;
        std::string s = readFile(out);
        // The declaration is dropped because the signed text is embedded inside enviMDFe or
        // mdfeDadosMsg, where a declaration cannot appear. The leading line breaks left after it
        // are removed next.
        if (s.rfind("<?xml", 0) == 0) s = s.substr(s.find("?>") + 2);
        while (!s.empty() && (s.front() == '\n' || s.front() == '\r')) s.erase(s.begin());
        return s;
    }

    // idLote is always 1; each lot carries exactly one manifest.
    std::string lot(const std::string& signedMdfe) const {
        return "<enviMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><idLote>1</idLote>" + signedMdfe +
               "</enviMDFe>";
    }

    // The receipt query for a lot number nRec, in the test environment (tpAmb 2).
    std::string receiptQuery(const std::string& nRec) const {
        return "<consReciMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb><nRec>" + nRec +
               "</nRec></consReciMDFe>";
    }

    // Situation query for one access key, in the test environment.
    std::string situationQuery(const std::string& key) const {
        return "<consSitMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb>"
               "<xServ>CONSULTAR</xServ><chMDFe>" + key + "</chMDFe></consSitMDFe>";
    }

    // Synchronous reception: the signed MDFe, gzip-compressed and Base64-encoded by the shell tools.
    Answer sendSync(const std::string& signedMdfe) {
        fs::path plain = file("sinc.xml");
        writeFile(plain, signedMdfe);
        Shell b = run("gzip -c -n " + q(plain) + " | base64 -w0");
        EXPECT_EQ(b.rc, 0);
        return post(kSync, b.out);
    }

    // Issues a manifest through the synchronous service; returns its protocol number.
    std::string authorise(const ManifestFields& fields, std::string* key = nullptr) {
        Manifest m = makeManifest(fields);
        if (key) *key = m.key;
        Answer a = sendSync(sign(m.xml, "infMDFe"));
        EXPECT_EQ(first(a.body, "cStat"), "100") << a.body;
        return first(a.body, "nProt");
    }

    // The event is signed with the "client" certificate; the result is its cStat, or "" when the
    // answer has none.
    std::string eventStatus(const std::string& type, const std::string& key, const std::string& nProt) {
        Answer a = post(kEvent, sign(makeEvent(type, key, nProt), "infEvento"));
        return first(a.body, "cStat");
    }

    // Set in SetUp for each test: the simulator binary, schema folder, the test's work folder and
    // the simulator's state folder.
    fs::path bin_, schemas_, work_, state_;
    // Owns the simulator's child process; parar and its destructor send SIGTERM and wait for it.
    nordel::shelltest::ProgramaComPorta sim_;
    // Port announced by the latest start; post and the raw curl commands connect to it.
    int port_ = 0;
};

// Each call feeds the next: reception gives nRec, the receipt gives nProt, and the event uses both
// the key and nProt. The situation query then shows the event, the not-closed query lists
// manifests 10 and 11, and distribution returns the first stored document.
TEST_F(SefazSimTest, EveryServiceAnswersWithItsOfficialAnswerSchema) {
    start();
    // Manifest 11 below uses another plate; with the same plate it would be refused with 611 while
    // this one is open.
    Manifest m = makeManifest({.number = 10, .plate = "AAA1A11"});
    std::string signedMdfe = sign(m.xml, "infMDFe");

    Answer st = post(kStatus, "<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">"
                              "<tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServMDFe>");
    expectValidAnswer(kStatus, st);
    EXPECT_EQ(first(st.body, "cStat"), "107");

    Answer rec = post(kReception, lot(signedMdfe));
    expectValidAnswer(kReception, rec);
    EXPECT_EQ(first(rec.body, "cStat"), "103");
    std::string nRec = first(rec.body, "nRec");
    // The receipt number is 15 digits long.
    ASSERT_EQ(nRec.size(), 15u);

    Answer ret = post(kReceipt, receiptQuery(nRec));
    expectValidAnswer(kReceipt, ret);
    // The lot's own cStat comes first in the answer, then the manifest's protocol status.
    EXPECT_EQ(all(ret.body, "cStat"), (std::vector<std::string>{"104", "100"}));
    std::string nProt = first(ret.body, "nProt");

    Answer sync = sendSync(sign(makeManifest({.number = 11, .plate = "BBB2B22"}).xml, "infMDFe"));
    expectValidAnswer(kSync, sync);
    EXPECT_EQ(first(sync.body, "cStat"), "100");

    // 110114 takes makeEvent's driver-inclusion branch.
    Answer ev = post(kEvent, sign(makeEvent("110114", m.key, nProt), "infEvento"));
    expectValidAnswer(kEvent, ev);
    EXPECT_EQ(first(ev.body, "cStat"), "135");

    Answer sit = post(kSituation, situationQuery(m.key));
    expectValidAnswer(kSituation, sit);
    EXPECT_EQ(first(sit.body, "cStat"), "100");
    EXPECT_NE(sit.body.find("<evIncCondutorMDFe>"), std::string::npos) << "a consulta traz os eventos\n" << sit.body;

    // The event goes back whole: a processed event, valid, whose signature still verifies.
    fs::path sitFile = file("sit.xml"), procEv = file("sit-evento.xml");
    writeFile(sitFile, sit.body);
    // XPath positions start at 1, so this takes the second procEventoMDFe in document order.
    Shell pe = run("xmllint --xpath \"(//*[local-name()='procEventoMDFe'])[2]\" " + q(sitFile) + " > " + q(procEv));
    ASSERT_EQ(pe.rc, 0) << pe.out;
    EXPECT_EQ(run("xmllint --noout --schema " + q(schemas_ / "PL_MDFe_300a/procEventoMDFe_v3.00.xsd") + " " + q(procEv)).rc, 0);
    // The signature is the client's; it verifies only against ca.pem, which issued the client
    // certificate.
    Shell ver = run("xmlsec1 --verify --trusted-pem " + q(dir_ / "ca.pem") + " --id-attr:Id infEvento " + q(procEv));
    EXPECT_EQ(ver.rc, 0) << ver.out;

    Answer ne = post(kNotClosed, "<consMDFeNaoEnc xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2"
                                 "</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS</xServ><CNPJ>" + kCnpj + "</CNPJ></consMDFeNaoEnc>");
    expectValidAnswer(kNotClosed, ne);
    EXPECT_EQ(first(ne.body, "cStat"), "111");
    // Manifests 10 and 11 are both authorised and neither is closed.
    EXPECT_EQ(all(ne.body, "chMDFe").size(), 2u);

    Answer dist = post(kDist, "<distDFeInt xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"1.00\"><tpAmb>2</tpAmb>"
                              "<CNPJ>" + kCnpj + "</CNPJ><distNSU><ultNSU>000000000000000</ultNSU></distNSU></distDFeInt>");
    expectValidAnswer(kDist, dist);
    EXPECT_EQ(first(dist.body, "cStat"), "138");
    // The first document is the authorised manifest, gzip + Base64, valid as a processed MDF-e.
    fs::path zipped = file("dist.xml"), proc = file("dist-proc.xml");
    writeFile(zipped, dist.body);
    // string() gives the element's text, which is then Base64-decoded and gunzipped into a plain
    // procMDFe.
    Shell unz = run("xmllint --xpath \"string((//*[local-name()='docZip'])[1])\" " + q(zipped) + " | base64 -d | gunzip > " + q(proc));
    ASSERT_EQ(unz.rc, 0) << unz.out;
    Shell v = run("xmllint --noout --schema " + q(schemas_ / "PL_MDFe_300a/procMDFe_v3.00.xsd") + " " + q(proc));
    EXPECT_EQ(v.rc, 0) << v.out;
    Shell sv = run("xmlsec1 --verify --trusted-pem " + q(dir_ / "ca.pem") + " --id-attr:Id infMDFe " + q(proc));
    EXPECT_EQ(sv.rc, 0) << sv.out;
}

// As the authorisers since NT 2024.001: the lot reception and the receipt
// query answer 996 (valid answers), only the synchronous reception authorises.
TEST_F(SefazSimTest, RetiredAsynchronousServicesAnswer996ByDefault) {
    // Default start, without the retired asynchronous services.
    start({}, false);
    const std::string texto =
        "Rejeição: Serviço de recepção de lotes desativado (NT2024.001). Migrar para recepção sincrona!";
    // The same number and plate are sent again at 570. This works only because the refused lot
    // left no record, so there is no 539 or 611.
    Answer rec = post(kReception, lot(sign(makeManifest({.number = 20, .plate = "CCC3C33"}).xml, "infMDFe")));
    expectValidAnswer(kReception, rec);
    EXPECT_EQ(first(rec.body, "cStat"), "996");
    EXPECT_EQ(first(rec.body, "xMotivo"), texto);
    // A refused lot gets no receipt number.
    EXPECT_EQ(first(rec.body, "nRec"), "");
    // An arbitrary receipt number still gets 996 and not 106, so the service is refused before any
    // lookup.
    Answer ret = post(kReceipt, receiptQuery("411000000000001"));
    expectValidAnswer(kReceipt, ret);
    EXPECT_EQ(first(ret.body, "cStat"), "996");
    EXPECT_EQ(first(ret.body, "xMotivo"), texto);
    Answer sync = sendSync(sign(makeManifest({.number = 20, .plate = "CCC3C33"}).xml, "infMDFe"));
    expectValidAnswer(kSync, sync);
    EXPECT_EQ(first(sync.body, "cStat"), "100");
}

// Each refusal happens during the TLS handshake, so curl fails and no HTTP answer is written.
TEST_F(SefazSimTest, RefusesConnectionsWithoutATrustedClientCertificate) {
    start();
    std::string status = "<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb>"
                         "<xServ>STATUS</xServ></consStatServMDFe>";
    // An empty cert name means curl sends no client certificate.
    Answer none = post(kStatus, status, "");
    EXPECT_NE(none.curlRc, 0) << "sem certificado de cliente a conexão deve ser recusada";
    EXPECT_TRUE(none.body.empty());
    Answer rogue = post(kStatus, status, "rogue");
    EXPECT_NE(rogue.curlRc, 0) << "certificado de AC desconhecida deve ser recusado";
    // --tls-max 1.1 caps the client at TLS 1.1 while offering a valid client certificate, so only
    // the version can cause the refusal.
    Shell tls11 = run("curl -sS --max-time 10 --tls-max 1.1 --cacert " + q(dir_ / "ca.pem") + " --cert " +
                    q(dir_ / "client.pem") + " --key " + q(dir_ / "client.key") + " https://127.0.0.1:" +
                    std::to_string(port_) + kStatus.path);
    EXPECT_NE(tls11.rc, 0) << "TLS abaixo de 1.2 deve ser recusado";
    // A client willing to go down to TLS 1.1 gets the server's protocol-version alert.
    Shell s11 = run("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                    " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' 2>&1");
    EXPECT_NE(s11.out.find("alert protocol version"), std::string::npos) << s11.out;
    // After the refused connections the simulator still serves a proper client.
    Answer ok = post(kStatus, status);
    EXPECT_EQ(ok.curlRc, 0);
    EXPECT_EQ(first(ok.body, "cStat"), "107");
}

TEST_F(SefazSimTest, AuthorisesASignedManifestAndRejectsTamperedOrInvalidOnes) {
    start();
    Manifest m = makeManifest({.number = 20});
    std::string signedMdfe = sign(m.xml, "infMDFe");

    // Same signed manifest with one byte changed inside the signed part.
    std::string tampered = signedMdfe;
    auto pos = tampered.find("TRANSPORTES TESTE LTDA");
    ASSERT_NE(pos, std::string::npos);
    tampered[pos + 21] = 'B';
    // The lot reception still accepts it (103); the broken signature shows only when the receipt
    // is queried, as 297.
    Answer bad = post(kReception, lot(tampered));
    ASSERT_EQ(first(bad.body, "cStat"), "103");
    Answer badRet = post(kReceipt, receiptQuery(first(bad.body, "nRec")));
    EXPECT_EQ(all(badRet.body, "cStat"), (std::vector<std::string>{"104", "297"})) << badRet.body;

    // Invalid against the schema: the schema's own message comes back with 215.
    std::string invalid = signedMdfe;
    pos = invalid.find("<xNome>TRANSPORTES TESTE LTDA</xNome>");
    // 37 is the length of "<xNome>TRANSPORTES TESTE LTDA</xNome>" (7 + 22 + 8). A one-letter name
    // is below the schema's minimum length.
    invalid.replace(pos, 37, "<xNome>T</xNome>");
    Answer inv = post(kReception, lot(invalid));
    // The schema error is reported at reception with 215, not 297, although the edit also breaks
    // the signature.
    EXPECT_EQ(first(inv.body, "cStat"), "215");
    std::string motivo = first(inv.body, "xMotivo");
    EXPECT_NE(motivo.find("xNome"), std::string::npos) << motivo;
    EXPECT_NE(motivo.find("minLength"), std::string::npos) << motivo;
    EXPECT_TRUE(all(inv.body, "nRec").empty());

    Answer rec = post(kReception, lot(signedMdfe));
    Answer ret = post(kReceipt, receiptQuery(first(rec.body, "nRec")));
    EXPECT_EQ(all(ret.body, "cStat"), (std::vector<std::string>{"104", "100"})) << ret.body;
    EXPECT_EQ(first(ret.body, "chMDFe"), m.key);
    std::string nProt = first(ret.body, "nProt");
    // 15 digits with a fixed five-digit prefix.
    EXPECT_TRUE(std::regex_match(nProt, std::regex("94126[0-9]{10}"))) << nProt;
    // digVal in the protocol is the manifest's own DigestValue.
    EXPECT_EQ(first(ret.body, "digVal"), first(signedMdfe, "DigestValue"));

    // Sending it again: same key authorised before.
    EXPECT_EQ(first(sendSync(signedMdfe).body, "cStat"), "204");
}

TEST_F(SefazSimTest, RejectsManifestsLikeTheAuthoriser) {
    start();
    // Manifest 30 is authorised first so that the case reusing number 30 with another cMDF
    // collides with it (539).
    authorise({.number = 30, .plate = "CCC3C33"});
    struct Case {
        const char* name;
        ManifestFields fields;
        std::string cert;
        std::string cStat;
    };
    std::vector<Case> cases = {
        {"CNPJ do certificado não é o do emitente", {.number = 31, .plate = "DDD4D44"}, "other", "213"},
        {"ambiente de produção num simulador de homologação", {.number = 32, .plate = "EEE5E55", .tpAmb = "1"}, "client", "252"},
        {"dígito verificador da chave errado", {.number = 33, .plate = "FFF6F66", .breakCheckDigit = true}, "client", "253"},
        {"mesmo número e série com outra chave", {.number = 30, .plate = "GGG7G77", .cMDF = "87654321"}, "client", "539"},
        {"UF do emitente diferente da UF da chave", {.number = 34, .plate = "NNN5N55", .emitterUf = "SC"}, "client", "226"},
    };
    // Each case is signed with its own certificate and sent through the synchronous service.
    for (auto& c : cases) {
        Answer a = sendSync(sign(makeManifest(c.fields).xml, "infMDFe", c.cert));
        EXPECT_EQ(first(a.body, "cStat"), c.cStat) << c.name << "\n" << a.body;
    }
}

// Single-load and TAC manifests (rules 301-304), each sent straight to the
// synchronous reception: the program's own check would stop them first.
TEST_F(SefazSimTest, RejectsSingleLoadAndTACManifestsWithoutPaymentData) {
    start();
    // Both prodPred groups keep the same cargo type and product; they differ only in NCM.
    const std::string ncm = "<prodPred><tpCarga>05</tpCarga><xProd>CARGA GERAL</xProd><NCM>10059010</NCM></prodPred>";
    const std::string semNcm = "<prodPred><tpCarga>05</tpCarga><xProd>CARGA GERAL</xProd></prodPred>";
    // Payment group inserted into infANTT for the TAC cases.
    const std::string pag = "<infPag><CNPJ>11222333000181</CNPJ><Comp><tpComp>04</tpComp><vComp>100.00</vComp></Comp>"
                            "<vContrato>100.00</vContrato><indPag>0</indPag><infBanc><PIX>pix@exemplo.com.br</PIX>"
                            "</infBanc></infPag>";
    const std::string ciot = "<infCIOT><CIOT>123456789012</CIOT><CNPJ>" + kCnpj + "</CNPJ></infCIOT>";
    const std::string tac = "<prop><CPF>12345678909</CPF><RNTRC>87654321</RNTRC><xNome>JOSE MOTORISTA</xNome>"
                            "<IE>ISENTO</IE><UF>PR</UF><tpProp>1</tpProp></prop>";
    struct Case {
        const char* name;
        ManifestFields fields;
        std::string cStat, xMotivo;
    };
    // Each failing case leaves out one required piece; the last has them all and is authorised.
    std::vector<Case> cases = {
        {"carga lotação sem NCM", {.number = 61, .plate = "LOT1A11", .tpEmit = "1", .prodPred = semNcm}, "301",
         "Rejeição: O NCM do produto predominante da carga lotação deve ser informado."},
        {"carga lotação sem pagamento", {.number = 62, .plate = "LOT2A22", .tpEmit = "1", .prodPred = ncm}, "302",
         "Rejeição: As informações de pagamento devem ser informadas para carga lotação."},
        {"TAC sem dados bancários", {.number = 63, .plate = "TAC3A33", .prop = tac}, "303",
         "Rejeição: Dados bancários e de pagamento devem ser informados para TAC e equiparado a TAC."},
        {"TAC sem CIOT",
         {.number = 64, .plate = "TAC4A44", .infANTT = "<infANTT><RNTRC>12345678</RNTRC>" + pag + "</infANTT>", .prop = tac},
         "304", "Rejeição: CIOT deve ser informado para TAC e equiparado a TAC."},
        {"carga lotação e TAC completos",
         {.number = 65, .plate = "TAC5A55", .tpEmit = "1",
          .infANTT = "<infANTT><RNTRC>12345678</RNTRC>" + ciot + pag + "</infANTT>", .prop = tac, .prodPred = ncm},
         "100", "Autorizado o uso do MDF-e"},
    };
    // Rejections must also be valid answers, so every answer is schema-checked, not only the
    // authorisation.
    for (auto& c : cases) {
        Answer a = sendSync(sign(makeManifest(c.fields).xml, "infMDFe"));
        EXPECT_EQ(first(a.body, "cStat"), c.cStat) << c.name << "\n" << a.body;
        EXPECT_EQ(first(a.body, "xMotivo"), c.xMotivo) << c.name;
        expectValidAnswer(kSync, a);
    }
}

TEST_F(SefazSimTest, RejectsEventsLikeTheAuthoriser) {
    start();
    std::string key;
    std::string nProt = authorise({.number = 35, .plate = "OOO6O66"}, &key);
    // Manifest 36 is built but never sent, so its key is unknown to the simulator.
    std::string unknown = makeManifest({.number = 36}).key;
    struct Case {
        const char* name;
        std::string event;
        std::string cert;
        std::string cStat;
    };
    // 213: the certificate's CNPJ is not the event author's. 574: certificate and author agree but
    // the author is not the emitter. 250: cOrgao 42 against the key's 41. 222: a protocol number
    // other than the authorisation's. 217: a key never authorised.
    std::vector<Case> cases = {
        {"certificado de outra empresa", makeEvent("110112", key, nProt, kCnpj), "other", "213"},
        {"autor que não é o emitente", makeEvent("110112", key, nProt, kOtherCnpj), "other", "574"},
        {"órgão diferente da UF da chave", makeEvent("110112", key, nProt, kCnpj, "42"), "client", "250"},
        {"protocolo que não é o da autorização", makeEvent("110111", key, "941269999999999"), "client", "222"},
        {"chave desconhecida", makeEvent("110112", unknown, nProt), "client", "217"},
    };
    for (auto& c : cases) {
        Answer a = post(kEvent, sign(c.event, "infEvento", c.cert));
        expectValidAnswer(kEvent, a);
        EXPECT_EQ(first(a.body, "cStat"), c.cStat) << c.name << "\n" << a.body;
    }
    // Refused events must leave the manifest authorised (100).
    Answer sit = post(kSituation, situationQuery(key));
    EXPECT_EQ(first(sit.body, "cStat"), "100") << "nenhum evento recusado mudou a situação";
}

TEST_F(SefazSimTest, ClosingThenCancellingIsRefused) {
    start();
    std::string key;
    std::string nProt = authorise({.number = 40, .plate = "HHH8H88"}, &key);
    // The closing is accepted (135) before the cancellation is tried.
    EXPECT_EQ(eventStatus("110112", key, nProt), "135");
    std::string cancel = eventStatus("110111", key, nProt);
    EXPECT_NE(cancel, "135");
    // Either refusal code is accepted.
    EXPECT_TRUE(cancel == "609" || cancel == "631") << cancel;
    Answer sit = post(kSituation, situationQuery(key));
    // The situation shows the manifest as closed (132).
    EXPECT_EQ(first(sit.body, "cStat"), "132");
}

TEST_F(SefazSimTest, CancellingThenClosingIsRefused) {
    start();
    std::string key;
    std::string nProt = authorise({.number = 41, .plate = "III9I99"}, &key);
    EXPECT_EQ(eventStatus("110111", key, nProt), "135");
    // After the cancellation, both the closing and a driver inclusion are refused with 218.
    EXPECT_EQ(eventStatus("110112", key, nProt), "218");
    EXPECT_EQ(eventStatus("110114", key, nProt), "218");
    Answer sit = post(kSituation, situationQuery(key));
    EXPECT_EQ(first(sit.body, "cStat"), "101");
    // 110111 appears twice, once in the event and once in its answer; no refused event is listed.
    EXPECT_EQ(all(sit.body, "tpEvento"), (std::vector<std::string>{"110111", "110111"})) << "evento e sua resposta";
}

TEST_F(SefazSimTest, SecondManifestForAVehicleWithAnOpenOneIsRefused) {
    start();
    std::string key;
    std::string nProt = authorise({.number = 50, .plate = "JJJ1J11"}, &key);
    // Number 51 is new but the plate has manifest 50 still open.
    Answer second = sendSync(sign(makeManifest({.number = 51, .plate = "JJJ1J11"}).xml, "infMDFe"));
    EXPECT_EQ(first(second.body, "cStat"), "611");
    // The refusal names the open manifest's key.
    EXPECT_NE(first(second.body, "xMotivo").find(key), std::string::npos);
    EXPECT_EQ(eventStatus("110112", key, nProt), "135");
    // Number 51 is reused, which works only because the refused manifest left no record.
    Answer third = sendSync(sign(makeManifest({.number = 51, .plate = "JJJ1J11"}).xml, "infMDFe"));
    EXPECT_EQ(first(third.body, "cStat"), "100") << "depois do encerramento a placa fica livre";
}

TEST_F(SefazSimTest, RestartKeepsWhatWasAuthorised) {
    start();
    std::string key;
    std::string nProt = authorise({.number = 60, .plate = "KKK2K22"}, &key);
    // start keeps state_, so the new process reads the previous one's state.
    start();  // a new process over the same state folder
    Answer sit = post(kSituation, situationQuery(key));
    EXPECT_EQ(first(sit.body, "cStat"), "100");
    EXPECT_EQ(first(sit.body, "nProt"), nProt);
    std::string nProt2 = authorise({.number = 61, .plate = "LLL3L33"});
    // A different protocol number shows the sequence was not reset by the restart.
    EXPECT_NE(nProt2, nProt) << "a sequência de protocolos continua após reiniciar";
}

TEST_F(SefazSimTest, ReceiptStaysInProcessingForTheConfiguredQueries) {
    // The receipt answers "in processing" for the first two queries of each lot.
    start({"--consultas-em-processamento", "2"});
    Answer rec = post(kReception, lot(sign(makeManifest({.number = 70, .plate = "MMM4M44"}).xml, "infMDFe")));
    std::string nRec = first(rec.body, "nRec");
    EXPECT_EQ(first(post(kReceipt, receiptQuery(nRec)).body, "cStat"), "105");
    EXPECT_EQ(first(post(kReceipt, receiptQuery(nRec)).body, "cStat"), "105");
    // The third query gets the processed lot and its protocol.
    EXPECT_EQ(all(post(kReceipt, receiptQuery(nRec)).body, "cStat"), (std::vector<std::string>{"104", "100"}));
    // An unknown receipt number gets 106.
    EXPECT_EQ(first(post(kReceipt, receiptQuery("411999999999999")).body, "cStat"), "106");
}

TEST_F(SefazSimTest, InjectsFaultsPerService) {
    // Each fault is service=kind, with @n for how many requests it hits. Faults for one service
    // are used in the order given, so the five status calls below meet http500, queda, malformado,
    // paralisado:109 and then the normal answer.
    start({"--falha", "status=http500@1", "--falha", "status=queda@1", "--falha", "status=malformado@1", "--falha",
           "status=paralisado:109@1", "--falha", "naoenc=paralisado"});
    std::string status = "<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb>"
                         "<xServ>STATUS</xServ></consStatServMDFe>";
    Answer http500 = post(kStatus, status);
    EXPECT_EQ(http500.http, 500);
    EXPECT_NE(http500.body.find("Fault"), std::string::npos);
    Answer dropped = post(kStatus, status);
    // 18 is curl's exit code for a transfer that ended before the whole body arrived.
    EXPECT_EQ(dropped.curlRc, 18) << "conexão cortada no meio da resposta";
    Answer malformed = post(kStatus, status);
    EXPECT_EQ(malformed.http, 200);
    fs::path mf = file("malformado.xml");
    writeFile(mf, malformed.body);
    // The malformed body comes with HTTP 200 but must not parse as XML.
    EXPECT_NE(run("xmllint --noout " + q(mf)).rc, 0) << malformed.body;
    Answer paused = post(kStatus, status);
    expectValidAnswer(kStatus, paused);
    EXPECT_EQ(first(paused.body, "cStat"), "109");
    EXPECT_EQ(first(post(kStatus, status).body, "cStat"), "107") << "cada falha vale só as vezes pedidas";

    Answer ne = post(kNotClosed, "<consMDFeNaoEnc xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2"
                                 "</tpAmb><xServ>CONSULTAR NÃO ENCERRADOS</xServ><CNPJ>" + kCnpj + "</CNPJ></consMDFeNaoEnc>");
    expectValidAnswer(kNotClosed, ne);
    // Without a code, the paralisado fault gives 108 on every request, since no @n limits it.
    EXPECT_EQ(first(ne.body, "cStat"), "108");
}

TEST_F(SefazSimTest, WritesEveryRequestAndAnswerToTheStateFolder) {
    start();
    // tpAmb 1 asks for production, which the simulator refuses with 252; the request and answer
    // are still recorded.
    Answer a = post(kStatus, "<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\">"
                             "<tpAmb>1</tpAmb><xServ>STATUS</xServ></consStatServMDFe>");
    EXPECT_EQ(first(a.body, "cStat"), "252");
    fs::path msgs = state_ / "mensagens";
    // 000001 is the first message of this test's fresh state folder.
    EXPECT_NE(readFile(msgs / "000001-status-pedido.xml").find("<tpAmb>1</tpAmb>"), std::string::npos);
    EXPECT_EQ(readFile(msgs / "000001-status-resposta.xml"), a.body);
    std::string index = readFile(msgs / "indice.txt");
    EXPECT_NE(index.find("status"), std::string::npos);
    EXPECT_NE(index.find("252"), std::string::npos);
    // The status request carries no CNPJ, so the one in the index comes from the client
    // certificate.
    EXPECT_NE(index.find(kCnpj), std::string::npos);
}

TEST_F(SefazSimTest, AnswersAFaultToWhatIsNotTheServiceSoapRequest) {
    start();
    std::string status = "<consStatServMDFe xmlns=\"http://www.portalfiscal.inf.br/mdfe\" versao=\"3.00\"><tpAmb>2</tpAmb>"
                         "<xServ>STATUS</xServ></consStatServMDFe>";
    struct Case {
        const char* name;
        std::string body, action, faultCode;
    };
    std::string good = envelope(kStatus, status);
    // The same envelope under the SOAP 1.1 namespace.
    std::string soap11 = std::regex_replace(good, std::regex("http://www.w3.org/2003/05/soap-envelope"),
                                            "http://schemas.xmlsoap.org/soap/envelope/");
    // Moves both mdfeCabecMsg and mdfeDadosMsg to another service's namespace; no SOAPAction is
    // sent.
    std::string otherNs = std::regex_replace(good, std::regex("wsdl/MDFeStatusServico"), "wsdl/MDFeConsulta");
    std::vector<Case> cases = {
        {"ação SOAP de outro serviço", good, "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeConsulta/mdfeConsultaMDF", "soap:Sender"},
        {"envelope SOAP 1.1", soap11, "", "soap:VersionMismatch"},
        {"mdfeDadosMsg no namespace de outro serviço", otherNs, "", "soap:Sender"},
        {"corpo que não é XML", "isto não é XML", "", "soap:Sender"},
    };
    for (auto& c : cases) {
        fs::path req = file("falha-soap.xml");
        writeFile(req, c.body);
        // Without -o the body and the trailing " HTTP<code>" from -w share standard output, so
        // both checks read r.out.
        Shell r = run("curl -sS --cacert " + q(dir_ / "ca.pem") + " --cert " + q(dir_ / "client.pem") + " --key " +
                      q(dir_ / "client.key") + " -H 'Content-Type: application/soap+xml; charset=utf-8'" +
                      (c.action.empty() ? std::string() : " -H 'SOAPAction: \"" + c.action + "\"'") + " --data-binary @" +
                      q(req) + " -w ' HTTP%{http_code}' https://127.0.0.1:" + std::to_string(port_) + kStatus.path);
        EXPECT_NE(r.out.find("HTTP500"), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find("<soap:Value>" + c.faultCode + "</soap:Value>"), std::string::npos) << c.name << "\n" << r.out;
    }
}

// Runs the binary directly without start, so only bin_ from SetUp is used.
TEST_F(SefazSimTest, HelpDescribesTheOptions) {
    Shell r = run(q(bin_) + " --help");
    EXPECT_EQ(r.rc, 0);
    for (const char* opt : {"--porta", "--ca-clientes", "--estado", "--falha", "paralisado"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    // Exit code 2 when required options are missing.
    EXPECT_EQ(run(q(bin_) + " --porta 0").rc, 2) << "faltam opções obrigatórias";
}

}  // namespace
