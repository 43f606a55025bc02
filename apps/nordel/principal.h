#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launch/actions.h"
#include "launch/run_context.h"
#include "ui/ui.h"

namespace nordel::app {

// Exit codes of a run (headless runs rely on them; the reason goes to
// standard error for every code but 0).
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,       // the action or the start-up failed
    kExitBadArguments = 2,  // missing arguments, or an action code that is not an action
    kExitRefused = 3,       // the user declined or did not confirm
    kExitNotAvailable = 4,  // the action's operation is not in this build
};

// Steps of the start-up that belong to layers built later (database,
// company data, engine). Each is optional; an empty one is skipped.
struct StartupHooks {
    std::function<void(launch::RunContext&)> openDatabase;     // ConfiguraConexaoBD
    std::function<void(launch::RunContext&)> loadCompany;      // CarregaDadosEmpresa
    std::function<void(launch::RunContext&)> configureEngine;  // ConfiguraNordelMDFe
    std::function<bool(launch::RunContext&)> createTables;     // CriaTabela (DBF storage only)
    std::function<bool(launch::RunContext&)> checkLibraries;   // checaDLLOpen
    std::function<void()> freeEngine;                          // end of the run
    // Certificate picker of the settings dialog (F8): the chosen serial
    // number, or nullopt when cancelled.
    std::function<std::optional<std::string>()> pickCertificate;
};

// The program's main object: start-up, the one action, the end of the run.
class Principal {
public:
    Principal(std::vector<std::string> args, std::unique_ptr<ui::Ui> ui);

    launch::ActionTable& actions() { return actions_; }
    StartupHooks& hooks() { return hooks_; }
    ui::Ui& ui() { return *ui_; }
    launch::RunContext& context() { return ctx_; }

    // Runs the whole road and returns the exit code; the caller ends the process.
    int run();

    // Brings the program forward and, with a text, shows the wait window with
    // "Aguarde Carregando..OP:<argument 2>" (caption "Aguarde ..OP:<argument 2>").
    void eAguarde(const std::string& mensagem);

private:
    // FormCreate; false (with the exit code set) when the run must end.
    bool create();
    void loadSkin();
    int activate();
    int finish(const launch::ActionResult& r);
    int fail(int code, const std::string& reason, bool showBox);

    std::vector<std::string> args_;
    std::unique_ptr<ui::Ui> ui_;
    launch::ActionTable actions_ = launch::ActionTable::standard();
    StartupHooks hooks_;
    launch::RunContext ctx_;
    int exitCode_ = kExitOk;
};

// Registers the operations this build carries (settings dialog, result
// window, parameter list) in the action table.
void registerBuiltInActions(Principal& p);

// Registration point of action 13: wait window "Criando Tabelas", then
// criaTabela; false leaves "Erro ao criar tabelas" for the result window.
// The same function serves the start-up step for DBF storage.
void registerCriaTabela(Principal& p, std::function<bool(launch::RunContext&)> criaTabela);

}  // namespace nordel::app
