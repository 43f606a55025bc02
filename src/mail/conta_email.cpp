/*
 * Finds the SMTP account the mail goes out with by reading host, login and an encoded password
 * from an INI section. It tries the program folder's Tolvia.ini, then its Bramex.ini, then a
 * suite-level Tolvia.ini found from the run's arguments. If the result is incomplete it falls back
 * to Bramex.ini, and the installation setting may change the port.
 */
#include <string>

#include "config/crypt.h"
#include "mail/email.h"
#include "platform/ini.h"
#include "platform/install_settings.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace nordel::mail {

namespace {

constexpr const char* kSecaoTolvia = "SEMAIL_CONFIGMAIL";
constexpr const char* kSecaoBramex = "CONFIGMAIL";

ContaEmail lerConta(const platform::IniFile& ini, const char* secao) {
    ContaEmail c;
    c.host = ini.readString(secao, "SMTP");
    c.login = ini.readString(secao, "LOGIN");
    c.senha = config::DecodificaTexto(ini.readString(secao, "SENHA"));
    c.arquivo = ini.path();
    return c;
}

// The part of a suite path up to and including the separator of the first
// "\FIRMA" (upper-cased comparison); empty when there is none.
std::string baseDaSuite(std::string_view arg) {
    // Example: "\TARVO\FIRMA01" skips the separator before "TARVO" and stops at the one before
    // "FIRMA", returning "\TARVO\".
    for (size_t i = 0; i < arg.size(); ++i)
        if ((arg[i] == '\\' || arg[i] == '/') && platform::iequalsAscii(arg.substr(i + 1, 5), "FIRMA"))
            return std::string(arg.substr(0, i + 1));
    return {};
}

std::string arquivoDaSuite(std::string_view arg) {
    const std::string base = baseDaSuite(arg);
    // With no "\FIRMA" in the argument, the file is looked for at the root as "\Tolvia.ini".
    return platform::toLocalPath((base.empty() ? std::string(1, '\\') : base) + "Tolvia.ini");
}

}  // namespace

bool ContaEmail::completa() const {
    return !platform::trim(host).empty() && !platform::trim(login).empty() && !platform::trim(senha).empty();
}

ContaEmail LocalizarConta(const LocaisConta& l) {
    const platform::IniFile tolviaPrograma(platform::joinPath({l.pastaPrograma, "Tolvia.ini"}));
    const platform::IniFile bramex(platform::joinPath({l.pastaPrograma, "Bramex.ini"}));
    ContaEmail c;
    if (tolviaPrograma.exists()) c = lerConta(tolviaPrograma, kSecaoTolvia);
    else if (bramex.exists()) c = lerConta(bramex, kSecaoBramex);
    else if (l.argumento2.size() > 2) c = lerConta(platform::IniFile(arquivoDaSuite(l.argumento2)), kSecaoTolvia);
    else if (!l.argumento1.empty()) c = lerConta(platform::IniFile(arquivoDaSuite(l.argumento1)), kSecaoTolvia);
    // This runs even after a suite file was read, so a blank field there still falls back to
    // [CONFIGMAIL].
    if (!c.completa() && bramex.exists()) c = lerConta(bramex, kSecaoBramex);
    // Implicit TLS on 465; the installation may name another port (PortaEmail).
    const std::string porta = platform::trim(platform::installSetting("PortaEmail"));
    if (!porta.empty()) {
        // A PortaEmail that is not a number leaves 465 in place; stoi also accepts leading digits,
        // so "587x" gives 587.
        try {
            c.porta = std::stoi(porta);
        } catch (...) {
        }
    }
    return c;
}

}  // namespace nordel::mail
