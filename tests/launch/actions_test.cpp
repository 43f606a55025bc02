/*
 * Tests the action table behind the command line. ActionTable::standard() registers a fixed set of
 * numeric codes, and registerHandler attaches a callable only to a code already in it. dispatch
 * parses RunContext::acao, looks the code up, and turns each case into an Outcome with a reason:
 * no such code, text that is not a number, no handler yet, a handler that ran, or one that threw.
 * It also checks that listarParametrosText pads each line by characters, not bytes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "launch/actions.h"

using namespace nordel::launch;

TEST(ActionTable, EveryCodeOfTheCommandLineAndNoOther) {
    ActionTable t = ActionTable::standard();
    for (int code : {1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 99}) {
        ASSERT_NE(t.find(code), nullptr) << code;
        EXPECT_FALSE(t.find(code)->name.empty());
    }
    // Code 7 is absent from the table, so attaching a handler to it throws instead of creating a
    // new entry.
    for (int code : {0, 6, 7, 22, 98, 100, -1}) EXPECT_EQ(t.find(code), nullptr) << code;
    EXPECT_THROW(t.registerHandler(7, [](RunContext&) { return ActionResult::ok(); }), std::invalid_argument);
}

TEST(ActionTable, DispatchOutcomes) {
    ActionTable t = ActionTable::standard();
    int ran = 0;
    t.registerHandler(kAcaoEnviar, [&](RunContext& ctx) {
        ++ran;
        ctx.mensagem = "MDF-e autorizado";
        return ActionResult::ok();
    });
    t.registerHandler(kAcaoCancelar, [](RunContext&) -> ActionResult { throw std::runtime_error("falhou"); });

    struct Case { std::string acao; Outcome outcome; std::string reason; };
    // The cases trace each branch. "4" reaches the counting handler, so kAcaoEnviar is 4. "13" and
    // "3" are registered but have no handler, so their reason names the action. "7", "0", "100"
    // and "-1" are parsed but absent. "abc" and "" fail to parse. "9" (kAcaoCancelar) throws, and
    // the exception text becomes the reason.
    const Case cases[] = {
        {"4", Outcome::Success, ""},
        {"13", Outcome::NotAvailable, "Ação 13 (criação das tabelas) não disponível nesta versão"},
        {"3", Outcome::NotAvailable, "Ação 3 (consulta do status do web service) não disponível nesta versão"},
        {"7", Outcome::UnknownCode, "Ação 7 não existe: nenhuma ação executada"},
        {"0", Outcome::UnknownCode, "Ação 0 não existe: nenhuma ação executada"},
        {"100", Outcome::UnknownCode, "Ação 100 não existe: nenhuma ação executada"},
        {"-1", Outcome::UnknownCode, "Ação -1 não existe: nenhuma ação executada"},
        {"abc", Outcome::InvalidCode, "'abc' não é um código de ação válido"},
        {"", Outcome::InvalidCode, "'' não é um código de ação válido"},
        {"9", Outcome::Failure, "falhou"},
    };
    for (const auto& c : cases) {
        RunContext ctx;
        ctx.acao = c.acao;
        ActionResult r = dispatch(t, ctx);
        EXPECT_EQ(r.outcome, c.outcome) << c.acao;
        EXPECT_EQ(r.reason, c.reason) << c.acao;
    }
    // Only the "4" case may have run the handler.
    EXPECT_EQ(ran, 1);
}

TEST(ActionTable, ParameterListIsEightPaddedLines) {
    std::string text = listarParametrosText();
    std::vector<std::string> lines;
    size_t i = 0;
    while (true) {
        // Lines are separated by a bare CR with no separator after the last one, so splitting on
        // '\r' must yield exactly eight pieces.
        size_t j = text.find('\r', i);
        lines.push_back(text.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], padRightChars("  1 - Configurações MDF-e - INI", 48));
    EXPECT_EQ(lines[7], padRightChars(" 99 - Lista estas informações", 48));
    EXPECT_EQ(lines[6], " 21 - Imprimir Autorizado e Encerrado           ");
    // "ção" is three characters in five UTF-8 bytes, so padding to 5 adds two spaces.
    EXPECT_EQ(padRightChars("ção", 5), "ção  ");  // characters, not bytes
}
