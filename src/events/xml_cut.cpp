#include "events/xml_cut.h"

#include "document/xml_reader.h"

namespace nordel::events::xml {

namespace {

// ASCII only: bytes outside A to Z, accented letters included, compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool mesmoNome(std::string_view a, std::string_view b, bool semCaixa) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (semCaixa ? lower(a[i]) != lower(b[i]) : a[i] != b[i]) return false;
    return true;
}

bool fimDeNome(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Tag at position p ('<'): kind 1 start, 2 end, 0 other; the local name and the tag's end.
struct Tag {
    int tipo = 0;
    std::string_view local;
    size_t fim = 0;  // one past '>'
    bool vazia = false;
};

// Returns fim 0 when the '<' is the last character or the tag has no closing '>'; callers take
// that as the end of the search.
Tag lerTag(std::string_view t, size_t p) {
    Tag tag;
    size_t i = p + 1;
    if (i >= t.size()) return tag;
    // tipo stays 0 for these, so they never match a name.
    if (t[i] == '!' || t[i] == '?') {
        // Comments, CDATA and declarations are skipped whole.
        std::string_view fecho = t.substr(i).substr(0, 3) == "!--" ? "-->" : (t.substr(i, 8) == "![CDATA[" ? "]]>" : ">");
        size_t f = t.find(fecho, i);
        tag.fim = f == std::string_view::npos ? t.size() : f + fecho.size();
        return tag;
    }
    bool fecha = t[i] == '/';
    if (fecha) ++i;
    size_t n = i;
    while (n < t.size() && !fimDeNome(t[n])) ++n;
    std::string_view nome = t.substr(i, n - i);
    size_t dois = nome.find(':');
    // The prefix is dropped, so "ds:Signature" matches "Signature".
    if (dois != std::string_view::npos) nome = nome.substr(dois + 1);
    // The tag ends at the first '>' outside quotes.
    char aspas = 0;
    size_t k = n;
    for (; k < t.size(); ++k) {
        char c = t[k];
        if (aspas) {
            if (c == aspas) aspas = 0;
        } else if (c == '"' || c == '\'') {
            aspas = c;
        } else if (c == '>') {
            break;
        }
    }
    if (k >= t.size()) return tag;
    tag.tipo = fecha ? 2 : 1;
    tag.local = nome;
    tag.fim = k + 1;
    // "<x/>" is marked empty; such an element has no content and no end tag.
    tag.vazia = !fecha && k > 0 && t[k - 1] == '/';
    return tag;
}

}  // namespace

// Offsets: inicio at the start tag's '<', conteudo just past that tag, fimConteudo at the end
// tag's '<', fim just past the end tag. Same-name start tags raise the level and self-closing ones
// do not, so in "<a><a/><a></a></a>" the last end tag closes the first a. An unreadable tag ends
// the search with a not-found Elemento.
Elemento Achar(std::string_view texto, std::string_view nome, size_t desde, bool semCaixa) {
    Elemento e;
    size_t p = texto.find('<', desde);
    while (p != std::string_view::npos) {
        Tag tag = lerTag(texto, p);
        if (tag.fim == 0) return e;
        if (tag.tipo == 1 && mesmoNome(tag.local, nome, semCaixa)) {
            e.inicio = p;
            e.conteudo = tag.fim;
            if (tag.vazia) {
                e.fimConteudo = tag.fim;
                e.fim = tag.fim;
                return e;
            }
            int nivel = 1;
            size_t q = texto.find('<', tag.fim);
            while (q != std::string_view::npos) {
                Tag t2 = lerTag(texto, q);
                if (t2.fim == 0) break;
                if (mesmoNome(t2.local, nome, semCaixa)) {
                    if (t2.tipo == 1 && !t2.vazia) ++nivel;
                    else if (t2.tipo == 2 && --nivel == 0) {
                        e.fimConteudo = q;
                        e.fim = t2.fim;
                        return e;
                    }
                }
                q = texto.find('<', t2.fim);
            }
            return Elemento{};  // no matching end tag
        }
        p = texto.find('<', tag.fim);
    }
    return e;
}

// Each search resumes at the end of the element just found, so same-name elements nested inside it
// are not listed separately; an empty vector when none.
std::vector<Elemento> Todos(std::string_view texto, std::string_view nome) {
    std::vector<Elemento> r;
    size_t desde = 0;
    for (;;) {
        Elemento e = Achar(texto, nome, desde);
        if (!e.achado()) break;
        r.push_back(e);
        desde = e.fim;
    }
    return r;
}

std::string Inteiro(std::string_view texto, std::string_view nome, size_t desde) {
    Elemento e = Achar(texto, nome, desde);
    return e.achado() ? std::string(texto.substr(e.inicio, e.fim - e.inicio)) : std::string();
}

std::string Conteudo(std::string_view texto, std::string_view nome, size_t desde, bool semCaixa) {
    Elemento e = Achar(texto, nome, desde, semCaixa);
    return e.achado() ? std::string(texto.substr(e.conteudo, e.fimConteudo - e.conteudo)) : std::string();
}

// Looks only inside the start tag. The name must follow whitespace, so asking for "Id" skips
// "xId"; spaces around '=' are allowed, a value opened by one quote kind ends at the same kind,
// and entities in the value are not decoded.
std::string Atributo(std::string_view texto, const Elemento& e, std::string_view atributo) {
    if (!e.achado()) return {};
    std::string_view tag = texto.substr(e.inicio, e.conteudo - e.inicio);
    size_t p = 0;
    while ((p = tag.find(atributo, p)) != std::string_view::npos) {
        bool antesOk = p > 0 && (tag[p - 1] == ' ' || tag[p - 1] == '\t' || tag[p - 1] == '\r' || tag[p - 1] == '\n');
        size_t k = p + atributo.size();
        while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\t' || tag[k] == '\r' || tag[k] == '\n')) ++k;
        if (antesOk && k < tag.size() && tag[k] == '=') {
            ++k;
            while (k < tag.size() && (tag[k] == ' ' || tag[k] == '\t' || tag[k] == '\r' || tag[k] == '\n')) ++k;
            if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) {
                size_t f = tag.find(tag[k], k + 1);
                if (f != std::string_view::npos) return std::string(tag.substr(k + 1, f - k - 1));
            }
        }
        p += atributo.size();
    }
    return {};
}

std::string DesfazerEscape(std::string_view texto) { return document::DecodificarEntidades(texto); }

}  // namespace nordel::events::xml
