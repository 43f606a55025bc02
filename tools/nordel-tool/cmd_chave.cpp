// nordel-tool chave: composes an MDF-e access key or checks one.
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "document/access_key.h"

namespace {

// Accepts an optional leading '-' followed only by ASCII digits, at most 12 characters in all, so
// std::stoll cannot overflow. For example, "-1" gives -1, while "", "-", "+5", " 5" and a 13-digit
// string return false and leave v unchanged.
bool inteiro(const std::string& s, long long& v) {
    if (s.empty() || s.size() > 12) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    v = std::stoll(s);
    return true;
}

// Declared ahead because executarChave calls it before its definition.
int compor(const std::vector<std::string>& args, int modelo);

int executarChave(const std::vector<std::string>& argumentos) {
    const std::vector<std::string>& args = argumentos;
    using namespace nordel::document;
    // --validar must be the first argument and be followed by exactly one key.
    if (!args.empty() && args[0] == "--validar") {
        if (args.size() != 2) {
            std::cerr << "Uso: nordel-tool chave --validar <chave>\n";
            return 2;
        }
        // Validity is decided by ChaveAcessoValida on the raw argument. The extracted digits are
        // used only to pick the message. The else-if chain below reports only the first failing
        // check: the length, then letters outside the CNPJ, then the check digit, then an
        // alphanumeric CNPJ.
        std::string digitos = ChaveDoTexto(args[1]);
        if (ChaveAcessoValida(args[1])) {
            std::cout << "Chave válida: " << digitos << "\n";
            return 0;
        }
        if (digitos.size() != 44) std::cout << "Chave inválida: deve ter 44 dígitos (tem " << digitos.size() << ")\n";
        else if (SomenteNumeros(digitos.substr(0, 6)).size() != 6 || SomenteNumeros(digitos.substr(20)).size() != 24)
            std::cout << "Chave inválida: letras só podem estar no CNPJ do emitente (posições 7 a 20)\n";
        else if (CalcularDigitoModulo11(digitos.substr(0, 43)) != digitos[43] - '0')
            std::cout << "Chave inválida: dígito verificador " << digitos[43] << ", esperado "
                      << CalcularDigitoModulo11(digitos.substr(0, 43)) << "\n";
        else if (SomenteNumeros(digitos.substr(6, 14)) != digitos.substr(6, 14) && !CNPJValido(digitos.substr(6, 14)))
            std::cout << "Chave inválida: CNPJ do emitente " << digitos.substr(6, 14) << " inválido\n";
        else std::cout << "Chave inválida: UF, ano/mês ou CNPJ/CPF do emitente incorreto\n";
        // An invalid key exits with 1 rather than 2, so a bad key can be told apart from bad
        // usage.
        return 1;
    }
    std::vector<std::string> a;
    // --modelo may appear anywhere. It is taken out, and the remaining arguments keep their order
    // as the seven positional fields.
    long long modelo = 58;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--modelo" && i + 1 < args.size()) {
            // Only 55, 57 and 58 are accepted. A value that is not an integer gives the same
            // message.
            if (!inteiro(args[++i], modelo) || (modelo != 55 && modelo != 57 && modelo != 58)) {
                std::cerr << "Valor inválido para modelo\n";
                return 2;
            }
        } else {
            a.push_back(args[i]);
        }
    }
    if (a.size() != 7) {
        std::cerr << "Uso: nordel-tool chave <cUF> <AAMM> <CNPJ/CPF> <serie> <nMDF> <tpEmis> <cMDF> [--modelo 55|57|58]\n";
        return 2;
    }
    return compor(a, static_cast<int>(modelo));
}

int compor(const std::vector<std::string>& args, int modelo) {
    using namespace nordel::document;
    long long cUF, serie, nMDF, tpEmis, cMDF;
    const std::string& aamm = args[1];
    // campo records only the first field that fails, because the chain stops at it.
    const char* campo = nullptr;
    if (!inteiro(args[0], cUF) || !CodigoUFValido(static_cast<int>(cUF))) campo = "cUF";
    else if (aamm.size() != 4 || SomenteNumeros(aamm) != aamm || std::stoi(aamm.substr(2)) < 1 ||
             std::stoi(aamm.substr(2)) > 12)
        campo = "AAMM";
    else if (SomenteAlfanumericos(args[2]).empty() || SomenteAlfanumericos(args[2]).size() > 14) campo = "CNPJ/CPF";
    else if (!inteiro(args[3], serie) || serie < 0 || serie > 999) campo = "serie";
    else if (!inteiro(args[4], nMDF) || nMDF < 1 || nMDF > 999999999) campo = "nMDF";
    else if (!inteiro(args[5], tpEmis) || tpEmis < 1 || tpEmis > 9) campo = "tpEmis";
    else if (!inteiro(args[6], cMDF) || cMDF < -99999999 || cMDF > 99999999) campo = "cMDF";
    if (campo) {
        std::cerr << "Valor inválido para " << campo << "\n";
        return 2;
    }
    // An alphanumeric CNPJ is checked by its own rule (each character as its ASCII code minus 48).
    const std::string doc = SomenteAlfanumericos(args[2]);
    // Purely numeric documents are not checked here. Only those containing letters go through
    // CNPJValido.
    if (SomenteNumeros(doc) != doc && !CNPJValido(doc)) {
        std::cerr << "CNPJ inválido: " << doc << "\n";
        return 2;
    }
    // The day is always 1. For example, "2403" gives 1 March 2024.
    DateTime emissao = DateTime::date(2000 + std::stoi(aamm.substr(0, 2)), std::stoi(aamm.substr(2)), 1);
    // The raw args[2] is passed here, not the filtered doc.
    std::cout << ComporChaveAcesso(static_cast<int>(cUF), emissao, args[2], static_cast<int>(serie),
                                   static_cast<int>(nMDF), static_cast<int>(tpEmis), static_cast<int>(cMDF), modelo)
              << "\n";
    return 0;
}

}  // namespace

NORDEL_TOOL_COMMAND("chave", "compõe ou confere a chave de acesso de um MDF-e",
                    "Uso:\n"
                    "  nordel-tool chave <cUF> <AAMM> <CNPJ/CPF> <serie> <nMDF> <tpEmis> <cMDF>\n"
                    "      Mostra a chave de acesso de 44 posições (modelo 58; --modelo 55 ou 57 para\n"
                    "      NF-e e CT-e). O CNPJ pode ser alfanumérico (12 posições 0-9/A-Z e dois dígitos).\n"
                    "      cMDF 0 ou -1 sorteia um código numérico novo.\n"
                    "  nordel-tool chave --validar <chave>\n"
                    "      Confere o dígito verificador, a UF, o ano/mês e o CNPJ/CPF do emitente.\n"
                    "      Código de saída 0 quando válida, 1 quando inválida.\n",
                    executarChave);
