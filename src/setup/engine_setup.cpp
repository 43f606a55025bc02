/*
 * Builds the MDF-e engine's configuration from the run context, the company data, DADOSSIS,
 * ConfigTarvo.ini and the installation settings, and holds the checks that can stop a run.
 * ConfiguraNordelMDFe is the entry point: it adopts the state's time zone first, creates the
 * company folders and sets the certificate through configurarCertificado. It then checks the
 * technical responsible, sets files, schemas, TLS, the crypto back end, the event folder and the
 * web services, and throws when the schemas are missing. VerificaVencimentoCertificado reads the
 * certificate source configurarCertificado left on the same engine and keeps its refusal reason in
 * motivoRecusa. checaDLLOpen compares library versions on its own.
 */
#include "setup/engine_setup.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <ctime>

#include "config/crypt.h"
#include "config/settings.h"
#include "document/access_key.h"
#include "document/time_zone.h"
#include "log/timing_log.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::setup {

namespace {

using platform::trim;

// Local path of a folder under the drive, Windows-style parts allowed.
std::string noDrive(const DadosExecucao& ctx, const std::string& resto) {
    // An empty vgDrive falls back to the platform's drive folder, and an empty result to the root
    // "/", so resto is always joined onto some base.
    std::string drive = ctx.vgDrive.empty() ? platform::driveFolder() : ctx.vgDrive;
    return platform::findExisting(platform::joinPath({drive.empty() ? "/" : drive, resto}));
}

// Appends "/" unless already present; an empty path stays empty rather than becoming "/".
std::string comBarra(std::string p) {
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

// A file name from the company table: no folders, no way out of the folder.
bool nomeSeguro(const std::string& nome) {
    // Rejects either slash, "..", and ":" (a drive letter), so CER_DIR can only name a file
    // directly inside the certificates folder; an empty name is rejected too.
    return !nome.empty() && nome.find('/') == std::string::npos && nome.find('\\') == std::string::npos &&
           nome.find("..") == std::string::npos && nome.find(':') == std::string::npos;
}

// A local path that exists, found without regard to case.
bool existe(const std::string& local) {
    // The error_code overload keeps a permission or I/O error from throwing; such a path simply
    // counts as absent.
    std::error_code ec;
    return !local.empty() && std::filesystem::exists(platform::findExisting(local), ec);
}

std::string campo(const db::Row& r, std::string_view nome) {
    const db::Value* v = r.find(nome);
    return v ? v->asText() : std::string();
}

void configurarCertificado(dfe::TNordelMDFe& motor, const DadosExecucao& ctx, db::Connection& conn,
                           platform::IniFile& configTarvo) {
    auto& cert = motor.Configuracoes.Certificados;
    auto row = conn.queryOne("SELECT CER_DIR, CER_SENHA FROM DADOSSIS");
    // No DADOSSIS row acts like an empty CER_DIR, so the serial number branch is taken.
    std::string cerDir = row ? trim(campo(*row, "CER_DIR")) : std::string();
    // The folder stands for the Windows store too: a serial number is looked up there.
    const std::string pasta = PastaCertificadosSistema(ctx);
    motor.SSL.PastaCertificados = pasta;
    // CER_DIR set: the file <folder><CER_DIR>.pfx with CER_SENHA passed through config::Crypt "D".
    // A missing file only records its path in CertificadoProcurado for the later messages. A name
    // nomeSeguro rejects sets nothing, so the run later reports no certificate at all.
    if (!cerDir.empty()) {
        if (nomeSeguro(cerDir)) {
            std::string arquivo = platform::findExisting(comBarra(pasta) + cerDir + ".pfx");
            if (existe(arquivo)) {
                cert.SetArquivoPFX(arquivo);
                cert.SetSenha(config::Crypt("D", row ? campo(*row, "CER_SENHA") : std::string()));
            } else {
                motor.SSL.CertificadoProcurado = arquivo;
            }
        }
    } else {
        // Empty CER_DIR: the certificate is chosen by the serial number in ConfigTarvo.ini; a
        // blank password column leaves the password unset instead of passing an empty text through
        // Crypt.
        cert.SetNumeroSerie(configTarvo.readString("CERTIFICADO", "SerieCertificado"));
        // The store's files open with the company's certificate password.
        std::string senha = row ? campo(*row, "CER_SENHA") : std::string();
        if (!trim(senha).empty()) cert.SetSenha(config::Crypt("D", senha));
    }
    cert.VerificarValidade = true;
}

// The name of a protocol older than TLS 1.2, or null.
const char* ProtocoloTLSRecusado(dfe::TSSLType t) {
    // Only these four versions are refused; LT_all, TLS 1.2 and every other value give null.
    switch (t) {
        case dfe::LT_SSLv2: return "SSL 2.0";
        case dfe::LT_SSLv3: return "SSL 3.0";
        case dfe::LT_TLSv1: return "TLS 1.0";
        case dfe::LT_TLSv1_1: return "TLS 1.1";
        default: return nullptr;
    }
}

// Tries the candidates in order and returns the first that exists, resolved to its on-disk case;
// empty candidates are skipped, and none existing gives an empty string.
std::string primeiroExistente(std::initializer_list<std::string> arquivos) {
    for (const auto& a : arquivos)
        if (!a.empty() && existe(a)) return platform::findExisting(a);
    return {};
}

// dd/mm/yyyy in the local zone, e.g. 5 March 2026 gives "05/03/2026".
std::string dataCurta(std::chrono::sys_seconds t) {
    std::time_t tt = t.time_since_epoch().count();
    std::tm tm{};
    localtime_r(&tt, &tm);
    char b[40];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    return b;
}

// Local calendar day of a point in time, as a day count.
// Seconds, so that a certificate's far expiry (up to 9999) fits.
long diaLocal(std::chrono::sys_seconds t) {
    std::time_t tt = t.time_since_epoch().count();
    std::tm tm{};
    localtime_r(&tt, &tm);
    // Days from civil (proleptic Gregorian).
    int y = tm.tm_year + 1900, m = tm.tm_mon + 1, d = tm.tm_mday;
    // January and February count as the last months of the previous year, so each shifted year
    // ends with the leap day. Worked example, 1970-01-01: y becomes 1969, era 4, yoe 369, doy
    // (153*10+2)/5 = 306, doe 134685+92-3+306 = 135080, and 4*146097+135080-719468 = 0, the epoch
    // day.
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

std::string PastaCertificadosSistema(const DadosExecucao& ctx) {
    std::string pasta = trim(platform::installSetting("PastaCertificados"));
    // A set PastaCertificados wins as given, case-resolved, with a trailing "/".
    if (!pasta.empty()) return comBarra(platform::findExisting(pasta));
    // <suite folder>\certificados\, or <drive>:\sis\certificados\ without a company folder.
    std::string base = ctx.vgDirFirma.size() > 2 ? platform::suiteFolder(ctx.vgDirBase) : platform::toLocalPath("\\sis\\");
    return comBarra(platform::findExisting(comBarra(base) + "certificados"));
}

std::string PastaSchemasInstalacao(const DadosExecucao& ctx) {
    std::string s = trim(platform::installSetting("Schemas"));
    if (!s.empty()) {
        // The setting may name the schema package's own folder or the folder
        // that holds the packages (as the tests and the simulator use it).
        std::string pacote = platform::findExisting(platform::joinPath({s, "PL_MDFe_300a"}));
        // The PL_MDFe_300a subfolder is preferred when it exists; otherwise the setting itself is
        // the schema folder.
        return existe(pacote) ? pacote : s;
    }
    // \Tarvo\schemas\MDFe is taken only if it holds either 3.00 answer schema; the fallback is not
    // checked here, ConfiguraNordelMDFe checks it later.
    std::string tarvo = noDrive(ctx, "Tarvo/schemas/MDFe");
    if (existe(platform::joinPath({tarvo, "retEventoMDFe_v3.00.xsd"})) ||
        existe(platform::joinPath({tarvo, "retEnviMDFe_v3.00.xsd"})))
        return tarvo;
    return noDrive(ctx, "Tarvo/MDFe/Schemas");
}

std::string ProblemaNoResponsavelTecnico(const dfe::TRespTecConf& r, const std::string& idCSRTTexto) {
    // Counts UTF-8 characters, not bytes, by skipping continuation bytes (10xxxxxx): "José" is 5
    // bytes and 4 characters, so the 2 to 60 limit is on visible characters.
    auto comprimento = [](const std::string& t) {
        size_t n = 0;
        for (unsigned char c : t)
            if ((c & 0xC0) != 0x80) ++n;
        return n;
    };
    auto soDigitos = [](const std::string& t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    };
    // A missing CNPJ is acceptable only when every other RespTec value and the IdCSRT text are
    // empty too.
    if (r.CNPJ.empty()) {
        if (!r.xContato.empty() || !r.email.empty() || !r.fone.empty() || !r.CSRT.empty() || !idCSRTTexto.empty())
            return "RespTecCNPJ não informado: sem ele o MDF-e não leva o responsável técnico e as demais "
                   "configurações RespTec*, IdCSRT e CSRT não podem ser usadas.";
        return {};
    }
    // The checks run in a fixed order and the first failure is the only one reported: CNPJ,
    // contact, e-mail, phone, then the CSRT pair.
    if (r.CNPJ.size() != 14 || !soDigitos(r.CNPJ) || !document::CNPJValido(r.CNPJ))
        return "RespTecCNPJ inválido: \"" + r.CNPJ + "\" (14 dígitos com os dígitos verificadores).";
    if (comprimento(r.xContato) < 2 || comprimento(r.xContato) > 60)
        return "RespTecContato inválido: \"" + r.xContato + "\" (nome do contato, de 2 a 60 caracteres).";
    const size_t arroba = r.email.find('@');
    const bool emailOk = r.email.size() >= 6 && r.email.size() <= 60 && arroba != std::string::npos && arroba > 0 &&
                         r.email.find('@', arroba + 1) == std::string::npos &&
                         r.email.find('.', arroba + 2) != std::string::npos && r.email.back() != '.' &&
                         r.email.find_first_of(" \t,;<>()[]\\\"") == std::string::npos;
    if (!emailOk) return "RespTecEmail inválido: \"" + r.email + "\" (endereço de e-mail, de 6 a 60 caracteres).";
    if (!soDigitos(r.fone) || r.fone.size() < 7 || r.fone.size() > 12)
        return "RespTecFone inválido: \"" + r.fone + "\" (de 7 a 12 dígitos, com o DDD e sem separadores).";
    // IdCSRT and CSRT are checked together once either is given; the text must be 1 to 3 digits
    // and the parsed value at least 1, so "0" or "000" fail.
    if (!idCSRTTexto.empty() || !r.CSRT.empty()) {
        if (idCSRTTexto.size() > 3 || !soDigitos(idCSRTTexto) || r.IdCSRT < 1)
            return "IdCSRT inválido: \"" + idCSRTTexto + "\" (identificador do CSRT, de 1 a 3 dígitos).";
        if (r.CSRT.size() < 16 || r.CSRT.size() > 36 || r.CSRT.find_first_of(" \t") != std::string::npos)
            return "CSRT inválido (de 16 a 36 caracteres, sem espaços): informe o código de segurança recebido do "
                   "autorizador junto com IdCSRT.";
    }
    return {};
}

dfe::TRespTecConf LerResponsavelTecnico() {
    dfe::TRespTecConf r;
    r.CNPJ = platform::onlyDigits(trim(platform::installSetting("RespTecCNPJ")));
    // The usual CNPJ punctuation is stripped to digits, but a raw value with any other character
    // replaces them, so the check rejects it and quotes it as typed.
    if (const std::string bruto = trim(platform::installSetting("RespTecCNPJ"));
        !bruto.empty() && bruto.find_first_not_of("0123456789./- ") != std::string::npos)
        r.CNPJ = bruto;  // letters are reported as given
    r.xContato = trim(platform::installSetting("RespTecContato"));
    r.email = trim(platform::installSetting("RespTecEmail"));
    r.fone = platform::onlyDigits(trim(platform::installSetting("RespTecFone")));
    // The phone works the same way: "(11) 3333-4444" becomes digits, any other character keeps the
    // raw text so soDigitos rejects it.
    if (const std::string bruto = trim(platform::installSetting("RespTecFone"));
        bruto.find_first_not_of("0123456789()-. +") != std::string::npos)
        r.fone = bruto;
    const std::string id = trim(platform::installSetting("IdCSRT"));
    // Only 1 to 3 digits are parsed; anything else becomes 0, which the check rejects when IdCSRT
    // or CSRT is given, quoting the raw text id.
    r.IdCSRT = id.size() <= 3 && !id.empty() && id.find_first_not_of("0123456789") == std::string::npos
                   ? std::atoi(id.c_str())
                   : 0;
    r.CSRT = trim(platform::installSetting("CSRT"));
    if (const std::string p = ProblemaNoResponsavelTecnico(r, id); !p.empty())
        throw ENordelDFeException(p + " (configuração da instalação, " + platform::installSettingsFile() + ")");
    return r;
}

std::string AdotarFusoDoEstado(const std::string& ufEmitente) {
    // Once a zone is adopted, later calls return "" at once; an empty state does nothing either.
    static bool adotado = false;
    const std::string uf = trim(ufEmitente);
    if (adotado || uf.empty()) return {};
    std::time_t t = std::time(nullptr);
    std::tm l{};
    localtime_r(&t, &l);
    // A non-zero local offset means the machine already has a zone, which is kept.
    if (l.tm_gmtoff != 0) return {};
    const std::string fuso = document::FusoDoEstado(uf);  // "-03:00"
    // POSIX writes the offset west of UTC: "<-03>3".
    const std::string tz = "<" + fuso.substr(0, 3) + ">" + std::to_string(std::atoi(fuso.substr(1, 2).c_str()));
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
    // Set only after TZ and tzset took effect, so later time conversions in this process use the
    // new zone.
    adotado = true;
    log::tempoLog().AdicionaTempoLog("Fuso horário do sistema é UTC: usando o fuso do estado do emitente " + uf + " (" +
                                     fuso + ")=");
    return fuso;
}

ResultadoConfiguracao ConfiguraNordelMDFe(dfe::TNordelMDFe& motor, const DadosExecucao& ctx,
                                          const DadosEmpresa& emp, db::Connection& conn, ui::Ui& ui) {
    ResultadoConfiguracao r;
    // Called first, so every local time taken from here on uses the state's zone on a UTC machine.
    AdotarFusoDoEstado(emp.EmpUF);
    auto& cfg = motor.Configuracoes;
    // A non-numeric acao gives 0, which matches none of the action cases below.
    int acao = std::atoi(ctx.acao.c_str());

    // 1. The company's folders.
    for (const auto* p : {&ctx.caminhoFirma, &ctx.caminhoXML, &ctx.caminhoPDF, &ctx.caminhoEvento,
                          &ctx.caminhoEnviados, &ctx.caminhoLog})
        if (!p->empty()) platform::ensureDir(*p);

    // 2, 3. Settings file and certificate.
    platform::IniFile configTarvo(ctx.arquivos.configTarvo);
    // Sets SSL.PastaCertificados and the certificate source that VerificaVencimentoCertificado
    // later inspects.
    configurarCertificado(motor, ctx, conn, configTarvo);

    // The technical responsible, checked before any document is built.
    cfg.RespTec = LerResponsavelTecnico();

    // 4. Files.
    cfg.Arquivos.EmissaoPathMDFe = true;
    cfg.Arquivos.SetPathSalvar(ctx.caminhoXML);
    cfg.Arquivos.Salvar = true;

    // 5. Schemas.
    cfg.Arquivos.SetPathSchemas(PastaSchemasInstalacao(ctx));

    // 6. TLS version: 0 or empty negotiates TLS 1.2 or newer (the authorisers
    // refuse anything older, and so does OpenSSL 3); a number picks one version,
    // but one older than TLS 1.2 is refused before anything goes out.
    std::string tipo = trim(ctx.vgbSSLType);
    if (!tipo.empty() && tipo != "0") {
        // settingToInt names the setting and file on non-numeric text; out-of-range values and the
        // four old protocols then throw, so a bad choice stops the run before any connection.
        int n = config::settingToInt(tipo, "SSLType", ctx.arquivos.configTarvo);
        if (n < dfe::LT_all || n > dfe::LT_SSHv2)
            throw ENordelDFeException("Tipo de SSL inválido: " + tipo + " (" + ctx.arquivos.configTarvo + ")");
        if (const char* antigo = ProtocoloTLSRecusado(static_cast<dfe::TSSLType>(n)))
            throw ENordelDFeException("SSLType=" + std::to_string(n) + " (" + antigo +
                                      ") não é aceito pela SEFAZ; use 0 (TLS 1.2 ou superior) em ConfigTarvo.ini, "
                                      "seção [MDFE].");
        cfg.WebServices.SetSSLType(static_cast<dfe::TSSLType>(n));
    } else {
        cfg.WebServices.SetSSLType(dfe::LT_all);
    }

    // 7. Cryptographic back end.
    std::string cripto = trim(ctx.vgbCripto);
    // Empty or "0" selects WinCrypt and WinHttp, any other value OpenSSL for both; XML signing
    // uses libxml2 either way.
    if (cripto.empty() || cripto == "0") {
        cfg.Geral.SetSSLCryptLib(dfe::cryWinCrypt);
        cfg.Geral.SetSSLHttpLib(dfe::httpWinHttp);
        cfg.Geral.SetSSLXmlSignLib(dfe::xsLibXml2);
        log::tempoLog().AdicionaTempoLog("Configuração SSLCryptLib para [cryWinCrypt]=");
    } else {
        cfg.Geral.SetSSLCryptLib(dfe::cryOpenSSL);
        cfg.Geral.SetSSLHttpLib(dfe::httpOpenSSL);
        cfg.Geral.SetSSLXmlSignLib(dfe::xsLibXml2);
        log::tempoLog().AdicionaTempoLog("Configuração SSLCryptLib para [cryOpenSSL]=");
    }

    // 8. Event folder by action.
    if (acao == 8 || acao == 11 || acao == 15) cfg.Arquivos.PathEvento = ctx.caminhoEvento + "Encerramento/";
    else if (acao == 9) cfg.Arquivos.PathEvento = ctx.caminhoEvento + "Cancelamento/";
    else if (acao == 14) cfg.Arquivos.PathEvento = ctx.caminhoEvento + "InclusaoCondutor/";

    // 9.
    cfg.Geral.Salvar = false;

    // 10. RNTRC rule of the suite's parameters.
    if (auto p = conn.queryOne("SELECT * FROM SIPARCOD WHERE CHAVE = ?", {158})) r.GerarRNTRC = campo(*p, "OPCAO");

    // 11, 12. Version and accents.
    r.verssaomdfe = "3";
    cfg.Geral.VersaoDF = document::TVersaoMDFe::ve300;
    // Accents are removed for every action except 11.
    cfg.Geral.RetirarAcentos = acao != 11;

    // 13. Web services.
    auto& ws = cfg.WebServices;
    // Waits 500 ms before the result query and tries 3 times, 1000 ms apart.
    ws.AjustaAguardaConsultaRet = false;
    ws.AguardarConsultaRet = 500;
    ws.SetIntervaloTentativas(1000);
    ws.SetTentativas(3);
    // The installation may shorten the wait for SEFAZ (TimeOutWS, milliseconds).
    const long timeOut = std::atol(trim(platform::installSetting("TimeOutWS")).c_str());
    // TimeOutWS "120000" gives two minutes; zero, negative or non-numeric keeps 300000 ms, five
    // minutes.
    ws.SetTimeOut(timeOut > 0 ? int(timeOut) : 300000);
    ws.SetUF(emp.EmpUF);
    ws.Visualizar = false;
    ws.Salvar = false;
    // Only "P" exactly selects production; blank, lower-case or any other value selects
    // homologation.
    ws.Ambiente = emp.EmpAmbienteMDFe == "P" ? document::TTipoAmbiente::taProducao
                                              : document::TTipoAmbiente::taHomologacao;

    // 14. The 3.00 answer schemas must be there.
    // Without them nothing could be validated: the run stops here, before
    // anything is signed or written, naming the folder and its setting.
    std::string schemas = cfg.Arquivos.PathSchemas();
    if (!existe(schemas + "retEventoMDFe_v3.00.xsd") ||
        !existe(schemas + "retEnviMDFe_v3.00.xsd"))
        throw ENordelDFeException(MensagemSchemasAusentes(schemas));

    // 15. Defaults the suite expects in ConfigTarvo.ini.
    try {
        // Writes only blank keys, so existing values are kept; any exception from reading or
        // writing the file is swallowed, so these defaults never stop the run.
        if (trim(configTarvo.readString("MDFE", "DAMDFE")).empty()) configTarvo.writeString("MDFE", "DAMDFE", "0");
        if (trim(configTarvo.readString("MDFE", "ImpDocumentosDAMDFE")).empty())
            configTarvo.writeString("MDFE", "ImpDocumentosDAMDFE", "N");
    } catch (const std::exception&) {
    }

    // 17, 18. DAMDFE layout and logo; the report module applies them.
    r.pastaPDF = ctx.caminhoPDF;
    // Order: the company folder's PNG, \Tarvo's PNG, then the same two as BMP; the first existing
    // wins, and none leaves logo empty.
    r.logo = primeiroExistente({platform::toLocalPath(ctx.vgDirFirma + "\\logocliente.png"),
                                noDrive(ctx, "Tarvo/logocliente.png"),
                                platform::toLocalPath(ctx.vgDirFirma + "\\logocliente.bmp"),
                                noDrive(ctx, "Tarvo/logocliente.bmp")});
    std::string mod = trim(emp.MOD_MDFE);
    // The Firebird path of CarregaDadosEmpresa does not fill MOD_MDFE, so there it stays empty and
    // picks the alternative DAMDFE.
    if (mod.empty()) {
        r.tipoDAMDFE = ResultadoConfiguracao::TipoDAMDFE::Alternativo;
    } else {
        int n = config::settingToInt(mod, "MOD_MDFE", "DADOSSIS");
        static const char* const modelos[] = {"DAMDFe_Retrato.fr3", "DAMDFe_Paisagem.fr3", "DAMDFe_2porPag.fr3"};
        // 1 to 3 index the templates: "2" gives <vgDirReport>/DAMDFe_Paisagem.fr3; any other
        // number leaves tipoDAMDFE at Nenhum.
        if (n >= 1 && n <= 3) {
            r.tipoDAMDFE = ResultadoConfiguracao::TipoDAMDFE::FastReport;
            r.modeloDAMDFE = comBarra(ctx.vgDirReport) + modelos[n - 1];
            r.modeloEventos = comBarra(ctx.vgDirExe) + "Report/EVENTOS_MDFE.fr3";
        }
    }
    return r;
}

std::string MensagemSchemasAusentes(const std::string& pasta) {
    return std::string(kMsgSchemasNaoEncontrados) + "\r\nPasta dos schemas: " + pasta +
           "\r\nInforme a pasta do pacote PL_MDFe_300a na configuração Schemas de " + platform::installSettingsFile() +
           " (ou NORDEL_SCHEMAS).";
}

std::string MensagemSemCertificado(const dfe::TNordelMDFe& motor) {
    // A recorded path means CER_DIR named a file that is not there; otherwise nothing was
    // configured.
    const std::string procurado = motor.SSL.CertificadoProcurado;
    if (!procurado.empty())
        return "Certificado digital não encontrado: " + procurado +
               "\r\nO arquivo vem de Dados da Empresa > Certificado Digital (DADOSSIS CER_DIR) e a pasta, da "
               "configuração PastaCertificados de " + platform::installSettingsFile() + ".";
    return "Nenhum certificado digital configurado: informe o certificado em Dados da Empresa > Certificado Digital "
           "(DADOSSIS CER_DIR, um arquivo .pfx da pasta " + motor.SSL.PastaCertificados +
           ") ou o número de série (ConfigTarvo.ini [CERTIFICADO] SerieCertificado).";
}

namespace {
// The reason of the most recent refusal; this initial text stays until
// VerificaVencimentoCertificado refuses.
std::string motivoRecusa = "certificado digital ilegível";
}  // namespace

const std::string& MotivoRecusaCertificado() { return motivoRecusa; }

bool VerificaVencimentoCertificado(dfe::TNordelMDFe& motor, ui::Ui& ui, int diasAviso,
                                   std::chrono::system_clock::time_point agora) {
    std::chrono::sys_seconds venc;
    const auto& cert = motor.Configuracoes.Certificados;
    // None of the four sources set: no certificate configured, or the CER_DIR file was missing.
    if (cert.ArquivoPFX().empty() && cert.DadosPFX().empty() && cert.URLPFX().empty() && cert.NumeroSerie().empty()) {
        ui::ResultContent c;
        c.mensagem = MensagemSemCertificado(motor);
        motivoRecusa = motor.SSL.CertificadoProcurado.empty()
                           ? "nenhum certificado digital configurado"
                           : "certificado digital não encontrado: " + motor.SSL.CertificadoProcurado;
        c.showXmlEnviado = false;
        c.showXmlRetorno = false;
        ui.showResult(c);
        return false;
    }
    try {
        // Reading the expiry opens the certificate; any exception while doing so becomes the
        // window text.
        venc = motor.SSL.CertDataVenc();
    } catch (const std::exception& e) {
        ui::ResultContent c;
        c.mensagem = e.what();
        motivoRecusa = std::string("certificado digital ilegível: ") + e.what();
        ui.showResult(c);
        return false;
    }
    // Both instants are reduced to local calendar days, so the time of day does not matter.
    const long hoje = diaLocal(std::chrono::floor<std::chrono::seconds>(agora));
    const long diaVenc = diaLocal(venc);
    // Midnight today later than the expiry: the expiry day itself still counts as valid.
    if (hoje > diaVenc) {
        ui::ResultContent c;
        c.mensagem = std::string("                    Manifesto Eletrônico de Documentos Fiscais\r\n\r\n") +
                     " Certificado Digital vencido em " + dataCurta(venc) + " !\r\n\r\n" +
                     " Informe um certificado válido na aba Utilitários > Dados da Empresa > aba Configurações "
                     "(F7) > Certificado Digital.";
        c.vencimentoCertificado = dataCurta(venc);
        motivoRecusa = "certificado digital vencido em " + dataCurta(venc);
        c.vencimentoEmVermelho = true;
        c.showRetornoWS = false;
        c.showXmlEnviado = false;
        ui.showResult(c);
        return false;
    }
    // With diasAviso 30, an expiry 30 days away gives 30 >= 30 and the box appears, 31 days away
    // does not; an expiry today (difference 0) also warns and still returns true.
    if (diasAviso >= diaVenc - hoje) ui.Mensagem(kTituloMDFe, "Certificado Digital vencendo em: " + dataCurta(venc), 1);
    return true;
}

VersoesBibliotecas VersoesBibliotecas::Atuais() {
    VersoesBibliotecas v;
    // The mask compares only the top 16 bits, which hold the major and minor numbers, so patch
    // releases of one line compare equal.
    v.cryptoEmUso = OpenSSL_version_num() & 0xFFFF0000UL;
    v.cryptoEsperada = static_cast<unsigned long>(OPENSSL_VERSION_NUMBER) & 0xFFFF0000UL;
    // xmlParserVersion is the running library's version as text, e.g. "20914", comparable with the
    // build's LIBXML_VERSION number.
    v.xmlEmUso = std::atoi(xmlParserVersion);
    v.xmlEsperada = LIBXML_VERSION;
    return v;
}

bool checaDLLOpen(const DadosExecucao& ctx, ui::Ui& ui, const VersoesBibliotecas& v) {
    platform::IniFile ini(ctx.arquivos.configTarvo);
    // The default "0" applies when the key is missing, so the check runs.
    if (trim(ini.readString("MDFE", "CRIPTOGRAFIA", "0")) == "1") return true;
    std::string faltando;
    if (v.cryptoEmUso != v.cryptoEsperada) faltando += "\r - libcrypto (OpenSSL " + std::string(OPENSSL_VERSION_STR) + ")";
    // libcrypto must match exactly, while libxml2 may be newer than the build's.
    if (v.xmlEmUso < v.xmlEsperada) faltando += "\r - libxml2 (" + std::string(LIBXML_DOTTED_VERSION) + ")";
    if (faltando.empty()) return true;
    ui.Mensagem(kTituloMDFe, "Faltando as seguintes DLLs MDFe\r\r" + faltando, 1);
    return false;
}

}  // namespace nordel::setup
