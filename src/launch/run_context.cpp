/*
 * Builds the values of one run from the command line and the program folder. buildRunContext
 * copies the positional arguments into named fields and derives the company's MDFe folders through
 * platform::toLocalPath. It then calls applyArgumentRules for the action-specific use of argument
 * 6 onward. applyStartupSettings is a separate step for values read from the settings. The member
 * functions derive the settings files and folders from vgDirFirma and vgDirBase.
 */
#include "launch/run_context.h"

#include <cstdlib>

#include "platform/paths.h"

namespace nordel::launch {

// "  42 " gives "000000042", and a blank or empty code gives "000000000". A code longer than 9
// characters is kept whole.
std::string padCode(std::string_view code) {
    size_t b = code.find_first_not_of(" \t");
    size_t e = code.find_last_not_of(" \t");
    std::string r = b == std::string_view::npos ? std::string() : std::string(code.substr(b, e - b + 1));
    if (r.size() < 9) r.insert(0, 9 - r.size(), '0');
    return r;
}

std::string dirBase(std::string_view arg1) { return platform::dirBase(arg1); }

// An empty local path stays empty instead of becoming "/".
static std::string folder(std::string_view windowsPath) {
    std::string p = platform::toLocalPath(windowsPath);
    if (!p.empty() && p.back() != '/') p += '/';
    return p;
}

RunContext buildRunContext(const std::vector<std::string>& args, const std::string& exeDir) {
    RunContext c;
    c.args = args;
    c.vgDirExe = exeDir;
    if (!c.vgDirExe.empty() && c.vgDirExe.back() != '/') c.vgDirExe += '/';
    c.vgDirFirma = c.arg(1);
    c.acao = c.arg(2);
    c.vgDrive = platform::driveFolder();
    c.vgDirBase = dirBase(c.vgDirFirma);
    c.numLanc = padCode(c.arg(3));
    c.vgSerie = c.arg(4);
    c.vgParametro5 = c.arg(5);
    const std::string& f = c.vgDirFirma;
    c.caminhoFirma = folder(f + "\\MDFe\\");
    c.caminhoXML = folder(f + "\\MDFe\\XML\\");
    c.caminhoPDF = folder(f + "\\MDFe\\PDF\\");
    c.caminhoEvento = folder(f + "\\MDFe\\XML\\Eventos\\");
    c.caminhoEncerramento = folder(f + "\\MDFe\\XML\\Eventos\\Encerramento\\");
    c.caminhoEnviados = folder(f + "\\MDFe\\XML\\Eventos\\Enviados\\");
    c.caminhoLog = folder(f + "\\MDFe\\LogMDe\\");
    // Built from the drive, not the company folder, so every company shares this folder.
    c.dirArqFast = folder("\\Tarvo\\MDFE\\Report\\");
    // One drive on Linux: the report folder of the program's drive is the same one.
    c.vgDirReport = c.dirArqFast;
    c.mUsuario = c.arg(5);
    // Every context built here ends the process at once in EncerrarProcesso.
    c.vgEncerraForcado = true;
    // Must run after acao and args are set, because the rules branch on acao.
    applyArgumentRules(c);
    return c;
}

void applyArgumentRules(RunContext& c) {
    size_t n = c.args.size();
    if (c.acao == "15") {
        c.vgModoLote = 4;
        // Argument 6 is parsed only when present; otherwise the mode stays 4.
        if (!c.arg(6).empty()) c.vgModoLote = config::settingToInt(c.arg(6), "modo de encerramento em lote", "argumento 6");
    }
    if (c.acao == "9") {
        c.vgParametro6.clear();
        // Each of arguments 6..n is followed by a blank, so "a" and "b" give "a b ". With fewer
        // than six arguments the text stays empty.
        for (size_t i = 6; i <= n; ++i) c.vgParametro6 += c.arg(i) + " ";
    } else if (c.acao == "14") {
        c.vgNomeCondutor.clear();
        // All arguments but the last form the name, and the last is the CPF. With arguments 6
        // "JOAO", 7 "SILVA" and 8 "123", the name is "JOAO SILVA " and the CPF is "123". Action 14
        // leaves vgParametro6 untouched.
        for (size_t i = 6; i + 1 <= n; ++i) c.vgNomeCondutor += c.arg(i) + " ";
        c.vgCPFCondutor = c.arg(n);
    } else {
        c.vgParametro6 = c.arg(6);
    }
}

config::SettingsFiles RunContext::settingsFiles() const {
    config::SettingsFiles s;
    s.configTarvo = platform::toLocalPath(vgDirFirma + "\\ConfigTarvo.ini");
    s.tolvia = platform::findExisting(suiteFolder() + "Tolvia.ini");
    return s;
}

std::string RunContext::companyFolder() const { return folder(vgDirFirma); }

std::string RunContext::suiteFolder() const { return platform::suiteFolder(vgDirBase); }

void applyStartupSettings(RunContext& c, const config::StartupSettings& s) {
    c.vgBDCS = s.vgBDCS;
    c.vgDirServidor = s.vgDirServidor;
    c.vgDiasAvisoCertificado = s.vgDiasAvisoCertificado;
    c.vgDiretorioXML = s.vgDiretorioXML;
    c.vgbSSLType = s.vgbSSLType;
    c.vgbCripto = s.vgbCripto;
}

}  // namespace nordel::launch
