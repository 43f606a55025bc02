/*
 * Holds the table of command-line action codes and routes a run to the handler registered for its
 * code. standard() lists every code with its name and no handler, the program fills in handlers
 * with registerHandler, and dispatch parses ctx.acao, looks it up with find and calls the handler.
 * dispatch turns a bad number, an unknown code, a missing handler or a thrown exception into an
 * ActionResult. The remaining functions serve the run: ending the process, the text of action 99,
 * padding to a character width and reshaping a reason for standard error.
 */
#include "launch/actions.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/process.h"

namespace nordel::launch {

// Every handler starts empty, so dispatch reports NotAvailable for any code the program never
// registers. Codes 6 and 7 are not in the list and come back as UnknownCode.
ActionTable ActionTable::standard() {
    ActionTable t;
    t.actions_ = {
        {kAcaoConfiguracoes, "configurações do MDF-e", {}},
        {kAcaoTelaRetorno, "tela de retorno do MDF-e", {}},
        {kAcaoStatusServico, "consulta do status do web service", {}},
        {kAcaoEnviar, "envio do MDF-e", {}},
        {kAcaoConsultaRecibo, "consulta por recibo", {}},
        {kAcaoEncerrar, "encerramento do MDF-e", {}},
        {kAcaoCancelar, "cancelamento do MDF-e", {}},
        {kAcaoConsultaChave, "consulta pela chave", {}},
        {kAcaoNaoEncerrados, "consulta de MDF-e não encerrados", {}},
        {kAcaoImprimirOuEnviar, "impressão ou envio pela forma de emissão", {}},
        {kAcaoCriaTabela, "criação das tabelas", {}},
        {kAcaoIncluirCondutor, "inclusão de condutor", {}},
        {kAcaoEncerrarLote, "encerramento em lote", {}},
        {kAcaoXmlEncerramento, "download do XML de encerramento", {}},
        {kAcaoConsultaReciboCompleta, "consulta por recibo com retorno completo", {}},
        {kAcaoConsultaChaveCompleta, "consulta pela chave com retorno completo", {}},
        {kAcaoConsultarCarregandoXML, "consulta carregando o XML", {}},
        {kAcaoEncerramentoSemXML, "encerramento sem XML", {}},
        {kAcaoImprimirAutorizado, "impressão de MDF-e autorizado e encerrado", {}},
        {kAcaoListarParametros, "lista de parâmetros", {}},
    };
    return t;
}

// The first entry with the code gets the handler, replacing any earlier one. Throwing instead of
// appending keeps the table limited to the standard codes.
void ActionTable::registerHandler(int code, ActionHandler handler) {
    for (auto& a : actions_) {
        if (a.code == code) {
            a.handler = std::move(handler);
            return;
        }
    }
    throw std::invalid_argument("ação " + std::to_string(code) + " não existe na tabela de ações");
}

// registerHandler only assigns into existing entries, so a pointer returned here stays valid
// across later registrations.
const Action* ActionTable::find(int code) const {
    for (auto& a : actions_)
        if (a.code == code) return &a;
    return nullptr;
}

// Accepts leading blanks and one sign, then digits only. Trailing blanks or any other character
// reject the text: " -15" gives -15, while "4a", "" and "+" give nullopt. The check after each
// digit stops at 2147483647, so "2147483648" is refused instead of wrapping.
std::optional<int> parseActionCode(std::string_view acao) {
    size_t i = 0;
    while (i < acao.size() && acao[i] == ' ') ++i;
    bool neg = false;
    if (i < acao.size() && (acao[i] == '+' || acao[i] == '-')) neg = acao[i++] == '-';
    if (i >= acao.size()) return std::nullopt;
    long long v = 0;
    for (; i < acao.size(); ++i) {
        if (acao[i] < '0' || acao[i] > '9') return std::nullopt;
        v = v * 10 + (acao[i] - '0');
        if (v > 2147483647LL) return std::nullopt;
    }
    return static_cast<int>(neg ? -v : v);
}

std::string notAvailableMessage(const Action& a) {
    return "Ação " + std::to_string(a.code) + " (" + a.name + ") não disponível nesta versão";
}

// The order of checks fixes the outcome. A non-number is InvalidCode, a number outside the table
// is UnknownCode, and a known code without a handler is NotAvailable. Only after that does the
// handler run. Only std::exception types are caught.
ActionResult dispatch(const ActionTable& table, RunContext& ctx) {
    auto code = parseActionCode(ctx.acao);
    if (!code) return {Outcome::InvalidCode, "'" + ctx.acao + "' não é um código de ação válido", false};
    const Action* a = table.find(*code);
    if (!a) return {Outcome::UnknownCode, "Ação " + std::to_string(*code) + " não existe: nenhuma ação executada", false};
    if (!a->handler) return {Outcome::NotAvailable, notAvailableMessage(*a), false};
    try {
        return a->handler(ctx);
    } catch (const std::exception& e) {
        return ActionResult::failure(e.what());
    }
}

// fflush and exit are reached when forcado is false or when the platform call returns. On that
// path, buffered output is written and the exit handlers run.
void EncerrarProcesso(bool forcado, int exitCode) {
    if (forcado) platform::endOwnProcess(exitCode);
    std::fflush(nullptr);
    std::exit(exitCode);
}

// Counts code points by letting decodeUtf8 advance i, so "ção" counts as 3 characters, not 5
// bytes. A text already n characters or longer comes back unchanged, never cut.
std::string padRightChars(std::string_view utf8, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < utf8.size();) {
        platform::decodeUtf8(utf8, i);
        ++chars;
    }
    std::string r(utf8);
    if (chars < n) r.append(n - chars, ' ');
    return r;
}

// Joins the lines with "\r" and puts none after the last. Each line is padded to 48 characters, so
// "  4 - Envio do MDF-e" (20 characters) gets 28 blanks. The loop bound of 8 must match the array.
std::string listarParametrosText() {
    static const char* lines[] = {
        "  1 - Configurações MDF-e - INI", "  2 - Tela de Retorno do MDF-e", "  3 - Consulta Status do WebService",
        "  4 - Envio do MDF-e",           "  5 - Consulta por recibo",      "  8 - Encerrar o MDF-e",
        " 21 - Imprimir Autorizado e Encerrado", " 99 - Lista estas informações",
    };
    std::string r;
    for (size_t i = 0; i < 8; ++i) {
        if (i) r += "\r";
        r += padRightChars(lines[i], 48);
    }
    return r;
}

// Splits on CR and LF alike, trims blanks and tabs from each piece, drops pieces left empty and
// joins the rest with "\n". For example, "a\r\r  b \n" becomes "a\nb". The final flush picks up
// text after the last break.
std::string ReasonLines(const std::string& reason) {
    std::string out, line;
    auto flush = [&] {
        size_t a = line.find_first_not_of(" \t"), b = line.find_last_not_of(" \t");
        if (a != std::string::npos) {
            if (!out.empty()) out += '\n';
            out += line.substr(a, b - a + 1);
        }
        line.clear();
    };
    for (char c : reason) {
        if (c == '\r' || c == '\n') flush();
        else line += c;
    }
    flush();
    return out;
}

}  // namespace nordel::launch
