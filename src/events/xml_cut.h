#pragma once
// Cutting elements out of XML text by name, the way SEFAZ answers must be
// read: any namespace prefix, attributes, white space and nested elements of
// the same name are allowed.
#include <string>
#include <string_view>
#include <vector>

namespace nordel::events::xml {

struct Elemento {
    size_t inicio = std::string::npos;  // '<' of the start tag
    size_t conteudo = 0;                // first character after the start tag
    size_t fimConteudo = 0;             // '<' of the end tag (== conteudo when empty)
    size_t fim = 0;                     // one past the end tag
    bool achado() const { return inicio != std::string::npos; }
};

// First element whose local name is `nome` at or after `desde` (prefix
// ignored; letter case ignored when semCaixa). Nested elements of the same
// name are skipped over so the end tag is the matching one.
Elemento Achar(std::string_view texto, std::string_view nome, size_t desde = 0, bool semCaixa = false);

// Every element of that name in document order, without the ones nested in
// a previous match.
std::vector<Elemento> Todos(std::string_view texto, std::string_view nome);

// Text of the whole element / of its content; empty when absent.
std::string Inteiro(std::string_view texto, std::string_view nome, size_t desde = 0);
std::string Conteudo(std::string_view texto, std::string_view nome, size_t desde = 0, bool semCaixa = false);

// Value of an attribute of the start tag of an element (entities not decoded).
std::string Atributo(std::string_view texto, const Elemento& e, std::string_view atributo);

// Undoes the five XML entities and character references (for results sent
// as escaped text).
std::string DesfazerEscape(std::string_view texto);

}  // namespace nordel::events::xml
