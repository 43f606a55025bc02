#pragma once
#include <functional>
#include <string>
#include <vector>

namespace nordel::dfe {
class TDFeSSL;
}

namespace nordel::tool {

// One subcommand of nordel-tool. Each cmd_*.cpp file in this folder registers
// its commands with NORDEL_TOOL_COMMAND; run returns the process exit code.
struct Command {
    std::string name;
    std::string summary;  // one line, Portuguese
    std::string help;     // full --help text, Portuguese
    std::function<int(const std::vector<std::string>& args)> run;
};

bool registerCommand(Command cmd);
const std::vector<Command>& commands();

// True when args holds --help or -h.
bool wantsHelp(const std::vector<std::string>& args);

// True, with "Opção desconhecida: <a>" on stderr, for an argument that looks
// like an option ("-x", "--xyz"; a negative number is not one): a command
// that reaches it has no such option and exits 2 instead of taking it as a
// file or folder name.
bool opcaoDesconhecida(const std::string& a);

// Sets up OpenSSL signing with a PKCS#12 file whose password is read from the
// named environment variable (never from the command line); false, with the
// message on stderr, when that variable is not set.
bool configurarPFX(dfe::TDFeSSL& ssl, const std::string& pfx, const std::string& senhaEnv);

}  // namespace nordel::tool

#define NORDEL_TOOL_CONCAT2(a, b) a##b
#define NORDEL_TOOL_CONCAT(a, b) NORDEL_TOOL_CONCAT2(a, b)
#define NORDEL_TOOL_COMMAND(...) \
    static const bool NORDEL_TOOL_CONCAT(nordel_tool_reg_, __LINE__) = ::nordel::tool::registerCommand(::nordel::tool::Command{__VA_ARGS__})
