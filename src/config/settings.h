#pragma once
#include <string>

namespace nordel::config {

// Where the two settings files of a run are (local paths).
struct SettingsFiles {
    std::string configTarvo;  // company: <drive><company>\ConfigTarvo.ini
    std::string tolvia;       // suite:   <drive><suite folder>\Tolvia.ini
};

// Values the start-up reader leaves in the run context.
struct StartupSettings {
    int vgBDCS = 0;                  // 0 DBF tables, 1 Firebird
    std::string vgDirServidor;       // folder of the Firebird database files
    int vgDiasAvisoCertificado = 15; // days of warning before the certificate expires
    std::string vgDiretorioXML;      // extra folder for authorised XML, trimmed
    std::string vgbSSLType;          // TLS protocol choice, "0" = engine default
    std::string vgbCripto;           // "0" system back end, "1" OpenSSL
};

// Start-up settings reader: reads both files and writes the suite's defaults
// back for blank keys (creating ConfigTarvo.ini in a new company folder).
// Throws ENordelDFeException for a value that is not an integer or a file
// that cannot be written, naming the file.
StartupSettings LerConfiguracoesIniciais(const SettingsFiles& files);

// The values the settings dialog shows and stores.
struct SettingsDialogValues {
    std::string certificado;  // [CERTIFICADO] SerieCertificado
    int damdfe = 0;           // [MDFE] DAMDFE: 0 "Retrato", 1 "Paisagem"
    // [PAGAMENTO]: bank data of the payment derived from a single-load CT-e.
    std::string codBanco, codAgencia, cnpjIpef, pix;
};

// Logic of the settings dialog (action 1) over ConfigTarvo.ini; the windows
// (Qt or headless) live in ui/.
class ConfiguracoesMDFe {
public:
    explicit ConfiguracoesMDFe(std::string configTarvo) : path_(std::move(configTarvo)) {}

    // Fills the dialog; writes DAMDFE=0 when it is blank.
    SettingsDialogValues LerConfiguracoesINI();
    // Confirm: stores the values (the caller then reads them again and shows
    // "Configurações salvas com sucesso!").
    void GravarConfiguracaoINI(const SettingsDialogValues& v);

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Text shown after a confirmed dialog.
inline constexpr const char* kTituloConfiguracoesSalvas = "MDF-e";
inline constexpr const char* kConfiguracoesSalvas = "Configurações salvas com sucesso!";

// Integer conversion of a settings value; throws ENordelDFeException naming
// the key and the file when the text is not an integer.
int settingToInt(const std::string& value, const std::string& key, const std::string& file);

}  // namespace nordel::config
