// Company data from a DBF company, the engine's start-up configuration, the
// certificate expiry check with a fixed clock, and the library check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "setup/company.h"
#include "config/crypt.h"
#include "setup/engine_setup.h"
#include "db/dbf/dbf_connection.h"
#include "db/dbf/dbf_table.h"
#include "engine/nordel_mdfe.h"
#include "dfe/test_certificates.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/paths.h"

using namespace nordel;
using namespace nordel::setup;
using namespace nordel::config;
namespace fs = std::filesystem;

namespace {

// Records what the run would show.
class UiGravada : public ui::Ui {
public:
    // Every result window shown, in order.
    std::vector<ui::ResultContent> resultados;
    // Title and text of each message box.
    std::vector<std::pair<std::string, std::string>> mensagens;

    bool headless() const override { return true; }
    void showMainWindow(const std::string&) override {}
    void showResult(const ui::ResultContent& c) override { resultados.push_back(c); }
    // Records the message and answers yes.
    bool Mensagem(const std::string& t, const std::string& x, int) override {
        mensagens.emplace_back(t, x);
        return true;
    }
    // Every confirmation is declined.
    bool confirm(const std::string&, const std::string&) override { return false; }
    void showError(const std::string&) override {}
    void ExibeAguarde(const std::string&, bool, bool) override {}
    void setWaitCaption(const std::string&) override {}
    bool cancelaProcesso() const override { return false; }
    bool settingsDialog(ui::SettingsDialogData&) override { return false; }
    // Keeps a copy of each certificate list offered and chooses nothing.
    std::optional<std::string> escolherCertificado(ui::CertificatePickerData& d) override {
        listas.push_back(d);
        return std::nullopt;
    }
    std::vector<ui::CertificatePickerData> listas;
    void envioEmail(ui::EnvioEmailData&) override {}
    void processEvents() override {}
    bool applySkin(const std::string&) override { return false; }
};

class Pasta {
public:
    Pasta() {
        std::string modelo = (fs::temp_directory_path() / "nordel-cfg-XXXXXX").string();
        caminho = mkdtemp(modelo.data());
    }
    ~Pasta() {
        std::error_code ec;
        fs::remove_all(caminho, ec);
    }
    std::string caminho;
};

using db::dbf::DbfTable;
using db::dbf::FieldDef;

// Company row values; each test overrides only what it checks.
struct Empresa {
    std::string cep = "01310-100";
    std::string ambiente = "P";
    std::string cerDir;
    std::string cerSenha;
    std::string modDamdfe = "2";
};

// <drive>/SIS/FIRMA01 with DADOSSIS and SIPARCOD; <drive>/SIS with SICEP.
void criarSuite(const std::string& drive, const Empresa& e, bool comCidade) {
    // The company folder FIRMA01 sits inside SIS, which also holds the shared CEP table.
    std::string suite = drive + "/SIS", firma = suite + "/FIRMA01";
    fs::create_directories(firma);
    // Column names, types and widths of the company table; only some columns get a value.
    const std::vector<FieldDef> campos = {
        {"CGC", 'C', 14},      {"CFG_MDFE", 'C', 1}, {"INSEST", 'C', 20},   {"EMPRESA", 'C', 60},
        {"CEP", 'C', 9},       {"END", 'C', 60},     {"NUMERO", 'C', 10},   {"COMPL", 'C', 30},
        {"BAIRRO", 'C', 30},   {"CIDADE", 'C', 30},  {"UF", 'C', 2},        {"TELEFONE", 'C', 20},
        {"EMAIL", 'C', 60},    {"RNTRC", 'C', 8},    {"CFG_MDFETP", 'C', 1}, {"FUSO_HOR", 'C', 6},
        {"MOD_MDFE", 'C', 1},  {"CER_DIR", 'C', 40}, {"CER_SENHA", 'C', 80}, {"NFCE_CSC", 'C', 40},
    };
    // The table uses code page CP1252, so "São Paulo" is stored in that encoding.
    DbfTable::create(firma + "/DADOSSIS.DBF", campos, platform::CodePage::CP1252);
    auto t = DbfTable::open(firma + "/DADOSSIS.DBF");
    auto rec = t->blankRecord();
    // Each value goes into the one blank record, which is appended once after all the sets.
    auto set = [&](const char* f, const std::string& v) { t->setValue(rec, t->field(f), db::Value(v)); };
    set("CGC", "11222333000181");
    set("CFG_MDFE", e.ambiente);
    set("INSEST", "123456789110");
    set("EMPRESA", "Transportes Nordeste Ltda");
    set("CEP", e.cep);
    set("END", "Avenida Paulista");
    set("NUMERO", "1000");
    set("BAIRRO", "Bela Vista");
    set("CIDADE", "São Paulo");
    set("UF", "SP");
    set("RNTRC", "12345678");
    set("MOD_MDFE", e.modDamdfe);
    set("CER_DIR", e.cerDir);
    set("CER_SENHA", e.cerSenha);
    t->append(rec);

    // Option 158 set to "S"; the engine tests expect GerarRNTRC to come back as "S".
    DbfTable::create(firma + "/SIPARCOD.DBF", {{"CHAVE", 'N', 5}, {"OPCAO", 'C', 10}}, platform::CodePage::CP1252);
    auto p = DbfTable::open(firma + "/SIPARCOD.DBF");
    auto rp = p->blankRecord();
    p->setValue(rp, p->field("CHAVE"), db::Value(158));
    p->setValue(rp, p->field("OPCAO"), db::Value("S"));
    p->append(rp);

    // SICEP maps five-digit CEP prefixes to municipality codes.
    DbfTable::create(suite + "/SICEP.DBF", {{"COCEP", 'C', 5}, {"COMUNICIPI", 'C', 7}}, platform::CodePage::CP1252);
    auto c = DbfTable::open(suite + "/SICEP.DBF");
    // Without comCidade only the 80020 row exists, so the company's CEP 01310-100, prefix 01310,
    // finds no municipality.
    for (auto [cep, mun] : {std::pair<const char*, const char*>{"01000", "3550308"}, {"80020", "4106902"}}) {
        if (!comCidade && std::string(cep) == "01000") continue;
        auto rc = c->blankRecord();
        c->setValue(rc, c->field("COCEP"), db::Value(cep));
        c->setValue(rc, c->field("COMUNICIPI"), db::Value(mun));
        c->append(rc);
    }
    // The row for the company's own CEP prefix.
    if (comCidade) {
        auto rc = c->blankRecord();
        c->setValue(rc, c->field("COCEP"), db::Value("01310"));
        c->setValue(rc, c->field("COMUNICIPI"), db::Value("3550308"));
        c->append(rc);
    }
}

// The connection reads company tables from FIRMA01 and shared ones, such as SICEP, from SIS.
std::shared_ptr<db::Connection> conectar(const std::string& drive) {
    return db::dbf::openDbfConnection(drive + "/SIS/FIRMA01", drive + "/SIS");
}

}  // namespace

TEST(DadosEmpresa, CarregaDaEmpresaDBFComMunicipioDoCEP) {
    Pasta p;
    criarSuite(p.caminho, Empresa{}, true);
    auto conn = conectar(p.caminho);
    UiGravada ui;
    DadosEmpresa emp;
    // True with no result window means the run may continue.
    ASSERT_TRUE(CarregaDadosEmpresa(*conn, ui, emp));
    EXPECT_TRUE(ui.resultados.empty());
    EXPECT_EQ(emp.EmpCNPJ, "11222333000181");
    EXPECT_EQ(emp.EmpRazaoSocial, "Transportes Nordeste Ltda");
    EXPECT_EQ(emp.EmpLogradouro, "Avenida Paulista");
    EXPECT_EQ(emp.EmpCidade, "São Paulo");
    EXPECT_EQ(emp.EmpUF, "SP");
    EXPECT_EQ(emp.EmpAmbienteMDFe, "P");
    EXPECT_EQ(emp.MOD_MDFE, "2");
    // The municipality code comes from SICEP through the CEP prefix 01310.
    EXPECT_EQ(emp.EmpCodCidade, "3550308");
}

// No SICEP row for the CEP: the result window names the problem and the
// run must end.
TEST(DadosEmpresa, CEPSemMunicipioEncerraAExecucao) {
    Pasta p;
    criarSuite(p.caminho, Empresa{}, false);
    auto conn = conectar(p.caminho);
    UiGravada ui;
    DadosEmpresa emp;
    // False tells the caller to end the run.
    EXPECT_FALSE(CarregaDadosEmpresa(*conn, ui, emp));
    ASSERT_EQ(ui.resultados.size(), 1u);
    EXPECT_EQ(ui.resultados[0].mensagem,
              "Erro ao enviar MDF-e\r\n\r\nCódigo do município do emitente não cadastrado.\r\n\r\n"
              "Favor verificar o cadastro de CEP.");
    EXPECT_FALSE(ui.resultados[0].showRetornoWS);
    EXPECT_FALSE(ui.resultados[0].showXmlEnviado) << "the XML Enviado page is hidden";
    EXPECT_EQ(ui.resultados[0].xmlEnviado, "");
    EXPECT_EQ(emp.EmpCodCidade, "");
}

// ---- Engine configuration ----

namespace {

// Builds the run paths under a fresh temporary folder and points the platform's drive folder at
// it; the destructor resets that global setting, so the next test starts clean.
struct Suite {
    Pasta pasta;
    DadosExecucao ctx;
    std::string pfx, senha;

    explicit Suite(const Empresa& e, const std::string& acao = "4") {
        platform::setDriveFolder(pasta.caminho);
        ctx.vgDrive = pasta.caminho;
        // Windows-style relative paths with backslashes, turned into local paths by toLocalPath.
        ctx.vgDirFirma = "\\SIS\\FIRMA01";
        ctx.vgDirBase = "\\SIS\\";
        ctx.acao = acao;
        std::string mdfe = pasta.caminho + "/SIS/FIRMA01/MDFe/";
        ctx.caminhoFirma = mdfe;
        ctx.caminhoXML = mdfe + "XML/";
        ctx.caminhoPDF = mdfe + "PDF/";
        ctx.caminhoEvento = mdfe + "XML/Eventos/";
        ctx.caminhoEnviados = mdfe + "XML/Eventos/Enviados/";
        ctx.caminhoLog = mdfe + "LogMDe/";
        ctx.vgDirReport = pasta.caminho + "/Tarvo/MDFE/Report/";
        ctx.vgDirExe = pasta.caminho + "/Tarvo/";
        ctx.arquivos.configTarvo = platform::toLocalPath(ctx.vgDirFirma + "\\ConfigTarvo.ini");
        ctx.arquivos.tolvia = platform::toLocalPath(ctx.vgDirBase + "\\Tolvia.ini");
        criarSuite(pasta.caminho, e, true);
    }
    ~Suite() { platform::setDriveFolder(""); }
};

// Passed both as NORDEL_CRYPTKEY and as the key that scrambles the stored password, so
// configuration can unscramble it.
const char* kChave = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijk";

// One certificate for the whole test process, carrying the company's CNPJ and expiring in 40 days.
const dfe::teste::TCertificadoTeste& certificadoEmpresa() {
    static auto c = [] {
        auto ca = dfe::teste::CriarCATeste();
        dfe::teste::TOpcoesCertificado o;
        o.CNPJOtherName = "11222333000181";
        o.FimSegundos = 40L * 86400;
        return dfe::teste::CriarCertificadoTeste(ca, o);
    }();
    return c;
}

}  // namespace

TEST(ConfiguraMotor, CertificadoDaEmpresaAmbienteEPastas) {
    // Overwrite flag 1 replaces any value already in the environment.
    ASSERT_EQ(setenv("NORDEL_CRYPTKEY", kChave, 1), 0);
    const auto& cert = certificadoEmpresa();
    Empresa e;
    e.cerDir = "empresa01";
    // The stored password is scrambled with the same key the run reads from the environment.
    e.cerSenha = cryptWithKey("C", cert.SenhaPFX, kChave, 7).text;
    Suite s(e, "9");
    fs::create_directories(s.pasta.caminho + "/SIS/certificados");
    // The file name is upper case while CER_DIR is lower case; the lookup ignores case.
    dfe::teste::GravarArquivoTeste(s.pasta.caminho + "/SIS/certificados/EMPRESA01.PFX", cert.PFX);
    std::string schemas = std::string(getenv("NORDEL_SCHEMAS") ? getenv("NORDEL_SCHEMAS") : "");
    // The schema folder is taken from NORDEL_SCHEMAS; the previous value is put back right after
    // configuration.
    ASSERT_EQ(setenv("NORDEL_SCHEMAS", (schemas + "/PL_MDFe_300a").c_str(), 1), 0);

    auto conn = conectar(s.pasta.caminho);
    UiGravada ui;
    DadosEmpresa emp;
    ASSERT_TRUE(CarregaDadosEmpresa(*conn, ui, emp));
    dfe::TNordelMDFe motor;
    ResultadoConfiguracao r = ConfiguraNordelMDFe(motor, s.ctx, emp, *conn, ui);
    setenv("NORDEL_SCHEMAS", schemas.c_str(), 1);

    auto& c = motor.Configuracoes;
    // The company file, found without regard to case, opens with the unscrambled password.
    EXPECT_TRUE(platform::iequalsAscii(fs::path(c.Certificados.ArquivoPFX()).filename().string(), "empresa01.pfx"));
    EXPECT_EQ(motor.SSL.CertCNPJ(), "11222333000181");
    // Ambiente "P" selects production.
    EXPECT_EQ(c.WebServices.Ambiente, document::TTipoAmbiente::taProducao);
    EXPECT_EQ(c.WebServices.UF(), "SP");
    // A timeout of 300000 ms, five minutes.
    EXPECT_EQ(c.WebServices.TimeOut(), 300000);
    EXPECT_EQ(c.WebServices.Tentativas(), 3);
    EXPECT_EQ(c.WebServices.SSLType(), dfe::LT_all);
    EXPECT_EQ(c.Geral.SSLLib(), dfe::libWinCrypt);
    EXPECT_TRUE(c.Geral.RetirarAcentos);
    EXPECT_FALSE(c.Geral.Salvar);
    EXPECT_TRUE(c.Arquivos.EmissaoPathMDFe);
    EXPECT_EQ(c.Arquivos.PathSalvar(), s.ctx.caminhoXML);
    // For action 9 the event folder gets a Cancelamento subfolder.
    EXPECT_EQ(c.Arquivos.PathEvento, s.ctx.caminhoEvento + "Cancelamento/");
    EXPECT_EQ(c.Arquivos.PathSchemas(), schemas + "/PL_MDFe_300a/");
    EXPECT_TRUE(ui.mensagens.empty());
    // Configuration creates the log folder.
    EXPECT_TRUE(fs::is_directory(s.ctx.caminhoLog));
    EXPECT_EQ(r.GerarRNTRC, "S");
    EXPECT_EQ(r.tipoDAMDFE, ResultadoConfiguracao::TipoDAMDFE::FastReport);
    // MOD_MDFE "2" selects the report template with the landscape file.
    EXPECT_EQ(fs::path(r.modeloDAMDFE).filename(), "DAMDFe_Paisagem.fr3");
    platform::IniFile ini(s.ctx.arquivos.configTarvo);
    // Configuration writes these settings into ConfigTarvo.ini.
    EXPECT_EQ(ini.readString("MDFE", "DAMDFE"), "0");
    EXPECT_EQ(ini.readString("MDFE", "ImpDocumentosDAMDFE"), "N");
}

TEST(ConfiguraMotor, CasosDaEmpresaEDaAcao) {
    struct Caso {
        std::string ambiente, mod, acao, cerDir;
        document::TTipoAmbiente esperado;
        ResultadoConfiguracao::TipoDAMDFE damdfe;
        bool acentos;
    };
    using T = ResultadoConfiguracao::TipoDAMDFE;
    // Only an upper-case "P" means production: "p" and empty fall back to homologation; MOD_MDFE 4
    // prints nothing, empty uses the alternative layout and 1 the report template; action 11 keeps
    // accents.
    const Caso casos[] = {
        {"H", "4", "4", "", document::TTipoAmbiente::taHomologacao, T::Nenhum, true},
        {"p", "", "11", "", document::TTipoAmbiente::taHomologacao, T::Alternativo, false},
        {"", "1", "8", "../../etc/chave", document::TTipoAmbiente::taHomologacao, T::FastReport, true},
    };
    for (const auto& k : casos) {
        Empresa e;
        e.ambiente = k.ambiente;
        e.modDamdfe = k.mod;
        e.cerDir = k.cerDir;
        Suite s(e, k.acao);
        auto conn = conectar(s.pasta.caminho);
        UiGravada ui;
        DadosEmpresa emp;
        ASSERT_TRUE(CarregaDadosEmpresa(*conn, ui, emp));
        dfe::TNordelMDFe motor;
        auto r = ConfiguraNordelMDFe(motor, s.ctx, emp, *conn, ui);
        EXPECT_EQ(motor.Configuracoes.WebServices.Ambiente, k.esperado) << k.ambiente;
        EXPECT_EQ(r.tipoDAMDFE, k.damdfe) << k.mod;
        EXPECT_EQ(motor.Configuracoes.Geral.RetirarAcentos, k.acentos) << k.acao;
        // A certificate name that climbs out of the certificates folder is not used.
        EXPECT_EQ(motor.Configuracoes.Certificados.ArquivoPFX(), "");
    }
}

// Nothing can be validated without them: the run stops before anything is
// signed or written, naming the folder and the setting.
TEST(ConfiguraMotor, SchemasAusentesParamAExecucaoNomeandoPastaEConfiguracao) {
    Suite s(Empresa{});
    std::string schemas = std::string(getenv("NORDEL_SCHEMAS") ? getenv("NORDEL_SCHEMAS") : "");
    // Unset so that the default schema folder under the program folder is used; it is restored
    // only if it was set before.
    unsetenv("NORDEL_SCHEMAS");
    auto conn = conectar(s.pasta.caminho);
    UiGravada ui;
    DadosEmpresa emp;
    ASSERT_TRUE(CarregaDadosEmpresa(*conn, ui, emp));
    dfe::TNordelMDFe motor;
    std::string erro;
    try {
        ConfiguraNordelMDFe(motor, s.ctx, emp, *conn, ui);
    } catch (const ENordelDFeException& e) {
        erro = e.what();
    }
    if (!schemas.empty()) setenv("NORDEL_SCHEMAS", schemas.c_str(), 1);
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(erro.rfind("MDFe configurado para 3.0 Schemas não encontrados!\r\nFavor atualizar os Schemas.\r\n", 0), 0u)
        << erro;
    // The default schema folder lies under vgDirExe.
    EXPECT_NE(erro.find("Pasta dos schemas: " + s.pasta.caminho + "/Tarvo/MDFe/Schemas/"), std::string::npos) << erro;
    EXPECT_NE(erro.find("configuração Schemas de "), std::string::npos) << erro;
    // The failure is thrown to the caller, not shown as a message box.
    EXPECT_TRUE(ui.mensagens.empty());
}

// SSLType: 0 or empty negotiates TLS 1.2 or newer; a number keeps its version,
// but one older than TLS 1.2 is refused before anything is sent.
TEST(ConfiguraMotor, VersaoTLSDoSSLType) {
    struct Caso {
        const char* tipo;
        dfe::TSSLType esperado;
        const char* recusa;
    };
    const Caso casos[] = {
        {"", dfe::LT_all, nullptr},          {"0", dfe::LT_all, nullptr},        {" 0 ", dfe::LT_all, nullptr},
        {"5", dfe::LT_TLSv1_2, nullptr},     {"6", dfe::LT_TLSv1_3, nullptr},    {"4", dfe::LT_all, "SSLType=4 (TLS 1.1)"},
        {"3", dfe::LT_all, "SSLType=3 (TLS 1.0)"}, {"2", dfe::LT_all, "SSLType=2 (SSL 3.0)"},
        {"1", dfe::LT_all, "SSLType=1 (SSL 2.0)"},
    };
    for (const auto& k : casos) {
        SCOPED_TRACE(k.tipo);
        Suite s(Empresa{});
        // Set after the Suite is built and before configuration reads it.
        s.ctx.vgbSSLType = k.tipo;
        auto conn = conectar(s.pasta.caminho);
        UiGravada ui;
        DadosEmpresa emp;
        ASSERT_TRUE(CarregaDadosEmpresa(*conn, ui, emp));
        dfe::TNordelMDFe motor;
        if (!k.recusa) {
            ConfiguraNordelMDFe(motor, s.ctx, emp, *conn, ui);
            EXPECT_EQ(motor.Configuracoes.WebServices.SSLType(), k.esperado);
            continue;
        }
        try {
            ConfiguraNordelMDFe(motor, s.ctx, emp, *conn, ui);
            ADD_FAILURE() << "aceito";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), std::string(k.recusa) +
                                                 " não é aceito pela SEFAZ; use 0 (TLS 1.2 ou superior) em "
                                                 "ConfigTarvo.ini, seção [MDFE].");
        }
    }
}

// ---- Certificate expiry with a fixed clock ----

TEST(VencimentoCertificado, VencidoAvisoENormal) {
    const auto& cert = certificadoEmpresa();
    Pasta p;
    dfe::teste::GravarArquivoTeste(p.caminho + "/c.pfx", cert.PFX);
    dfe::TNordelMDFe motor;
    // The OpenSSL library reads the certificate straight from the PFX file.
    motor.Configuracoes.Geral.SetSSLLib(dfe::libOpenSSL);
    motor.Configuracoes.Certificados.SetArquivoPFX(p.caminho + "/c.pfx");
    motor.Configuracoes.Certificados.SetSenha(cert.SenhaPFX);
    // Every clock below is relative to this expiry instant, so the results do not depend on
    // today's date.
    const auto venc = motor.SSL.CertDataVenc();
    const auto dia = std::chrono::hours(24);

    {   // Two days after: expired, the run ends.
        UiGravada ui;
        // With 15 as the third argument, five days before expiry warns and thirty days before says
        // nothing.
        EXPECT_FALSE(VerificaVencimentoCertificado(motor, ui, 15, venc + 2 * dia));
        ASSERT_EQ(ui.resultados.size(), 1u);
        const auto& m = ui.resultados[0].mensagem;
        EXPECT_EQ(m.rfind("                    Manifesto Eletrônico de Documentos Fiscais\r\n\r\n Certificado Digital "
                          "vencido em ", 0),
                  0u)
            << m;
        EXPECT_NE(m.find(ui.resultados[0].vencimentoCertificado + " !\r\n\r\n Informe um certificado válido na aba "
                                                                   "Utilitários > Dados da Empresa > aba Configurações "
                                                                   "(F7) > Certificado Digital."),
                  std::string::npos)
            << m;
        // The expiry date is shown as a 10-character date.
        EXPECT_EQ(ui.resultados[0].vencimentoCertificado.size(), 10u);
        // The date in red, the answer pages hidden.
        EXPECT_TRUE(ui.resultados[0].vencimentoEmVermelho);
        EXPECT_FALSE(ui.resultados[0].showRetornoWS);
        EXPECT_FALSE(ui.resultados[0].showXmlEnviado);
    }
    {   // Five days before: the warning, and the run goes on.
        UiGravada ui;
        EXPECT_TRUE(VerificaVencimentoCertificado(motor, ui, 15, venc - 5 * dia));
        EXPECT_TRUE(ui.resultados.empty());
        ASSERT_EQ(ui.mensagens.size(), 1u);
        EXPECT_EQ(ui.mensagens[0].second.rfind("Certificado Digital vencendo em: ", 0), 0u);
    }
    {   // The expiry instant itself is still the valid day.
        UiGravada ui;
        // At the exact expiry instant the certificate is still valid, so only the warning appears.
        EXPECT_TRUE(VerificaVencimentoCertificado(motor, ui, 15, venc));
        EXPECT_EQ(ui.mensagens.size(), 1u);
    }
    {   // Thirty days before: nothing to say.
        UiGravada ui;
        EXPECT_TRUE(VerificaVencimentoCertificado(motor, ui, 15, venc - 30 * dia));
        EXPECT_TRUE(ui.mensagens.empty());
        EXPECT_TRUE(ui.resultados.empty());
    }
    {   // No certificate at all: the error in the result window, the run ends.
        // No PFX file is configured.
        dfe::TNordelMDFe semCertificado;
        semCertificado.Configuracoes.Geral.SetSSLLib(dfe::libOpenSSL);
        UiGravada ui;
        EXPECT_FALSE(VerificaVencimentoCertificado(semCertificado, ui, 15, venc));
        ASSERT_EQ(ui.resultados.size(), 1u);
        EXPECT_FALSE(ui.resultados[0].mensagem.empty());
    }
}

// ---- Libraries ----

TEST(Bibliotecas, VersoesDaCompilacaoEmUso) {
    Suite s(Empresa{});
    UiGravada ui;
    // By default the versions in use are this build's own.
    EXPECT_TRUE(checaDLLOpen(s.ctx, ui));  // this very build
    EXPECT_TRUE(ui.mensagens.empty());

    VersoesBibliotecas outras = VersoesBibliotecas::Atuais();
    // A crypto library version of 0x01010000 and an XML library version just below 20900 are both
    // reported as missing.
    outras.cryptoEmUso = 0x01010000UL;
    outras.xmlEmUso = 20900 - 1;
    EXPECT_FALSE(checaDLLOpen(s.ctx, ui, outras));
    ASSERT_EQ(ui.mensagens.size(), 1u);
    // Each missing library follows a "\r - " separator.
    EXPECT_EQ(ui.mensagens[0].second.rfind("Faltando as seguintes DLLs MDFe\r\r\r - libcrypto", 0), 0u)
        << ui.mensagens[0].second;
    EXPECT_NE(ui.mensagens[0].second.find("\r - libxml2"), std::string::npos);

    platform::IniFile ini(s.ctx.arquivos.configTarvo);
    // With CRIPTOGRAFIA set to 1 in [MDFE], the same older versions pass with no message.
    ini.writeString("MDFE", "CRIPTOGRAFIA", "1");
    UiGravada ui2;
    EXPECT_TRUE(checaDLLOpen(s.ctx, ui2, outras));
    EXPECT_TRUE(ui2.mensagens.empty());
}
