// Assembly of a manifest from the suite's tables: the checks that stop it,
// the numeric code kept in SIMDFE, the signed document against the official
// schemas, and the same document from both storage kinds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include "../db/firebird/fb_test_util.h"
#include "assembly/consulta_sql_mdfe.h"
#include "assembly/gerar_mdfe.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "db/registry.h"
#include "engine/nordel_mdfe.h"
#include "dfe/test_certificates.h"
#include "document/access_key.h"
#include "test_shell.h"

using namespace nordel;
using namespace nordel::assembly;
namespace fs = std::filesystem;

namespace {

// The one CNPJ used by the company row, the own vehicle's owner, the certificate's name fields and
// the company data; tests compare the insurer's responsible party and the payer against it, so all
// of them change together.
const char* kCNPJ = "11222333000181";

// A scratch directory tied to the object's lifetime: it is created empty on construction and
// removed with everything in it on destruction.
class Pasta {
public:
    Pasta() {
        static std::atomic<int> n{0};
        // The name joins the process id and a per-process atomic counter, so two objects in one
        // run and concurrent test processes never share a path; for example, the third Pasta made
        // by process 4242 is nordel_asm_4242_2.
        p_ = fs::temp_directory_path() / ("nordel_asm_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // Clears anything left under the same name by an earlier process that had the same pid, so
        // each Pasta starts empty.
        fs::remove_all(p_);
        fs::create_directories(p_);
        ::chmod(p_.c_str(), 0777);
    }
    ~Pasta() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails; a throw
        // during stack unwinding would terminate the test binary.
        fs::remove_all(p_, ec);
    }
    // Joins a name onto the folder and returns a std::string, so callers can pass `saida / "dbf"`
    // straight to functions that take text paths.
    std::string operator/(const std::string& s) const { return (p_ / s).string(); }
    std::string str() const { return p_.string(); }

private:
    fs::path p_;
};

// The schema root comes from NORDEL_SCHEMAS. It is empty when the variable is unset, and the tests
// that need schemas or xmllint read that as the signal to skip.
std::string schemas() {
    const char* s = std::getenv("NORDEL_SCHEMAS");
    return s ? s : "";
}

std::string executa(const std::string& cmd) {
    auto r = shelltest::shell(cmd);
    return std::to_string(r.rc) + ":" + r.out;
}

// Reads a whole file in binary mode, so CR LF and every byte stay as written. A missing file
// leaves the stream failed and yields an empty string.
std::string lerArquivo(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- The suite's tables in the DBF kind (the program's own come from CriaTabela) ----
using F = db::dbf::FieldDef;
// Name, type, length and decimals of each suite table that EmpresaDbf creates in the company
// folder. It is a function-local static, built once on first call and shared by every test.
const std::vector<std::pair<std::string, std::vector<F>>>& tabelasSuite() {
    static const std::vector<std::pair<std::string, std::vector<F>>> t = {
        {"DADOSSIS", {{"CGC", 'C', 14}, {"CPF", 'C', 11}, {"EMPRESA", 'C', 60}, {"CEP", 'C', 9}, {"UF", 'C', 2},
                      {"CIDADE", 'C', 40}, {"CFG_CTE", 'C', 1}, {"SEGURO", 'C', 60}, {"CNPJ_SEGUR", 'C', 14},
                      {"SEG_APOL", 'C', 20}}},
        {"SIESTTRA", {{"CODIGO_TRA", 'C', 5}, {"PLACA_TRA", 'C', 8}, {"RENAVAM", 'C', 11}, {"RNTRC", 'C', 8},
                      {"RNTRC_TRA", 'C', 8}, {"TP_UN_TRA", 'C', 1}, {"TARA_VEI", 'N', 6}, {"CAPKG_VEI", 'N', 6},
                      {"CAPM3_VEI", 'N', 3}, {"TP_RODADO", 'C', 2}, {"TP_CARROC", 'C', 2}, {"CGC_TRA", 'C', 14},
                      {"INSC_TRA", 'C', 20}, {"NOME_TRA", 'C', 60}, {"ESTADO_TRA", 'C', 2}, {"TIPO_TRA", 'C', 1},
                      {"PLAUF_TRA", 'C', 2}, {"TIPO_PRO", 'C', 1}}},
        {"SIMOTOR", {{"CODIGO_MOT", 'C', 5}, {"NOME_MOT", 'C', 60}, {"CPF", 'C', 14}}},
        {"CLIENTES", {{"CODIGO_CLI", 'C', 5}, {"NOME_CLI", 'C', 60}, {"CPF_CLI", 'C', 14}, {"CGC_CLI", 'C', 14},
                      {"CEP_CLI", 'C', 9}, {"ESTADO_CLI", 'C', 2}}},
        {"SINF", {{"CODIGO_NF", 'C', 6}, {"SERIE_NF", 'C', 3}, {"DESTINATA", 'C', 5}, {"CODTRANS", 'C', 5},
                  {"CODFISCAL", 'C', 5}, {"NF_CAN", 'C', 1}, {"SITUAC", 'C', 1}, {"CH_NFE", 'C', 44},
                  {"NF_CONTIG", 'C', 1}, {"CH_NFE_CON", 'C', 44}, {"NO_MDFE", 'C', 9}}},
        {"SINFEREG", {{"CODIGO_NF", 'C', 9}, {"SERIE_NF", 'C', 3}, {"CHAVE", 'C', 44}, {"PROTOCOLO", 'C', 20}}},
        {"SICRTC", {{"CODIGO_CRT", 'C', 6}, {"SERIE_CRT", 'C', 3}, {"REMETENTE", 'C', 5}, {"DESTINATA", 'C', 5},
                    {"CONSIGNA", 'C', 5}, {"REDESPA", 'C', 5}, {"TOMA_OUT", 'C', 5}, {"COD_TOMA", 'C', 5},
                    {"FAT_CONS", 'C', 1}, {"CODTRANS", 'C', 5}, {"CRTC_CAN", 'C', 1}, {"SITUAC_CTE", 'C', 1},
                    {"CH_CTE", 'C', 44}, {"CTE_CONTIG", 'C', 1}, {"CH_CTE_CON", 'C', 44}, {"PLACAC_TRA", 'C', 8},
                    {"PLACA2_TRA", 'C', 8}, {"PLACA3_TRA", 'C', 8}, {"CIOT", 'C', 20}, {"SEG_AVERB", 'C', 40},
                    {"RESP_SEG", 'N', 1}, {"SEGURADORA", 'C', 30}, {"SEG_CNPJ", 'C', 14}, {"SEG_APOL", 'C', 20},
                    {"NO_MDFE", 'C', 9}}},
        {"SICTEREG", {{"CODIGO_CTE", 'C', 9}, {"SERIE_CTE", 'C', 3}, {"CHAVE", 'C', 44}, {"PROTOCOLO", 'C', 20}}},
    };
    return t;
}

// Builds a 44-character access key for a related NF-e (model 55) or CT-e (model 57). Every
// argument is fixed except the model, the number and `12345678 - numero`, so different numbers
// give different keys; the document checks compare against this same call.
std::string chaveDocumento(int modelo, int numero) {
    return document::ComporChaveAcesso(35, document::DateTime::date(2026, 12, 1), "33444555000166", 1, numero, 1,
                                       12345678 - numero, modelo);
}

// One company's data, written the same way into either kind.
class Suite {
public:
    // Wraps one connection. The same calls fill either storage kind, which is what lets the
    // Firebird test compare the two documents directly.
    Suite(std::shared_ptr<db::Connection> c) : conn(std::move(c)) {}
    bool dbf() const { return conn->kind() == db::StorageKind::Dbf; }
    // DBF code columns are zero-padded text and the other kind takes an integer, so each code
    // passes through here; cod9(1) is "000000001" in DBF and 1 otherwise.
    db::Value cod9(int n) const {
        if (!dbf()) return db::Value(n);
        char b[16];
        std::snprintf(b, sizeof b, "%09d", n);
        return db::Value(b);
    }
    // The six-digit variant for document codes; cod6(20) is "000020" in DBF and 20 otherwise.
    db::Value cod6(int n) const {
        if (!dbf()) return db::Value(n);
        char b[16];
        std::snprintf(b, sizeof b, "%06d", n);
        return db::Value(b);
    }
    // Builds a parameterised INSERT in the order the pairs are given; {{"A",1},{"B","x"}} gives
    // "INSERT INTO T (A, B) VALUES (?, ?)". Values are bound rather than spliced into the text,
    // and columns left out take whatever the table gives them.
    void ins(const std::string& tabela, const std::vector<std::pair<std::string, db::Value>>& campos) {
        std::string cols, marcas;
        db::Params ps;
        for (const auto& [n, v] : campos) {
            cols += (cols.empty() ? "" : ", ") + n;
            marcas += marcas.empty() ? "?" : ", ?";
            ps.push_back(v);
        }
        conn->exec("INSERT INTO " + tabela + " (" + cols + ") VALUES (" + marcas + ")", ps);
    }
    // A plain statement with optional bound parameters; the tests use it to corrupt or reshape one
    // row after preencher.
    void exec(const std::string& sql, const db::Params& ps = {}) { conn->exec(sql, ps); }

    // A road manifest of an own-cargo carrier with two typed NF-e keys (class 5),
    // two seals and an endorsement; the vehicle is the company's own.
    void preencher() {
        // The company row. Its CEP and city are those of the loading point, and the insurer fields
        // feed the single insurance group the road test expects.
        ins("DADOSSIS", {{"CGC", kCNPJ}, {"EMPRESA", "TRANSPORTES NORDESTE LTDA"}, {"CEP", "01001-000"}, {"UF", "SP"},
                         {"CIDADE", "SAO PAULO"}, {"CFG_CTE", "S"}, {"SEGURO", "SEGURADORA MODELO SA"},
                         {"CNPJ_SEGUR", "44555666000177"}, {"SEG_APOL", "APOLICE123"}});
        // The traction vehicle is the company's own, because CGC_TRA equals kCNPJ. That is why a
        // blank RNTRC_TRA still assembles in VeiculoProprioSemRNTRCPassa, and why the owner group
        // stays empty in the document check.
        ins("SIESTTRA", {{"CODIGO_TRA", "00001"}, {"PLACA_TRA", "ABC-1234"}, {"RNTRC_TRA", "12345678"},
                         {"TP_UN_TRA", ""}, {"TARA_VEI", 10000}, {"CAPKG_VEI", 20000}, {"CAPM3_VEI", 60},
                         {"TP_RODADO", "03"}, {"TP_CARROC", "02"}, {"CGC_TRA", kCNPJ}, {"INSC_TRA", "ISENTO"},
                         {"NOME_TRA", "TRANSPORTES NORDESTE LTDA"}, {"ESTADO_TRA", "SP"}, {"PLAUF_TRA", "SP"}});
        // The driver's CPF is stored with punctuation; the document check expects the digits only,
        // 12345678909.
        ins("SIMOTOR", {{"CODIGO_MOT", "00001"}, {"NOME_MOT", "JOSE DA SILVA"}, {"CPF", "123.456.789-09"}});
        // The destination customer. Its CEP prefix 20000 matches the second SICEP row, which gives
        // the unloading city; the "no unloading municipality" case quotes this customer and CEP in
        // its message.
        ins("CLIENTES", {{"CODIGO_CLI", "00001"}, {"NOME_CLI", "COMERCIO RIO LTDA"}, {"CGC_CLI", "33444555000166"},
                         {"CEP_CLI", "20000-000"}, {"ESTADO_CLI", "RJ"}});
        // Manifest 1: issuer type 2, two NF-e and no CT-e, matching the two MDFEDOC rows inserted
        // below.
        manifesto(1, 2, 2, 0);
        // Two class-5 rows carry typed NF-e keys, for numbers 1 and 2, and are tied to the
        // manifest by cod9(1) and series "001".
        for (int i = 1; i <= 2; ++i)
            ins("MDFEDOC", {{"CODIGO_MD", cod9(1)}, {"SERIE_MD", "001"}, {"TP_DOC", 5}, {"COD_DOC", cod6(i)},
                            {"SERIE_DOC", "001"}, {"CHAVE_NFE", chaveDocumento(55, i)}, {"TRANSP_NFE", "00001"},
                            {"DEST_DOC", "00001"}});
        // Two seals on one manifest; the road test checks that they do not duplicate the transport
        // unit of each NF-e.
        ins("MDFELAC", {{"CODIGO", "000001"}, {"CODIGO_MD", cod9(1)}, {"NLACRE", "LACRE01"}});
        ins("MDFELAC", {{"CODIGO", "000002"}, {"CODIGO_MD", cod9(1)}, {"NLACRE", "LACRE02"}});
        // One endorsement, which the document check expects under the insurer's group as nAver
        // "AVERB0001".
        ins("MDFEAVERB", {{"CODIGO", "000001"}, {"CODIGO_MD", cod9(1)}, {"SERIE_MD", "001"},
                          {"SEG_AVERB", "AVERB0001"}});
    }

    // More classes: 2 = the suite's own invoices (one from its registry,
    // one in contingency), 3 = the suite's CT-e with a third party's trailer,
    // CIOT and payer, 4 = a typed CT-e key (class 8).
    void preencherClasses() {
        // A second customer, identified only by CPF. It is the destination of invoice 11 and CT-e
        // 20, and the expected contracting party of manifest 4.
        ins("CLIENTES", {{"CODIGO_CLI", "00002"}, {"NOME_CLI", "MARIA SOUZA"}, {"CPF_CLI", "98765432100"},
                         {"CEP_CLI", "20000-100"}, {"ESTADO_CLI", "RJ"}});
        // A trailer owned by another company with a blank IE. CT-e 20 names its plate, and the
        // class-3 check expects owner IE "ISENTO" and type TAC independent from this row.
        ins("SIESTTRA", {{"CODIGO_TRA", "00002"}, {"PLACA_TRA", "REB-0001"}, {"RENAVAM", "12345678901"},
                         {"RNTRC", "55554444"}, {"RNTRC_TRA", "55554444"}, {"TP_UN_TRA", "2"}, {"TARA_VEI", 5000},
                         {"CAPKG_VEI", 25000}, {"CAPM3_VEI", 80}, {"TP_RODADO", "06"}, {"TP_CARROC", "01"},
                         {"CGC_TRA", "99888777000166"}, {"INSC_TRA", ""}, {"NOME_TRA", "REBOQUES TERCEIROS LTDA"},
                         {"ESTADO_TRA", "MG"}, {"PLAUF_TRA", "MG"}});
        // Manifest 2 carries the suite's own invoices: issuer type 2, two NF-e.
        manifesto(2, 2, 2, 0);
        // Invoice 10 has an empty CH_NFE. Its key has to come from the SINFEREG row below, which
        // uses a nine-digit code for the same number; the class-2 check expects chaveDocumento(55,
        // 10).
        ins("SINF", {{"CODIGO_NF", cod6(10)}, {"SERIE_NF", "001"}, {"DESTINATA", "00001"}, {"CODTRANS", "00001"},
                     {"CODFISCAL", "6102"}, {"SITUAC", "A"}, {"NF_CAN", "N"}, {"CH_NFE", ""}});
        ins("SINFEREG", {{"CODIGO_NF", cod9(10)}, {"SERIE_NF", "001"}, {"CHAVE", chaveDocumento(55, 10)}});
        // Invoice 11 is in contingency (NF_CONTIG "S") with a 20-digit contingency code. The
        // class-2 check expects SegCodBarra to be that code left-padded with sixteen zeros, 36
        // characters in all.
        ins("SINF", {{"CODIGO_NF", cod6(11)}, {"SERIE_NF", "001"}, {"DESTINATA", "00002"}, {"CODTRANS", "00001"},
                     {"CODFISCAL", "5102"}, {"SITUAC", "X"}, {"CH_NFE", chaveDocumento(55, 11)},
                     {"NF_CONTIG", "S"}, {"CH_NFE_CON", "12345678901234567890"}});
        // Class-1 rows carry no key of their own, so assembly has to look each one up in
        // SINF/SINFEREG by code and series.
        for (int n : {10, 11})
            ins("MDFEDOC", {{"CODIGO_MD", cod9(2)}, {"SERIE_MD", "001"}, {"TP_DOC", 1}, {"COD_DOC", cod6(n)},
                            {"SERIE_DOC", "001"}, {"TRANSP_NFE", "00001"}, {"DEST_DOC", "00001"}});
        // Manifest 3 has issuer type 1 and a single CT-e, which goes with TP_EMIT 1 where the NF-e
        // case in ConsultaSqlMDFe is rejected.
        manifesto(3, 1, 0, 1);
        // CT-e 20 points back to manifest 3 through NO_MDFE, names the third-party trailer plate
        // and a CIOT, and has FAT_CONS "R"; the class-3 check expects the sender's CNPJ as
        // contracting party.
        ins("SICRTC", {{"CODIGO_CRT", cod6(20)}, {"SERIE_CRT", "001"}, {"REMETENTE", "00001"},
                       {"DESTINATA", "00002"}, {"FAT_CONS", "R"}, {"CODTRANS", "00001"}, {"SITUAC_CTE", "A"},
                       {"CH_CTE", chaveDocumento(57, 20)}, {"PLACAC_TRA", "REB-0001"}, {"CIOT", "123456789012"},
                       {"NO_MDFE", cod9(3)}});
        // TP_DOC 2 ties the manifest to the suite's own CT-e row by code and series.
        ins("MDFEDOC", {{"CODIGO_MD", cod9(3)}, {"SERIE_MD", "001"}, {"TP_DOC", 2}, {"COD_DOC", cod6(20)},
                        {"SERIE_DOC", "001"}, {"TRANSP_NFE", "00001"}, {"DEST_DOC", "00002"}});
        // Manifest 4 uses a typed CT-e key (class 8) instead of a row in SICRTC; the check expects
        // ctx.TipoDoc "8" and the customer's CPF as contracting party.
        manifesto(4, 1, 0, 1);
        ins("MDFEDOC", {{"CODIGO_MD", cod9(4)}, {"SERIE_MD", "001"}, {"TP_DOC", 8}, {"COD_DOC", cod6(30)},
                        {"SERIE_DOC", "001"}, {"CHAVE_NFE", chaveDocumento(57, 30)}, {"TRANSP_NFE", "00001"},
                        {"DEST_DOC", "00002"}});
    }

    // Writes one SIMDFE row in which only the code, issuer type and counts vary. CODCHAVE is left
    // out, so it is blank until the first successful assembly. The loading and unloading
    // municipality codes are the ones in the SICEP rows, and DT_EMI plus HS_EMI are what the dhEmi
    // check expects.
    void manifesto(int codigo, int tpEmit, int qNFe, int qCTe) {
        ins("SIMDFE", {{"CODIGO_MD", cod9(codigo)}, {"SERIE", "001"}, {"TP_EMIT", tpEmit}, {"STATUS", "P"}, {"MODAL", 1},
                       {"DT_EMI", db::Date{2026, 12, 10}}, {"HS_EMI", "10:30:00"}, {"FORMA_EMI", 1},
                       {"UF_INI", "SP"}, {"UF_FIM", "RJ"}, {"QNFE", qNFe}, {"QCTE", qCTe}, {"VCARGA", *db::Decimal::parse("1500.50")},
                       {"CUNID", "1"}, {"QCARGA", *db::Decimal::parse("1200.5")}, {"COD_MOTOR", "00001"},
                       {"UF_PERCUS", ""}, {"COMUNCAR", "3550308"}, {"COMUNDES", "3304557"}, {"C_TPCAR", 5},
                       {"C_XPROD", "PECAS AUTOMOTIVAS"}, {"C_CEAN", "sem gtin"}, {"C_NCM", "87089990"},
                       {"C_LCAR_CEP", "01001-000"}, {"C_LDES_CEP", "20000-000"},
                       {"INFADIC", "CARGA FRAGIL"}});
    }

    std::shared_ptr<db::Connection> conn;
};

// The company data handed to every assembly. The CNPJ matches the DADOSSIS row and the
// certificate, and the CEP matches the loading point.
db::DadosEmpresa empresa() {
    db::DadosEmpresa e;
    e.EmpCNPJ = kCNPJ;
    e.EmpAmbienteMDFe = "H";
    e.EmpInsEstadual = "111222333444";
    e.EmpRazaoSocial = "TRANSPORTES NORDESTE LTDA";
    e.EmpCEP = "01001-000";
    e.EmpLogradouro = "PRACA DA SE";
    e.EmpNumero = "100";
    e.EmpBairro = "SE";
    e.EmpCidade = "SAO PAULO";
    e.EmpUF = "SP";
    e.EmpFone = "1133334444";
    e.EmpRNTRC = "87654321";
    e.EmpCodCidade = "3550308";
    return e;
}

// A DBF company: program tables, suite tables, SICEP in the suite folder.
struct EmpresaDbf {
    // Member order matters: raiz is built first, firma is computed from it in its initializer, and
    // conn comes last. Destruction runs in reverse, so the connection is released before raiz
    // deletes the folder.
    Pasta raiz;
    std::string firma = raiz / "FIRMA01";
    std::shared_ptr<db::Connection> conn;
    EmpresaDbf() {
        fs::create_directories(firma);
        // Creates the program's own tables, which the suite then fills without creating them
        // itself, such as SIMDFE, MDFEDOC and MDFELAC.
        EXPECT_TRUE(db::CriaTabela(firma));
        for (const auto& [n, f] : tabelasSuite())
            db::dbf::DbfTable::create(firma + "/" + n + ".DBF", f, platform::CodePage::CP1252);
        // SICEP sits in the root folder, not the company folder. The connection gets the root as
        // its second argument so it can reach it.
        db::dbf::DbfTable::create(raiz / "SICEP.DBF",
                                  {{"COCEP", 'C', 5}, {"COMUNICIPI", 'C', 7}, {"NOMUNICIPI", 'C', 60}},
                                  platform::CodePage::CP1252);
        conn = db::dbf::openDbfConnection(firma, raiz.str());
        Suite s(conn);
        // The "\\SICEP" name reaches the table created in the root folder; the Firebird test,
        // where SICEP sits with the other tables, inserts into plain SICEP.
        s.ins("\\SICEP", {{"COCEP", "01001"}, {"COMUNICIPI", "3550308"}, {"NOMUNICIPI", "SAO PAULO"}});
        s.ins("\\SICEP", {{"COCEP", "20000"}, {"COMUNICIPI", "3304557"}, {"NOMUNICIPI", "RIO DE JANEIRO"}});
    }
};

struct Certificado {
    std::string pfx, senha;
};
// Built once per process: a test CA issues a PFX carrying kCNPJ in both name fields, and the PFX
// is written into a static folder. The static Pasta is declared before c, so it exists when the
// lambda writes into it and outlives every engine that reads the file.
const Certificado& certificado() {
    static Pasta pasta;
    static Certificado c = [] {
        auto ca = dfe::teste::CriarCATeste();
        dfe::teste::TOpcoesCertificado o;
        o.NomeComum = "TRANSPORTES NORDESTE";
        o.CNPJNoNome = kCNPJ;
        o.CNPJOtherName = kCNPJ;
        auto emp = dfe::teste::CriarCertificadoTeste(ca, o);
        Certificado r{pasta / "empresa.pfx", emp.SenhaPFX};
        dfe::teste::GravarArquivoTeste(r.pfx, emp.PFX);
        return r;
    }();
    return c;
}

// Each test gets a fresh engine with OpenSSL, the test certificate, the schema folder under
// NORDEL_SCHEMAS and its own output folder. The time zone is fixed to -03:00, so times serialize
// the same on every machine, as in dhTrem 2026-12-10T06:45:30-03:00.
std::unique_ptr<dfe::TNordelMDFe> novoMotor(const std::string& salvar) {
    auto m = std::make_unique<dfe::TNordelMDFe>();
    auto& c = m->Configuracoes;
    c.Geral.SetSSLLib(dfe::libOpenSSL);
    c.Certificados.SetArquivoPFX(certificado().pfx);
    c.Certificados.SetSenha(certificado().senha);
    c.Arquivos.SetPathSchemas(schemas() + "/PL_MDFe_300a/");
    c.Arquivos.SetPathSalvar(salvar);
    c.WebServices.TimeZoneConf.setModoDeteccao(document::TTimeZoneModoDeteccao::tzManual);
    c.WebServices.TimeZoneConf.setTimeZoneStr("-03:00");
    return m;
}

// Runs the assembly as the issue does: query, checks, numeric code, document.
struct Montagem {
    // Member order matters: conn is set from the constructor argument before ds reads it, and ctx
    // is built last from ds and emp; declaring ds first would hand it an empty pointer.
    std::shared_ptr<db::Connection> conn;
    db::DataSources ds{conn};
    db::DadosEmpresa emp = empresa();
    ContextoMontagem ctx{ds, emp};
    std::vector<std::string> caixas;
    explicit Montagem(std::shared_ptr<db::Connection> c) : conn(std::move(c)) {
        // Message boxes raised during assembly are collected instead of shown, so tests can assert
        // on them in order, such as the converter and no-contracting-party notices.
        ctx.caixaMensagem = [this](const std::string& m) { caixas.push_back(m); };
    }
    // Empty string: assembled; otherwise the message that stopped it.
    std::string montar(dfe::TNordelMDFe& motor, const std::string& codigo = "1", const std::string& serie = "001") {
        // The steps mirror the issue: the query, then the key, then generation. Any stop before
        // GerarMDFe means no XML is written.
        try {
            ConsultaSqlMDFe(ctx, codigo, serie);
            // An SQL error text takes precedence over every other outcome.
            if (!ctx.MsgErroSQL.empty()) return ctx.MsgErroSQL;
            // When the query found no rows, the diagnosis the query left in ctx.mensagem is
            // returned, or the generic not-found text when it set none.
            if (ds["dsConsultaMDFe"].empty()) return ctx.mensagem.empty() ? kMsgNenhumMDFe : ctx.mensagem;
            // Reads the numeric code kept in SIMDFE.CODCHAVE, or draws and stores one. That is why
            // a second assembly of the same manifest gives the same access key.
            std::string chave = ChaveAleatoriaDoManifesto(ctx, codigo, serie);
            // Clears the list so Items(0) is always this manifest, even when one engine assembles
            // twice, as in CodigoNumericoGuardadoEMesmaChave.
            motor.Manifestos.Clear();
            GerarMDFe(ctx, motor, codigo, serie, chave);
            return "";
        } catch (const EAbortaMontagem&) {
            return ctx.mensagem;
        }
    }
};

// Counts .xml files under a folder recursively. A folder that was never created counts as 0, which
// is how the tests show that a stopped assembly wrote nothing.
size_t arquivosXml(const std::string& pasta) {
    size_t n = 0;
    if (!fs::exists(pasta)) return 0;
    for (auto& e : fs::recursive_directory_iterator(pasta))
        if (e.path().extension() == ".xml") ++n;
    return n;
}

// The optional tables of the air, waterway and rail groups, as the sample suite lays them out.
void criarTabelasModais(const std::string& firma) {
    // The optional air, waterway, rail and wagon tables. Only the modal tests create them, so
    // every other company lacks them.
    const std::vector<std::pair<std::string, std::vector<F>>> t = {
        {"MDFEAER", {{"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"NAC", 'C', 4}, {"MATR", 'C', 6}, {"NVOO", 'C', 9},
                     {"CAEREMB", 'C', 4}, {"CAERDES", 'C', 4}, {"DVOO", 'D', 8}}},
        {"MDFEAQUA", {{"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"IRIN", 'C', 10}, {"TPEMB", 'C', 2},
                      {"CEMBAR", 'C', 10}, {"XEMBAR", 'C', 60}, {"NVIAG", 'C', 10}, {"CPRTEMB", 'C', 5},
                      {"CPRTDEST", 'C', 5}, {"PRTTRANS", 'C', 60}, {"TPNAV", 'C', 1}}},
        {"MDFEFERR", {{"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"XPREF", 'C', 10}, {"DTTREM", 'D', 8},
                      {"HSTREM", 'C', 8}, {"XORI", 'C', 3}, {"XDEST", 'C', 3}, {"QVAG", 'N', 3}}},
        {"MDFEVAG", {{"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"NSEQ", 'N', 3}, {"SERIE", 'C', 3},
                     {"NVAG", 'N', 8}, {"TPVAG", 'C', 3}, {"PESOBC", 'N', 7, 3}, {"PESOR", 'N', 7, 3},
                     {"TU", 'N', 7, 3}}},
    };
    for (const auto& [n, f] : t) db::dbf::DbfTable::create(firma + "/" + n + ".DBF", f, platform::CodePage::CP1252);
}

// A decimal value from text. The parse result is dereferenced, so the input must be a valid
// decimal.
db::Value dec(const char* t) { return db::Value(*db::Decimal::parse(t)); }

// The element `tag` of a document, alone, in the manifest's namespace.
std::string fragmento(const std::string& xml, const std::string& tag) {
    // Takes the first bare <tag>…</tag> (no attributes on the opening tag) and re-wraps its
    // content with the manifest namespace, so the group can be validated alone against its modal
    // schema. For "aereo", the content starts 7 characters after the match. Returns "" if either
    // bound is missing.
    size_t a = xml.find("<" + tag + ">"), f = xml.find("</" + tag + ">");
    if (a == std::string::npos || f == std::string::npos) return "";
    a += tag.size() + 2;
    return "<" + tag + " xmlns=\"http://www.portalfiscal.inf.br/mdfe\">" + xml.substr(a, f - a) + "</" + tag + ">";
}

}  // namespace

// Across 300 draws each code has exactly eight characters, all distinct and all from 0 to 8. Eight
// distinct digits out of those nine means each code leaves out exactly one of them.
TEST(GeraChaveAleatoria, OitoDigitosDiferentesSemNove) {
    for (int i = 0; i < 300; ++i) {
        std::string c = GeraChaveAleatoria();
        ASSERT_EQ(c.size(), 8u);
        EXPECT_EQ(std::set<char>(c.begin(), c.end()).size(), 8u) << c;
        EXPECT_EQ(c.find('9'), std::string::npos) << c;
        EXPECT_EQ(c.find_first_not_of("012345678"), std::string::npos) << c;
    }
}

// Each incomplete vehicle stops the assembly with its text; nothing is
// written: neither XML nor the numeric code.
TEST(ValidarVeiculoMDFe, CadaFaltaDaSuaMensagemENadaEGravado) {
    struct Caso {
        const char* set;
        const char* texto;
    } casos[] = {
        {"PLACA_TRA = ' - '", " Placa do Veículo no Cadastro de Transportador não informada.\r"},
        {"RNTRC_TRA = '', CGC_TRA = '99888777000166'", " RNTRC no Cadastro de Transportador não informado.\r"},
        {"TP_RODADO = ''", " Tipo de Rodado no Cadastro de Transportador não informado.\r"},
        {"TP_CARROC = ''", " Tipo de Carroceria no Cadastro de Transportador não informado.\r"},
        {"TP_RODADO = '', TP_CARROC = ''",
         " Tipo de Rodado no Cadastro de Transportador não informado.\r"
         " Tipo de Carroceria no Cadastro de Transportador não informado.\r"},
    };
    // Each case starts from a fresh company and engine, so only the one corrupted vehicle field
    // differs. A plate of only " - " counts as missing, and when two fields are missing their
    // texts are joined in the order the checks run.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.set);
        EmpresaDbf e;
        Suite s(e.conn);
        s.preencher();
        // The RNTRC case also moves the vehicle to another CNPJ, because an own vehicle without
        // RNTRC is accepted, as the next test shows.
        s.exec(std::string("UPDATE SIESTTRA SET ") + c.set);
        Pasta saida;
        auto motor = novoMotor(saida.str());
        Montagem m(e.conn);
        EXPECT_EQ(m.montar(*motor), std::string("Erro ao enviar o MDF-e\r\r") + c.texto);
        EXPECT_EQ(arquivosXml(saida.str()), 0u);
        // A stop at the vehicle checks leaves CODCHAVE blank, so a later successful assembly still
        // draws the first code.
        EXPECT_EQ(e.conn->queryOne("SELECT CODCHAVE FROM SIMDFE")->at(0).asText(), "");
    }
}

// With CGC_TRA equal to the company CNPJ, the vehicle counts as the company's own and a blank
// RNTRC_TRA does not stop assembly.
TEST(ValidarVeiculoMDFe, VeiculoProprioSemRNTRCPassa) {
    EmpresaDbf e;
    Suite s(e.conn);
    s.preencher();
    s.exec("UPDATE SIESTTRA SET RNTRC_TRA = ''");
    Pasta saida;
    auto motor = novoMotor(saida.str());
    Montagem m(e.conn);
    EXPECT_EQ(m.montar(*motor), "");
}

// The "not found" diagnoses and the other stops, each with its text.
TEST(ConsultaSqlMDFe, DiagnosticosDeNaoEncontrado) {
    struct Caso {
        const char* nome;
        std::function<void(Suite&)> prepara;
        std::string codigo;
        std::string esperado;
    } casos[] = {
        {"sem documentos: cadastro de CEP", [](Suite& s) { s.exec("DELETE FROM MDFEDOC"); }, "1", kMsgCEPCarregamento},
        {"documento próprio de outro manifesto",
         [](Suite& s) {
             // Invoice 50 is attached only to manifest 7, which has no SIMDFE row, so code "7" has
             // to end in the generic not-found message.
             s.ins("SINF", {{"CODIGO_NF", s.cod6(50)}, {"SERIE_NF", "001"}, {"DESTINATA", "00001"},
                            {"CODTRANS", "00001"}, {"CODFISCAL", "6102"}, {"SITUAC", "A"},
                            {"CH_NFE", chaveDocumento(55, 50)}});
             s.ins("MDFEDOC", {{"CODIGO_MD", s.cod9(7)}, {"SERIE_MD", "001"}, {"TP_DOC", 1},
                               {"COD_DOC", s.cod6(50)}, {"SERIE_DOC", "001"}});
         },
         "7", kMsgMDFeNaoEncontrado},
        {"emitente transportador com NF-e",
         [](Suite& s) { s.exec("UPDATE SIMDFE SET TP_EMIT = 1"); }, "1", kMsgTipoEmitente},
        {"sem município de carregamento", [](Suite& s) { s.exec("UPDATE SIMDFE SET COMUNCAR = ''"); }, "1",
         kMsgMunicipioCarregamento},
        {"sem município de descarregamento", [](Suite& s) { s.exec("UPDATE SIMDFE SET COMUNDES = ''"); }, "1",
         "                                     AVISO \r\r Código do Município de Descarregamento não encontrado! \r"
         " Cliente: 00001 - COMERCIO RIO LTDA\r CEP: 20000-000"},
    };
    // Each case assembles on a fresh company and checks both the message and that no XML reached
    // the output folder.
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EmpresaDbf e;
        Suite s(e.conn);
        s.preencher();
        c.prepara(s);
        Pasta saida;
        auto motor = novoMotor(saida.str());
        Montagem m(e.conn);
        EXPECT_EQ(m.montar(*motor, c.codigo), c.esperado);
        EXPECT_EQ(arquivosXml(saida.str()), 0u);
    }
}

// The numeric code is drawn once, kept in SIMDFE.CODCHAVE, and gives the same key again.
TEST(GerarMDFe, CodigoNumericoGuardadoEMesmaChave) {
    // First assembly draws the code and stores it; a second Montagem on the same engine must reuse
    // it.
    EmpresaDbf e;
    Suite s(e.conn);
    s.preencher();
    Pasta saida;
    auto motor = novoMotor(saida.str());
    Montagem m1(e.conn);
    ASSERT_EQ(m1.montar(*motor), "");
    motor->Manifestos.Items(0).GerarXML();
    const std::string chave1 = motor->Manifestos.Items(0).NumID();
    ASSERT_EQ(chave1.size(), 44u);
    const std::string guardado = e.conn->queryOne("SELECT CODCHAVE FROM SIMDFE")->at(0).asText();
    // The stored code is eight characters and equals the numeric code inside the key; stoi accepts
    // a leading zero, so "01234567" compares as 1234567.
    ASSERT_EQ(guardado.size(), 8u);
    EXPECT_EQ(document::CodigoDaChave(chave1), std::stoi(guardado));

    Montagem m2(e.conn);
    ASSERT_EQ(m2.montar(*motor), "");
    motor->Manifestos.Items(0).GerarXML();
    EXPECT_EQ(motor->Manifestos.Items(0).NumID(), chave1);
    // The second run neither redraws nor rewrites CODCHAVE.
    EXPECT_EQ(e.conn->queryOne("SELECT CODCHAVE FROM SIMDFE")->at(0).asText(), guardado);
}

// Assembled from the DBF tables, signed with the test certificate, valid
// against the official schemas (checked again with xmllint, and the road
// modal against its own schema).
TEST(GerarMDFe, DbfAssinadoValidaComOsSchemasOficiais) {
    // Signing and schema validation need the official schema files, so the test skips without
    // them.
    if (schemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    EmpresaDbf e;
    Suite s(e.conn);
    s.preencher();
    Pasta saida;
    auto motor = novoMotor(saida.str());
    Montagem m(e.conn);
    ASSERT_EQ(m.montar(*motor), "");
    auto& man = motor->Manifestos.Items(0);
    const auto& d = man.MDFe();

    // What the rows become.
    EXPECT_EQ(d.Ide.cUF, 35);
    EXPECT_EQ(d.Ide.tpEmit, document::TTpEmitenteMDFe::teTranspCargaPropria);
    // Emission is DT_EMI joined with HS_EMI, taken as is with no time-zone shift.
    EXPECT_EQ(d.Ide.dhEmi, document::DateTime::at(2026, 12, 10, 10, 30, 0));
    ASSERT_EQ(d.Ide.infMunCarrega.size(), 1u);
    EXPECT_EQ(d.Ide.infMunCarrega[0].xMunCarrega, "SAO PAULO");
    // "sem gtin" in C_CEAN becomes an empty cEAN, C_TPCAR 5 becomes the code "05", and CEP
    // "01001-000" becomes the integer 1001000.
    EXPECT_EQ(d.prodPred.cEAN, "");
    EXPECT_EQ(document::toCode(d.prodPred.tpCarga), "05");
    EXPECT_EQ(d.prodPred.infLocalCarrega.CEP, 1001000);
    EXPECT_EQ(d.tot.cUnid, document::TUnidMed::uKG);
    ASSERT_EQ(d.infDoc.infMunDescarga.size(), 1u);
    const auto& md = d.infDoc.infMunDescarga[0];
    EXPECT_EQ(md.xMunDescarga, "RIO DE JANEIRO");
    ASSERT_EQ(md.infNFe.size(), 2u);
    EXPECT_EQ(md.infNFe[0].chNFe, chaveDocumento(55, 1));
    // Two seals do not double the transport units.
    ASSERT_EQ(md.infNFe[0].infUnidTransp.size(), 1u);
    // The plate "ABC-1234" loses its hyphen both in the transport unit and in the traction vehicle
    // below.
    EXPECT_EQ(md.infNFe[0].infUnidTransp[0].idUnidTransp, "ABC1234");
    ASSERT_EQ(d.lacres.size(), 2u);
    EXPECT_EQ(d.lacres[1].nLacre, "LACRE02");
    ASSERT_EQ(d.seg.size(), 1u);
    EXPECT_EQ(d.seg[0].CNPJCPF, kCNPJ);
    ASSERT_EQ(d.seg[0].aver.size(), 1u);
    EXPECT_EQ(d.seg[0].aver[0].nAver, "AVERB0001");
    EXPECT_EQ(d.rodo.veicTracao.placa, "ABC1234");
    EXPECT_EQ(d.rodo.veicTracao.tpRod, document::TTipoRodado::trCavaloMecanico);
    ASSERT_EQ(d.rodo.veicTracao.condutor.size(), 1u);
    EXPECT_EQ(d.rodo.veicTracao.condutor[0].CPF, "12345678909");
    EXPECT_EQ(d.rodo.veicTracao.prop.CNPJCPF, "");  // own vehicle, GerarRNTRC not "S"
    // DBF SIMDFE has no cd_cont column, and MDFEPED is missing.
    EXPECT_EQ(m.caixas, (std::vector<std::string>{kMsgConverterDados, kMsgSemContratante}));

    // Signs first, then validates: Validar throws on schema errors, ErroValidacaoCompleto supplies
    // the detail, and afterwards NomeArq must name a file on disk.
    man.Assinar();
    ASSERT_NO_THROW(man.Validar()) << man.ErroValidacaoCompleto();
    ASSERT_FALSE(man.NomeArq.empty());
    ASSERT_TRUE(fs::exists(man.NomeArq));
    const std::string pl = schemas() + "/PL_MDFe_300a/";
    // xmllint checks the same file independently of the engine's own validator.
    EXPECT_EQ(executa("xmllint --noout --schema " + pl + "mdfe_v3.00.xsd " + man.NomeArq),
              "0:" + man.NomeArq + " validates\n");
    const std::string xml = lerArquivo(man.NomeArq);
    // The road group is cut by hand and wrapped in the namespace, as fragmento does; 6 is the
    // length of "<rodo>".
    size_t a = xml.find("<rodo>"), f = xml.find("</rodo>");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(f, std::string::npos);
    Pasta tmp;
    std::ofstream(tmp / "rodo.xml") << "<rodo xmlns=\"http://www.portalfiscal.inf.br/mdfe\">"
                                    << xml.substr(a + 6, f - a - 6) << "</rodo>";
    EXPECT_EQ(executa("xmllint --noout --schema " + pl + "mdfeModalRodoviario_v3.00.xsd " + (tmp / "rodo.xml")),
              "0:" + (tmp / "rodo.xml") + " validates\n");
}

// Every document class, from the DBF tables: signed and valid.
TEST(GerarMDFe, CadaClasseDeDocumentoValida) {
    if (schemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    EmpresaDbf e;
    Suite s(e.conn);
    s.preencher();
    s.preencherClasses();
    // Each manifest gets its own engine and output folder, so Items(0) is the one just assembled
    // and files from the codes do not mix.
    for (std::string codigo : {"1", "2", "3", "4"}) {
        SCOPED_TRACE("manifesto " + codigo);
        Pasta saida;
        auto motor = novoMotor(saida.str());
        Montagem m(e.conn);
        ASSERT_EQ(m.montar(*motor, codigo), "");
        auto& man = motor->Manifestos.Items(0);
        man.Assinar();
        EXPECT_NO_THROW(man.Validar()) << man.ErroValidacaoCompleto();
        const auto& d = man.MDFe();
        const auto& md = d.infDoc.infMunDescarga.at(0);
        if (codigo == "2") {
            ASSERT_EQ(md.infNFe.size(), 2u);
            EXPECT_EQ(md.infNFe[0].chNFe, chaveDocumento(55, 10));  // from the registry
            EXPECT_EQ(md.infNFe[1].SegCodBarra, "0000000000000000" "12345678901234567890");
            EXPECT_EQ(d.autXML.size(), 3u);  // two customers and the company
        }
        if (codigo == "3") {
            ASSERT_EQ(md.infCTe.size(), 1u);
            EXPECT_EQ(md.infCTe[0].chCTe, chaveDocumento(57, 20));
            ASSERT_EQ(d.rodo.veicReboque.size(), 1u);
            EXPECT_EQ(d.rodo.veicReboque[0].placa, "REB0001");
            EXPECT_EQ(d.rodo.veicReboque[0].prop.IE, "ISENTO");
            EXPECT_EQ(d.rodo.veicReboque[0].prop.tpProp, document::TProp::tpTACIndependente);
            EXPECT_EQ(d.rodo.CIOT, "123456789012");
            ASSERT_EQ(d.rodo.infANTT.infContratante.size(), 1u);
            EXPECT_EQ(d.rodo.infANTT.infContratante[0].CNPJCPF, "33444555000166");  // sender pays ("R")
        }
        if (codigo == "4") {
            // Manifest 4's typed CT-e key is reported as document type "8" in the context after
            // assembly.
            EXPECT_EQ(m.ctx.TipoDoc, "8");
            ASSERT_EQ(md.infCTe.size(), 1u);
            EXPECT_EQ(md.infCTe[0].chCTe, chaveDocumento(57, 30));
            ASSERT_EQ(d.rodo.infANTT.infContratante.size(), 1u);
            EXPECT_EQ(d.rodo.infANTT.infContratante[0].CNPJCPF, "98765432100");  // the document's customer
        }
    }
}

// Air, waterway and rail manifests take their group from the optional
// tables: signed, valid, and the group valid against its own modal schema.
TEST(GerarMDFe, OutrosModaisDasTabelasOpcionaisValidam) {
    if (schemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    using document::DateTime;
    // Each case pairs a SIMDFE MODAL value with its XML tag, its modal schema, the rows to insert
    // and the checks on the assembled document and its XML.
    struct Caso {
        const char* nome;
        int modal;
        const char* tag;
        const char* xsd;
        std::function<void(Suite&)> prepara;
        std::function<void(const document::TMDFe&, const std::string& xml)> confere;
    } casos[] = {
        {"aéreo", 2, "aereo", "mdfeModalAereo_v3.00.xsd",
         [](Suite& s) {
             s.ins("MDFEAER", {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}, {"NAC", "PT"}, {"MATR", "NDL"},
                               {"NVOO", "NDL1234"}, {"CAEREMB", "SBCT"}, {"CAERDES", "SBGR"},
                               {"DVOO", db::Date{2026, 12, 11}}});
         },
         [](const document::TMDFe& d, const std::string& xml) {
             // Taereo compares as a whole, so every field read from MDFEAER, including the flight
             // date, must match in this order.
             EXPECT_EQ(d.aereo, (document::Taereo{"PT", "NDL", "NDL1234", "SBCT", "SBGR", DateTime::date(2026, 12, 11)}));
             EXPECT_NE(xml.find("<dVoo>2026-12-11</dVoo>"), std::string::npos);
         }},
        {"aquaviário de cabotagem", 3, "aquav", "mdfeModalAquaviario_v3.00.xsd",
         [](Suite& s) {
             s.ins("MDFEAQUA", {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}, {"IRIN", "PP1234"}, {"TPEMB", "01"},
                                {"CEMBAR", "NAVIO01"}, {"XEMBAR", "NAVIO EXEMPLO"}, {"NVIAG", "1024"},
                                {"CPRTEMB", "BRSSZ"}, {"CPRTDEST", "BRRIO"}, {"PRTTRANS", "PARANAGUA"},
                                {"TPNAV", "1"}});
         },
         [](const document::TMDFe& d, const std::string& xml) {
             EXPECT_EQ(d.aquav.irin, "PP1234");
             EXPECT_EQ(d.aquav.nViagem, "1024");
             EXPECT_EQ(d.aquav.cPrtDest, "BRRIO");
             EXPECT_EQ(d.aquav.prtTrans, "PARANAGUA");
             EXPECT_EQ(d.aquav.tpNav, document::TTipoNavegacao::tnCabotagem);
             EXPECT_NE(xml.find("<tpNav>1</tpNav>"), std::string::npos);
         }},
        {"aquaviário sem tipo de navegação nem transbordo", 3, "aquav", "mdfeModalAquaviario_v3.00.xsd",
         [](Suite& s) {
             s.ins("MDFEAQUA", {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}, {"IRIN", "PP1234"}, {"TPEMB", "02"},
                                {"CEMBAR", "B1"}, {"XEMBAR", "BALSA"}, {"NVIAG", "7"}, {"CPRTEMB", "BRMAO"},
                                {"CPRTDEST", "BRSTM"}});
         },
         [](const document::TMDFe& d, const std::string& xml) {
             // A blank TPNAV is taken as interior navigation, and a blank PRTTRANS leaves prtTrans
             // out of the XML.
             EXPECT_EQ(d.aquav.tpNav, document::TTipoNavegacao::tnInterior);
             EXPECT_EQ(xml.find("<prtTrans>"), std::string::npos);
         }},
        {"ferroviário", 4, "ferrov", "mdfeModalFerroviario_v3.00.xsd",
         [](Suite& s) {
             s.ins("MDFEFERR", {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}, {"XPREF", "NDL0001"},
                                {"DTTREM", db::Date{2026, 12, 10}}, {"HSTREM", "06:45:30"}, {"XORI", "CTB"},
                                {"XDEST", "SPO"}, {"QVAG", 1}});
             s.ins("MDFEVAG", {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}, {"NSEQ", 1}, {"SERIE", "HFE"},
                               {"NVAG", 1234567}, {"TPVAG", "HFE"}, {"PESOBC", dec("80.5")}, {"PESOR", dec("60.25")},
                               {"TU", dec("60")}});
         },
         [](const document::TMDFe& d, const std::string& xml) {
             EXPECT_EQ(d.ferrov.xPref, "NDL0001");
             EXPECT_EQ(d.ferrov.dhTrem, DateTime::at(2026, 12, 10, 6, 45, 30));
             EXPECT_EQ(d.ferrov.qVag, 1);
             ASSERT_EQ(d.ferrov.vag.size(), 1u);
             EXPECT_EQ(d.ferrov.vag[0], (document::TvagCollectionItem{80.5, 60.25, "HFE", "HFE", 1234567, 1, 60}));
             EXPECT_NE(xml.find("<dhTrem>2026-12-10T06:45:30-03:00</dhTrem>"), std::string::npos);
         }},
        // Without the day the time is ignored and dhTrem left out; a blank
        // count is the number of wagons, which come in sequence order.
        {"ferroviário sem data do trem", 4, "ferrov", "mdfeModalFerroviario_v3.00.xsd",
         [](Suite& s) {
             s.ins("MDFEFERR", {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}, {"XPREF", "NDL0002"},
                                {"HSTREM", "06:45:30"}, {"XORI", "CTB"}, {"XDEST", "SPO"}});
             // Wagons are inserted in reverse sequence, so the check that nVag 1001 comes first
             // shows they are ordered by NSEQ. With QVAG blank, qVag falls back to the count of
             // wagons, 2.
             for (int seq : {2, 1})
                 s.ins("MDFEVAG", {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}, {"NSEQ", seq}, {"SERIE", "HFE"},
                                   {"NVAG", 1000 + seq}, {"PESOBC", dec("80")}, {"PESOR", dec("70")},
                                   {"TU", dec("70")}});
         },
         [](const document::TMDFe& d, const std::string& xml) {
             EXPECT_FALSE(d.ferrov.dhTrem.isSet());
             EXPECT_EQ(xml.find("<dhTrem"), std::string::npos);
             EXPECT_EQ(d.ferrov.qVag, 2);
             ASSERT_EQ(d.ferrov.vag.size(), 2u);
             EXPECT_EQ(d.ferrov.vag[0].nVag, 1001);
             EXPECT_EQ(d.ferrov.vag[1].nVag, 1002);
             EXPECT_EQ(xml.find("<tpVag>"), std::string::npos);
         }},
    };
    // The layout folder is shared by the main schema and each modal schema.
    const std::string pl = schemas() + "/PL_MDFe_300a/";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EmpresaDbf e;
        criarTabelasModais(e.firma);
        Suite s(e.conn);
        s.preencher();
        s.exec("UPDATE SIMDFE SET MODAL = " + std::to_string(c.modal));
        c.prepara(s);
        Pasta saida;
        auto motor = novoMotor(saida.str());
        Montagem m(e.conn);
        ASSERT_EQ(m.montar(*motor), "");
        auto& man = motor->Manifestos.Items(0);
        // SIMDFE.MODAL counts from 1 and the enum from 0, so MODAL 2 maps to the enum's value 1.
        EXPECT_EQ(man.MDFe().Ide.modal, static_cast<document::TModalMDFe>(c.modal - 1));
        man.Assinar();
        ASSERT_NO_THROW(man.Validar()) << man.ErroValidacaoCompleto();
        const std::string xml = lerArquivo(man.NomeArq);
        c.confere(man.MDFe(), xml);
        EXPECT_EQ(executa("xmllint --noout --schema " + pl + "mdfe_v3.00.xsd " + man.NomeArq),
                  "0:" + man.NomeArq + " validates\n");
        // The group is validated alone, because the main schema does not check the modal's inner
        // content by itself.
        const std::string grupo = fragmento(xml, c.tag);
        ASSERT_FALSE(grupo.empty());
        Pasta tmp;
        std::ofstream(tmp / "modal.xml") << grupo;
        EXPECT_EQ(executa("xmllint --noout --schema " + pl + c.xsd + " " + (tmp / "modal.xml")),
                  "0:" + (tmp / "modal.xml") + " validates\n");
    }
}

// A company without the optional tables (or without a row for the manifest)
// assembles as before: the group stays empty. Bad contents raise with the value.
TEST(GerarMDFe, OutrosModaisSemTabelaOuSemLinhaDeixamOGrupoVazio) {
    // Without the optional tables, and with them but no row for manifest 1, every modal group
    // equals its default. That includes rodo, because the manifest is no longer road.
    for (bool comTabelas : {false, true}) {
        for (int modal : {2, 3, 4}) {
            SCOPED_TRACE(std::string(comTabelas ? "tabelas vazias" : "sem tabelas") + ", modal " + std::to_string(modal));
            EmpresaDbf e;
            if (comTabelas) criarTabelasModais(e.firma);
            Suite s(e.conn);
            s.preencher();
            s.exec("UPDATE SIMDFE SET MODAL = " + std::to_string(modal));
            Pasta saida;
            auto motor = novoMotor(saida.str());
            Montagem m(e.conn);
            ASSERT_EQ(m.montar(*motor), "");
            const auto& d = motor->Manifestos.Items(0).MDFe();
            EXPECT_EQ(d.aereo, document::Taereo{});
            EXPECT_EQ(d.aquav, document::Taquav{});
            EXPECT_EQ(d.ferrov, document::Tferrov{});
            EXPECT_EQ(d.rodo, document::Trodo{});
        }
    }

    // Bad contents do not come back as a message; a std::exception escapes montar with the
    // offending value quoted in its text.
    struct Ruim {
        int modal;
        const char* tabela;
        std::vector<std::pair<std::string, db::Value>> campos;
        const char* texto;
    } ruins[] = {
        {4, "MDFEFERR", {{"DTTREM", db::Date{2026, 12, 10}}, {"HSTREM", "25:00"}}, "'25:00' não é uma hora válida"},
        {3, "MDFEAQUA", {{"TPNAV", "X"}}, "'X' não é um tipo de navegação válido"},
    };
    for (const auto& r : ruins) {
        SCOPED_TRACE(r.texto);
        EmpresaDbf e;
        criarTabelasModais(e.firma);
        Suite s(e.conn);
        s.preencher();
        s.exec("UPDATE SIMDFE SET MODAL = " + std::to_string(r.modal));
        auto campos = r.campos;
        // The key columns are put first so the row belongs to manifest 1, series 001, in every bad
        // case.
        campos.insert(campos.begin(), {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}});
        s.ins(r.tabela, campos);
        Pasta saida;
        auto motor = novoMotor(saida.str());
        Montagem m(e.conn);
        try {
            m.montar(*motor);
            ADD_FAILURE() << "sem erro";
        } catch (const std::exception& x) {
            EXPECT_EQ(std::string(x.what()), r.texto);
        }
    }
}

#ifdef NORDEL_ASM_FIREBIRD
// The Firebird fixture supplies conn, the second storage kind.
class AmbosOsTipos : public fbtest::FbTest {};

// The same data in the DBF tables and in Firebird give the same document.
TEST_F(AmbosOsTipos, MesmoDocumento) {
    EmpresaDbf e;
    Suite sd(e.conn);
    sd.preencher();
    sd.preencherClasses();
    Suite sf(conn);
    sf.preencher();
    sf.preencherClasses();
    // In Firebird, SICEP sits with the other tables, so it is inserted by its plain name.
    sf.ins("SICEP", {{"COCEP", "01001"}, {"COMUNICIPI", "3550308"}, {"NOMUNICIPI", "SAO PAULO"}});
    sf.ins("SICEP", {{"COCEP", "20000"}, {"COMUNICIPI", "3304557"}, {"NOMUNICIPI", "RIO DE JANEIRO"}});
    e.conn->exec("UPDATE SIMDFE SET CODCHAVE = '01234567'");  // the one value that differs by draw
    conn->exec("UPDATE SIMDFE SET CODCHAVE = '01234567'");

    for (std::string codigo : {"1", "2", "3", "4"}) {
        SCOPED_TRACE("manifesto " + codigo);
        Pasta saida;
        auto motorD = novoMotor(saida / "dbf");
        auto motorF = novoMotor(saida / "fb");
        Montagem md(e.conn), mf(conn);
        ASSERT_EQ(md.montar(*motorD, codigo), "");
        ASSERT_EQ(mf.montar(*motorF, codigo), "");
        // Both the document structures and the generated XML must match, so a difference in
        // reading, such as a field typed differently by kind, shows up in one of the two checks.
        EXPECT_TRUE(motorD->Manifestos.Items(0).MDFe() == motorF->Manifestos.Items(0).MDFe());
        EXPECT_EQ(motorD->Manifestos.Items(0).GerarXML(), motorF->Manifestos.Items(0).GerarXML());
    }
}
#endif

// nordel-tool gerar over a sample suite: the key and the file, the same key
// on a second run, and the message of a manifest that is not there.
TEST(ComandoGerar, ChaveArquivoEMesmaChaveNaSegundaVez) {
    // Needs the schemas and the fixture binary, which builds a sample installation and a
    // nordel.env file in the folder.
    if (schemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    const char* bin = std::getenv("NORDEL_TEST_BIN");
    const std::string b = bin ? bin : "build/bin";
    if (!fs::exists(b + "/nordel-fixture")) GTEST_SKIP() << "nordel-fixture não compilado";
    Pasta p;
    ASSERT_EQ(executa(b + "/nordel-fixture " + p.str() + " >/dev/null").substr(0, 2), "0:");
    // set -a exports every variable the env file defines to the tool; NORDEL_SCHEMAS is then
    // pointed at the layout folder itself.
    const std::string env = "set -a; . " + (p / "nordel.env") + "; set +a; NORDEL_SCHEMAS=" + schemas() +
                            "/PL_MDFe_300a ";
    const std::string cmd = env + b + "/nordel-tool gerar '\\FIRMA01' ";
    std::string r1 = executa(cmd + "3 1");
    ASSERT_EQ(r1.substr(0, 2), "0:") << r1;
    std::string r2 = executa(cmd + "3 1");
    // Two runs with the same arguments give identical output, key included, because the numeric
    // code is kept in the sample suite.
    EXPECT_EQ(r2, r1);
    size_t a = r1.find("Arquivo: ");
    ASSERT_NE(a, std::string::npos);
    // The file path is the rest of the "Arquivo: " line (9 characters), and the key is the file
    // name's first 44 characters.
    std::string arq = r1.substr(a + 9, r1.find('\n', a) - a - 9);
    EXPECT_NE(r1.find("Chave: " + fs::path(arq).filename().string().substr(0, 44)), std::string::npos);
    EXPECT_EQ(executa("xmllint --noout --schema " + schemas() + "/PL_MDFe_300a/mdfe_v3.00.xsd " + arq),
              "0:" + arq + " validates\n");

    std::string r3 = executa(cmd + "999 1");
    // A manifest code with no row gives exit status 1 and the not-found text.
    EXPECT_EQ(r3.substr(0, 2), "1:") << r3;
    EXPECT_NE(r3.find("Nenhum MDF-e encontrado."), std::string::npos) << r3;
}

// Observation lines from the suite's text keep the manifest's ";" mark, not
// the web-service line-break setting ("|" by default).
TEST(GerarMDFe, QuebrasDeLinhaDaObservacaoViramPontoEVirgula) {
    if (schemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    EmpresaDbf e;
    Suite s(e.conn);
    s.preencher();
    // CR LF and a lone CR each count as one line break.
    s.exec("UPDATE SIMDFE SET INFADIC = ?", {db::Value("CARGA FRAGIL\r\nEMPILHAR NO MAXIMO 3\rNAO MOLHAR")});
    Pasta saida;
    auto motor = novoMotor(saida.str());
    // The default setting is asserted here, so the absence of "|" below shows that the setting is
    // not what splits the observation.
    ASSERT_EQ(motor->Configuracoes.WebServices.QuebradeLinha, "|");
    Montagem m(e.conn);
    ASSERT_EQ(m.montar(*motor), "");
    auto& man = motor->Manifestos.Items(0);
    man.Assinar();
    ASSERT_NO_THROW(man.Validar()) << man.ErroValidacaoCompleto();
    const std::string xml = lerArquivo(man.NomeArq);
    EXPECT_NE(xml.find("<infCpl>CARGA FRAGIL;EMPILHAR NO MAXIMO 3;NAO MOLHAR</infCpl>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find('|'), std::string::npos);

    // The DAMDFE prints one observation line per part.
    const char* bin = std::getenv("NORDEL_TEST_BIN");
    const std::string tool = std::string(bin ? bin : "build/bin") + "/nordel-tool";
    if (!fs::exists(tool)) GTEST_SKIP() << "nordel-tool não compilado";
    // Both DAMDFE layouts are rendered and read back with pdftotext -raw, which keeps one output
    // line per printed observation line.
    for (const char* layout : {"1", "alt"}) {
        SCOPED_TRACE(layout);
        const std::string pdf = saida / (std::string("obs-") + layout + ".pdf");
        const std::string r = executa("'" + tool + "' damdfe '" + man.NomeArq + "' --layout " + layout + " --pdf '" + pdf + "'");
        ASSERT_EQ(r.substr(0, 2), "0:") << r;
        const std::string t = executa("pdftotext -raw '" + pdf + "' -");
        EXPECT_NE(t.find("CARGA FRAGIL\nEMPILHAR NO MAXIMO 3\nNAO MOLHAR\n"), std::string::npos) << t;
        EXPECT_EQ(t.find('|'), std::string::npos) << t;
    }
}

// Toll vouchers: the schema takes 01 (TAG) and 04 (plate reading); 02 and 03
// stop the assembly with a message naming the manifest and the voucher.
TEST(GerarMDFe, ValePedagioSoDeTipoAceitoPeloSchema) {
    if (schemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    struct Caso {
        const char* tipo;
        bool aceito;
        const char* nome;
    } casos[] = {{"1", true, ""}, {"4", true, ""}, {"2", false, "02 (cupom)"}, {"3", false, "03 (cartão)"}};
    const std::string pl = schemas() + "/PL_MDFe_300a/";
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string("tipo ") + c.tipo);
        EmpresaDbf e;
        // MDFEPED is created only here, and only companies that have it contribute toll vouchers.
        db::dbf::DbfTable::create(e.firma + "/MDFEPED.DBF",
                                  {{"CODIGO_MD", 'C', 9}, {"SERIE_MD", 'C', 3}, {"CNPJFORN", 'C', 14},
                                   {"CNPJPG", 'C', 14}, {"NCOMPRA", 'C', 20}, {"VVALEPED", 'N', 12, 2},
                                   {"TPVALEPED", 'C', 2}, {"CATEGCOMBV", 'C', 2}},
                                  platform::CodePage::CP1252);
        Suite s(e.conn);
        s.preencher();
        s.ins("MDFEPED", {{"CODIGO_MD", s.cod9(1)}, {"SERIE_MD", "001"}, {"CNPJFORN", "44555666000177"},
                          {"CNPJPG", kCNPJ}, {"NCOMPRA", "123456"}, {"VVALEPED", dec("85.40")},
                          {"TPVALEPED", c.tipo}, {"CATEGCOMBV", "02"}});
        Pasta saida;
        auto motor = novoMotor(saida.str());
        Montagem m(e.conn);
        const std::string msg = m.montar(*motor);
        // A rejected type stops assembly with a message naming the type, the accepted ones, the
        // manifest and the voucher, and writes no XML.
        if (!c.aceito) {
            EXPECT_NE(msg.find(std::string("Vale-pedágio do tipo ") + c.nome + " não é aceito"), std::string::npos)
                << msg;
            EXPECT_NE(msg.find("01 (TAG) ou 04 (leitura de placa)"), std::string::npos) << msg;
            EXPECT_NE(msg.find("Manifesto: 000000001 série 001"), std::string::npos) << msg;
            EXPECT_NE(msg.find("comprovante 123456 - fornecedor 44555666000177"), std::string::npos) << msg;
            EXPECT_EQ(arquivosXml(saida.str()), 0u);
            continue;
        }
        ASSERT_EQ(msg, "");
        auto& man = motor->Manifestos.Items(0);
        man.Assinar();
        ASSERT_NO_THROW(man.Validar()) << man.ErroValidacaoCompleto();
        const std::string xml = lerArquivo(man.NomeArq);
        EXPECT_NE(xml.find(std::string("<tpValePed>0") + c.tipo + "</tpValePed>"), std::string::npos) << xml;
        EXPECT_EQ(executa("xmllint --noout --schema " + pl + "mdfe_v3.00.xsd " + man.NomeArq),
                  "0:" + man.NomeArq + " validates\n");
    }
}

// nordel-tool gerar takes the QR code's address from the services file of
// the installation (IniServicos), as the send does.
TEST(ComandoGerar, QRCodeDoArquivoDeServicos) {
    if (schemas().empty()) GTEST_SKIP() << "NORDEL_SCHEMAS não definido";
    const char* bin = std::getenv("NORDEL_TEST_BIN");
    const std::string b = bin ? bin : "build/bin";
    if (!fs::exists(b + "/nordel-fixture")) GTEST_SKIP() << "nordel-fixture não compilado";
    Pasta p;
    ASSERT_EQ(executa(b + "/nordel-fixture " + p.str() + " >/dev/null").substr(0, 2), "0:");
    // A shared section holds the QR and consultation addresses. Every state and environment
    // section is pointed at it with Usar=, so whichever UF the sample suite uses resolves to it.
    std::string ini = "[MDFe_TESTE]\nURL-QRCode=https://qrcode.exemplo.test/mdfe/qrCode\n"
                      "URL-ConsultaMDFe=https://consulta.exemplo.test/MDFe/consulta\n";
    for (const char* uf : {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
                           "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"})
        for (const char* amb : {"P", "H"}) ini += std::string("[MDFe_") + uf + "_" + amb + "]\nUsar=MDFe_TESTE\n";
    std::ofstream(p / "servicos.ini") << ini;
    // NORDEL_INISERVICOS points the tool at this file instead of the installation's default.
    const std::string env = "set -a; . " + (p / "nordel.env") + "; set +a; NORDEL_SCHEMAS=" + schemas() +
                            "/PL_MDFe_300a NORDEL_INISERVICOS=" + (p / "servicos.ini") + " ";
    std::string r = executa(env + b + "/nordel-tool gerar '\\FIRMA01' 3 1");
    ASSERT_EQ(r.substr(0, 2), "0:") << r;
    size_t a = r.find("Arquivo: ");
    ASSERT_NE(a, std::string::npos);
    const std::string arq = r.substr(a + 9, r.find('\n', a) - a - 9);
    const std::string xml = lerArquivo(arq);
    const std::string chave = fs::path(arq).filename().string().substr(0, 44);
    // The QR code must start with the file's address followed by "?chMDFe=" and the key taken from
    // the file name.
    EXPECT_NE(xml.find("<qrCodMDFe><![CDATA[https://qrcode.exemplo.test/mdfe/qrCode?chMDFe=" + chave), std::string::npos)
        << xml;
    EXPECT_EQ(executa("xmllint --noout --schema " + schemas() + "/PL_MDFe_300a/mdfe_v3.00.xsd " + arq),
              "0:" + arq + " validates\n");
}
