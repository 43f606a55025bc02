#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/run_context.h"

namespace nordel::launch {

// Action codes of the command line.
enum Acao : int {
    kAcaoConfiguracoes = 1,
    kAcaoTelaRetorno = 2,
    kAcaoStatusServico = 3,
    kAcaoEnviar = 4,
    kAcaoConsultaRecibo = 5,
    kAcaoEncerrar = 8,
    kAcaoCancelar = 9,
    kAcaoConsultaChave = 10,
    kAcaoNaoEncerrados = 11,
    kAcaoImprimirOuEnviar = 12,
    kAcaoCriaTabela = 13,
    kAcaoIncluirCondutor = 14,
    kAcaoEncerrarLote = 15,
    kAcaoXmlEncerramento = 16,
    kAcaoConsultaReciboCompleta = 17,
    kAcaoConsultaChaveCompleta = 18,
    kAcaoConsultarCarregandoXML = 19,
    kAcaoEncerramentoSemXML = 20,
    kAcaoImprimirAutorizado = 21,
    kAcaoListarParametros = 99,
};

// How an action ended. The program turns it into its exit code (0 only for
// Success) and, for the others, a reason on standard error.
enum class Outcome {
    Success,
    Failure,       // the operation failed (reason says why)
    Refused,       // the user declined or did not confirm
    NotAvailable,  // the action exists but its operation is not in this build
    UnknownCode,   // a number that is not an action: nothing ran
    InvalidCode,   // not a number
};

// A reason as standard error shows it: the suite's "\r" breaks become lines,
// blank ones dropped, so no two texts run together.
std::string ReasonLines(const std::string& reason);

struct ActionResult {
    Outcome outcome = Outcome::Success;
    std::string reason;
    // The action ended the run itself (as after the parameter list): no
    // result window, the process ends at once.
    bool endAtOnce = false;
    // The operation already showed its outcome (its own window): a failure
    // then only sets the exit code and the reason on standard error.
    bool alreadyShown = false;

    static ActionResult ok() { return {}; }
    static ActionResult failure(std::string r) { return {Outcome::Failure, std::move(r), false}; }
    static ActionResult refused(std::string r) { return {Outcome::Refused, std::move(r), false}; }
    bool succeeded() const { return outcome == Outcome::Success; }
};

// An operation; it may leave text in ctx.mensagem for the result window.
using ActionHandler = std::function<ActionResult(RunContext& ctx)>;

struct Action {
    int code = 0;
    std::string name;  // Portuguese, lower case ("envio do MDF-e")
    ActionHandler handler;  // empty: not available in this build
};

// The action table: every code of the command line with its name. The
// program registers a handler per code for the operations it carries.
class ActionTable {
public:
    // Every known code, none with a handler yet.
    static ActionTable standard();

    // Throws std::invalid_argument for a code that is not in the table.
    void registerHandler(int code, ActionHandler handler);
    const Action* find(int code) const;
    const std::vector<Action>& actions() const { return actions_; }

private:
    std::vector<Action> actions_;
};

// "4" -> 4; nullopt when the text is not an integer.
std::optional<int> parseActionCode(std::string_view acao);

// "Ação 13 (criação das tabelas) não disponível nesta versão"
std::string notAvailableMessage(const Action& a);

// Converts ctx.acao and runs its handler. Exceptions from the handler become
// a Failure with their message.
ActionResult dispatch(const ActionTable& table, RunContext& ctx);

// Action 99: the message box title and its eight lines (CR-separated, each
// padded with blanks to 48 characters).
inline constexpr const char* kTituloParametros = "Parâmetros do MDF-e";
std::string listarParametrosText();

// Ends the run early (batch and full-return operations). With forcado (the
// run context's vgEncerraForcado) the process ends at once; otherwise after
// the normal exit handlers. Only this process ends, never other runs.
[[noreturn]] void EncerrarProcesso(bool forcado, int exitCode = 0);

// Pads a UTF-8 text with blanks on the right to n characters.
std::string padRightChars(std::string_view utf8, size_t n);

}  // namespace nordel::launch
