/*
 * Reads the start-up settings from Tolvia.ini and ConfigTarvo.ini, and the settings dialog's
 * values from ConfigTarvo.ini. readWithDefault writes the default back for any blank key, so later
 * reads find it there. Integer keys go through settingToInt, which raises with the key and the
 * file. The dialog pair reads and writes the same [CERTIFICADO], [MDFE] DAMDFE and [PAGAMENTO]
 * keys, trimming the bank values.
 */
#include "config/settings.h"

#include <cerrno>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace nordel::config {
namespace {

using platform::trim;

// Reads a key; when blank, writes the default and reads it again.
std::string readWithDefault(platform::IniFile& ini, const char* section, const char* key, const char* def) {
    std::string v = ini.readString(section, key, "");
    if (trim(v).empty()) {
        ini.writeString(section, key, def);
        v = ini.readString(section, key, def);
        // Another run may have replaced the file in between; what was just
        // written is the value.
        if (trim(v).empty()) v = def;
    }
    return v;
}

}  // namespace

// The whole trimmed text must be a base-10 integer within int32. " 15 " gives 15, while blank
// text, "15d" or an out-of-range value raise.
int settingToInt(const std::string& value, const std::string& key, const std::string& file) {
    std::string t = trim(value);
    // Reset first because strtol reports overflow only through errno.
    errno = 0;
    char* end = nullptr;
    long n = t.empty() ? 0 : std::strtol(t.c_str(), &end, 10);
    if (t.empty() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
        throw ENordelDFeException("'" + value + "' não é um valor inteiro válido (chave " + key + " em " + file + ")");
    return static_cast<int>(n);
}

StartupSettings LerConfiguracoesIniciais(const SettingsFiles& files) {
    StartupSettings s;
    platform::IniFile tolvia(files.tolvia);
    s.vgBDCS = settingToInt(readWithDefault(tolvia, "GERAL", "BDCS", "0"), "BDCS", tolvia.path());
    s.vgDirServidor = readWithDefault(tolvia, "GERAL", "DIRSERVIDOR", "");

    platform::IniFile cfg(files.configTarvo);
    s.vgDiasAvisoCertificado = settingToInt(readWithDefault(cfg, "CERTIFICADO", "AvisoVencCertificado", "15"),
                                            "AvisoVencCertificado", cfg.path());
    s.vgbSSLType = readWithDefault(cfg, "MDFE", "SSLType", "0");
    s.vgbCripto = readWithDefault(cfg, "MDFE", "CRIPTOGRAFIA", "0");
    // Any value other than "0" or "1" is rewritten as "0" in the file as well as in the result.
    if (s.vgbCripto != "0" && s.vgbCripto != "1") {
        cfg.writeString("MDFE", "CRIPTOGRAFIA", "0");
        s.vgbCripto = "0";
    }
    // DiretorioXML gets no default written; blank stays blank.
    s.vgDiretorioXML = trim(cfg.readString("MDFE", "DiretorioXML", ""));
    return s;
}

SettingsDialogValues ConfiguracoesMDFe::LerConfiguracoesINI() {
    platform::IniFile ini(path_);
    SettingsDialogValues v;
    v.certificado = ini.readString("CERTIFICADO", "SerieCertificado", "");
    std::string d = readWithDefault(ini, "MDFE", "DAMDFE", "0");
    // A non-integer DAMDFE, or one other than 0 or 1, shows as 0 without the file being rewritten.
    try {
        v.damdfe = settingToInt(d, "DAMDFE", path_);
    } catch (const ENordelDFeException&) {
        v.damdfe = 0;
    }
    if (v.damdfe != 0 && v.damdfe != 1) v.damdfe = 0;
    v.codBanco = trim(ini.readString("PAGAMENTO", "CodBanco", ""));
    v.codAgencia = trim(ini.readString("PAGAMENTO", "CodAgencia", ""));
    v.cnpjIpef = trim(ini.readString("PAGAMENTO", "CNPJIPEF", ""));
    v.pix = trim(ini.readString("PAGAMENTO", "PIX", ""));
    return v;
}

void ConfiguracoesMDFe::GravarConfiguracaoINI(const SettingsDialogValues& v) {
    platform::IniFile ini(path_);
    ini.writeString("CERTIFICADO", "SerieCertificado", v.certificado);
    ini.writeString("MDFE", "DAMDFE", std::to_string(v.damdfe));
    // Bank values are trimmed before they are stored; the certificate serial is written exactly as
    // given.
    ini.writeString("PAGAMENTO", "CodBanco", trim(v.codBanco));
    ini.writeString("PAGAMENTO", "CodAgencia", trim(v.codAgencia));
    ini.writeString("PAGAMENTO", "CNPJIPEF", trim(v.cnpjIpef));
    ini.writeString("PAGAMENTO", "PIX", trim(v.pix));
}

}  // namespace nordel::config
