#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace nordel::launch {

// Process-wide values of one run, built at start-up from the command line
// (nordel <dataFolder> <acao> <codigo> <serie> <param5> [<param6> ...]) and
// the settings. Paths are local paths (the drive folder applied, existing
// folders found without regard to case) ending with "/".
struct RunContext {
    std::vector<std::string> args;  // argv[1..]
    // Argument n (1-based); a missing argument reads as empty text.
    std::string arg(size_t n) const { return n >= 1 && n <= args.size() ? args[n - 1] : std::string(); }

    std::string vgDirFirma;    // argument 1, unchanged ("\FIRMA01")
    std::string acao;          // argument 2; "1" when ConfigTarvo.ini is missing
    std::string numLanc;       // argument 3 trimmed, left-padded with "0" to 9 characters
    std::string vgSerie;       // argument 4
    std::string vgParametro5;  // argument 5: user code, or the access key (actions 19, 20)
    std::string mUsuario;      // argument 5
    std::string vgParametro6;  // argument 6, or 6..n joined (action 9)
    std::string vgNomeCondutor;  // action 14: arguments 6..n-1, each followed by a blank
    std::string vgCPFCondutor;   // action 14: the last argument
    int vgModoLote = 4;          // action 15: argument 6, default 4

    std::string vgDrive;      // the drive folder ("" = "/")
    std::string vgDirExe;     // the program's folder, with "/"
    std::string vgDirBase;    // argument 1 up to and including the separator of the first "\FIRMA"
    std::string vgDirReport;  // report templates folder

    // From the settings at start-up.
    int vgBDCS = 0;
    std::string vgDirServidor;
    int vgDiasAvisoCertificado = 15;
    std::string vgDiretorioXML;
    std::string vgbSSLType;
    std::string vgbCripto;

    bool vgEncerraForcado = false;
    bool vgPrimeiraAtivacao = false;
    // True when acao was forced to "1" because ConfigTarvo.ini is missing.
    bool configuracaoForcada = false;

    // Company folder paths.
    std::string caminhoFirma;         // <company>/MDFe/
    std::string caminhoXML;           // <company>/MDFe/XML/
    std::string caminhoPDF;           // <company>/MDFe/PDF/
    std::string caminhoEvento;        // <company>/MDFe/XML/Eventos/
    std::string caminhoEncerramento;  // <company>/MDFe/XML/Eventos/Encerramento/
    std::string caminhoEnviados;      // <company>/MDFe/XML/Eventos/Enviados/
    std::string caminhoLog;           // <company>/MDFe/LogMDe/
    std::string dirArqFast;           // <drive>/Tarvo/MDFE/Report/

    // Text an action leaves for the result window; empty means no window.
    std::string mensagem;

    // Timing of the run (day counts, as the timing log keeps them).
    std::string sTempoEnviarXml;  // cleared at start-up
    double tempo_inicial = 0;     // start-up
    double Tempo_CriarShow = 0;   // the main window was shown
    double TempoDeEnvio = 0;      // a duration, zeroed when the main window is shown

    // Settings files of the run (company ConfigTarvo.ini, suite Tolvia.ini).
    config::SettingsFiles settingsFiles() const;
    // Local path of the company folder.
    std::string companyFolder() const;
    // Local path of the suite folder (vgDirBase; empty: the drive's root), with "/".
    std::string suiteFolder() const;
};

// Builds the run context from the arguments (argv without the program name)
// and applies the argument rules. exeDir is the program's folder.
RunContext buildRunContext(const std::vector<std::string>& args, const std::string& exeDir);

// Applies the argument rules of actions 15, 9 and 14 (and argument 6 otherwise).
void applyArgumentRules(RunContext& ctx);

// Blanks trimmed, left-padded with "0" to at least 9 characters.
std::string padCode(std::string_view code);

// The part of argument 1 up to and including the separator of the first
// "\FIRMA" (case-insensitive, either separator); empty when there is none.
std::string dirBase(std::string_view arg1);

// Copies the start-up settings into the context.
void applyStartupSettings(RunContext& ctx, const config::StartupSettings& s);

}  // namespace nordel::launch
