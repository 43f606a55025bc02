/*
 * Writes XML text into TGerador.ArquivoFormatoXML one group or field at a time, checking each
 * field's content and collecting alert lines in ListaDeAlertas. wGrupo opens and closes groups,
 * tracking the indentation level and a path of open tag names that alerts quote. wCampo turns a
 * Valor into text by field type, checks emptiness, length and decimal places, then writes the
 * element. The CNPJ/CPF writers clean the value, pick the tag and add a validity alert on top of
 * wCampo. With SomenteValidar set, alerts are still gathered but nothing is written.
 */
#include "document/xml_generator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "document/access_key.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/text.h"

namespace nordel::document {

namespace {

using platform::trimView;

using platform::CodePage;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// matched again. An empty pattern would never advance, hence the early return.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Maps each byte of a Windows-1252 string to one ASCII byte, so the output length equals the input
// length. Upper-half accented letters become their plain letter or a look-alike, bytes 8, 10, 13
// and printable ASCII stay unchanged, and every other byte becomes a space.
char semAcento(unsigned char b) {
    if (b >= 0xC0 && b <= 0xC6) return 'A';
    if (b == 0xC7) return 'C';
    if (b >= 0xC8 && b <= 0xCB) return 'E';
    if (b >= 0xCC && b <= 0xCF) return 'I';
    if (b == 0xD0) return 'D';
    if (b == 0xD1) return 'N';
    if (b >= 0xD2 && b <= 0xD6) return 'O';
    if (b == 0xD7) return 'x';
    if (b == 0xD8 || b == 0xF8) return '0';
    if (b >= 0xD9 && b <= 0xDC) return 'U';
    if (b == 0xDD) return 'Y';
    if (b == 0xDE || b == 0xFE) return 'b';
    if (b == 0xDF) return 'B';
    if (b >= 0xE0 && b <= 0xE6) return 'a';
    if (b == 0xE7) return 'c';
    if (b >= 0xE8 && b <= 0xEB) return 'e';
    if (b >= 0xEC && b <= 0xEF) return 'i';
    if (b == 0xF0 || (b >= 0xF2 && b <= 0xF6)) return 'o';
    if (b == 0xF1) return 'n';
    if (b == 0xF7) return '/';
    if (b >= 0xF9 && b <= 0xFC) return 'u';
    if (b == 0xFD || b == 0xFF) return 'y';
    if (b == 8 || b == 10 || b == 13 || (b >= 0x20 && b <= 0x7E)) return static_cast<char>(b);
    return ' ';
}

bool somenteDigitos(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}


// Numeric reading of a value; false when it is not a number.
bool asNumber(const Valor& v, double& out) {
    if (auto p = std::get_if<double>(&v.get())) { out = *p; return true; }
    if (auto p = std::get_if<int64_t>(&v.get())) { out = static_cast<double>(*p); return true; }
    if (auto p = std::get_if<bool>(&v.get())) { out = *p ? 1 : 0; return true; }
    // A comma is read as the decimal point, so " 1,5 " gives 1.5. Trailing text, a second
    // separator as in "1.234,5", infinities and NaN all fail.
    if (auto p = std::get_if<std::string>(&v.get())) {
        std::string t(trimView(*p));
        for (auto& c : t)
            if (c == ',') c = '.';
        if (t.empty()) return false;
        char* end = nullptr;
        out = std::strtod(t.c_str(), &end);
        return end && *end == '\0' && std::isfinite(out);
    }
    return false;
}

bool asInteger(const Valor& v, long long& out) {
    if (auto p = std::get_if<int64_t>(&v.get())) { out = *p; return true; }
    // Strings must parse as whole base-10 integers, so "12.5" fails instead of rounding. Doubles
    // and bools go through asNumber and are rounded, so 12.5 gives 13.
    if (auto p = std::get_if<std::string>(&v.get())) {
        std::string t(trimView(*p));
        if (t.empty()) return false;
        char* end = nullptr;
        out = std::strtoll(t.c_str(), &end, 10);
        return end && *end == '\0';
    }
    double d;
    if (asNumber(v, d)) { out = std::llround(d); return true; }
    return false;
}

DateTime asDate(const Valor& v) {
    // Any other alternative yields a default-constructed DateTime.
    if (auto p = std::get_if<DateTime>(&v.get())) return *p;
    return DateTime{};
}

std::string padLeft(std::string s, size_t n) {
    // Pads only; a longer string comes back unchanged.
    if (s.size() < n) s.insert(0, n - s.size(), '0');
    return s;
}

int casasDecimais(TTipoCampo t) {
    switch (t) {
        case TTipoCampo::tcDe2: return 2;
        case TTipoCampo::tcDe3: return 3;
        case TTipoCampo::tcDe4: return 4;
        case TTipoCampo::tcDe6: return 6;
        case TTipoCampo::tcDe8: return 8;
        case TTipoCampo::tcDe10: return 10;
        // -1 marks a non-decimal type and turns off the decimal-place check in wCampo.
        default: return -1;
    }
}

}  // namespace

std::string asString(const Valor& v) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) return x;
            else if constexpr (std::is_same_v<T, int64_t>) return std::to_string(x);
            else if constexpr (std::is_same_v<T, double>) {
                char b[64];
                // %.15g drops trailing zeros, so 0.5 becomes "0.5" and 2.0 becomes "2".
                std::snprintf(b, sizeof b, "%.15g", x);
                return b;
            } else if constexpr (std::is_same_v<T, DateTime>) return FormatarDataHora(x);
            else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
            else return "";
        },
        v.get());
}

size_t ComprimentoTexto(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string FormatarDataHora(const DateTime& d) {
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return b;
}

std::string FormatarData(const DateTime& d) {
    char b[24];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year, d.month, d.day);
    return b;
}

std::string TratarConteudoXML(std::string_view texto, const TGeradorOpcoes& o) {
    // After the Windows-1252 pass each character is one byte, which semAcento relies on.
    std::string ansi = platform::fromUtf8(texto, CodePage::CP1252);
    std::string s;
    if (o.RetirarAcentos) {
        s.reserve(ansi.size());
        for (unsigned char b : ansi) s.push_back(semAcento(b));
    } else {
        // Characters outside Windows-1252 do not survive the code-page pass.
        s = platform::toUtf8(ansi, CodePage::CP1252);
    }
    // Escaping runs before the space and line-break handling, so the inserted entities are not
    // touched by them.
    std::string e;
    e.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
            case '&': e += "&amp;"; break;
            case '<': e += "&lt;"; break;
            case '>': e += "&gt;"; break;
            case '"': e += "&quot;"; break;
            case '\'': e += "&#39;"; break;
            default: e.push_back(c);
        }
    }
    if (o.RetirarEspacos)
        while (e.find("  ") != std::string::npos) replaceAll(e, "  ", " ");
    // CRLF is turned into LF before lone CR, otherwise one break would become two; QuebraLinha is
    // applied last.
    replaceAll(e, "\r\n", "\n");
    replaceAll(e, "\r", "\n");
    if (o.QuebraLinha != "\n") replaceAll(e, "\n", o.QuebraLinha);
    return std::string(trimView(e));
}

void TGerador::Reiniciar() {
    ArquivoFormatoXML.clear();
    tagNivel_.clear();
    nivel_ = 0;
    IDNivel.clear();
}

void TGerador::escrever(std::string_view s) {
    // With indentation, each piece goes on its own line ending in CRLF; without it, pieces are
    // joined with no separator.
    if (Opcoes.IdentarXML) {
        indentar();
        ArquivoFormatoXML += s;
        ArquivoFormatoXML += "\r\n";
    } else {
        ArquivoFormatoXML += s;
    }
}

void TGerador::indentar() {
    if (nivel_ > 0) ArquivoFormatoXML.append(static_cast<size_t>(nivel_ * Opcoes.TamanhoIdentacao), ' ');
}

void TGerador::wGrupo(std::string_view TAG, std::string_view ID, bool Identar) {
    TAG = trimView(TAG);
    // A leading '/' closes a group. Anything after the first space, such as attributes, stays in
    // the written tag but is left out of the name used for the path.
    bool fechando = !TAG.empty() && TAG[0] == '/';
    std::string_view corpo = fechando ? TAG.substr(1) : TAG;
    std::string_view nome = corpo.substr(0, corpo.find(' '));
    std::string marca = "<" + std::string(nome) + ">";

    if (fechando) {
        // The level only drops when Identar is set, so opening and closing must pass the same flag
        // to keep indentation balanced.
        if (Identar && nivel_ > 0) --nivel_;
        if (!Opcoes.SomenteValidar) escrever("</" + Prefixo + std::string(corpo) + ">");
        // Removes the last occurrence of the name from the path, which is the innermost open group
        // of that name.
        size_t pos = tagNivel_.rfind(marca);
        if (pos != std::string::npos) tagNivel_.erase(pos, marca.size());
        return;
    }
    if (!Opcoes.SomenteValidar) escrever("<" + Prefixo + std::string(corpo) + ">");
    if (Identar) ++nivel_;
    bool ignorado = false;
    size_t i = 0;
    // ignorados_ is a '|'-separated list of prefixes. A group whose text starts with one of them
    // is written but kept out of the path quoted by alerts.
    while (i < ignorados_.size()) {
        size_t j = ignorados_.find('|', i);
        if (j == std::string::npos) j = ignorados_.size();
        std::string_view item(ignorados_.data() + i, j - i);
        if (!item.empty() && corpo.substr(0, item.size()) == item) { ignorado = true; break; }
        i = j + 1;
    }
    if (!ignorado) tagNivel_ += marca;
    // Holds the ID of the last opened group; closing a group does not restore the outer one.
    IDNivel = std::string(ID);
}

void TGerador::wAlerta(std::string_view ID, std::string_view TAG, std::string_view Descricao,
                       std::string_view Alerta) {
    // A blank message adds nothing, so callers can pass an empty alert unconditionally.
    if (trimView(Alerta).empty()) return;
    std::string linha = Opcoes.FormatoAlerta;
    // %TAGNIVEL% is replaced first, with the current path such as "<infMDFe><ide>".
    replaceAll(linha, "%TAGNIVEL%", tagNivel_);
    replaceAll(linha, "%TAG%", TAG);
    replaceAll(linha, "%ID%", ID);
    replaceAll(linha, "%MSG%", Alerta);
    replaceAll(linha, "%DESCRICAO%", trimView(Descricao));
    ListaDeAlertas.push_back(std::move(linha));
}

void TGerador::wTexto(std::string_view Texto) {
    // Written raw, with no escaping, indentation or line ending.
    if (!Opcoes.SomenteValidar) ArquivoFormatoXML += Texto;
}

void TGerador::wCampo(TTipoCampo Tipo, std::string_view IDin, std::string_view TAGin, int min, int max,
                      int ocorrencias, const Valor& valor, std::string_view Descricao, bool ParseTextoXML,
                      std::string_view AtributoIn) {
    // A negative ocorrencias skips the field. Zero makes it optional (left out when empty), and
    // anything above 0 makes it required (written even when empty).
    if (ocorrencias < 0) return;
    std::string_view ID = trimView(IDin);
    std::string TAG = Prefixo + std::string(trimView(TAGin));
    std::string_view Atributo = trimView(AtributoIn);
    const bool obrigatorio = ocorrencias > 0;

    std::string texto;
    bool vazio = false;
    std::string alertaConteudo;
    int casas = casasDecimais(Tipo);
    bool casasExcedidas = false;

    switch (Tipo) {
        case TTipoCampo::tcStr:
        case TTipoCampo::tcStrOrig: {
            texto = asString(valor);
            // tcStr is trimmed, while tcStrOrig keeps surrounding spaces.
            if (Tipo == TTipoCampo::tcStr) texto = std::string(trimView(texto));
            vazio = texto.empty();
            break;
        }
        case TTipoCampo::tcNumStr: {
            texto = std::string(trimView(asString(valor)));
            vazio = texto.empty();
            // Zero-fills to min; "12" with min 4 becomes "0012".
            if (!vazio && min > 0) texto = padLeft(texto, static_cast<size_t>(min));
            break;
        }
        case TTipoCampo::tcInt: {
            long long n = 0;
            // An unreadable value is written as 0; an optional 0 counts as empty and is left out.
            if (!asInteger(valor, n)) n = 0;
            texto = std::to_string(n);
            if (min > 0) texto = padLeft(texto, static_cast<size_t>(min));
            vazio = n == 0 && !obrigatorio;
            break;
        }
        case TTipoCampo::tcEsp: {
            texto = std::string(trimView(asString(valor)));
            vazio = texto.empty();
            // The content alert is raised, but the text with non-digits is still written.
            if (!vazio && !somenteDigitos(texto)) alertaConteudo = "Conteúdo inválido";
            break;
        }
        case TTipoCampo::tcDat:
        case TTipoCampo::tcDatCFe:
        case TTipoCampo::tcDatVcto:
        case TTipoCampo::tcDatHor: {
            DateTime d = asDate(valor);
            vazio = d.dateIsZero();
            char b[40];
            // tcDat gives yyyy-mm-dd, tcDatHor the date-time without zone, tcDatCFe yyyymmdd, and
            // the remaining type dd/mm/yyyy.
            if (vazio) texto.clear();
            else if (Tipo == TTipoCampo::tcDat) texto = FormatarData(d);
            else if (Tipo == TTipoCampo::tcDatHor) texto = FormatarDataHora(d);
            else if (Tipo == TTipoCampo::tcDatCFe) {
                std::snprintf(b, sizeof b, "%04d%02d%02d", d.year, d.month, d.day);
                texto = b;
            } else {
                std::snprintf(b, sizeof b, "%02d/%02d/%04d", d.day, d.month, d.year);
                texto = b;
            }
            break;
        }
        case TTipoCampo::tcHor:
        case TTipoCampo::tcHorCFe: {
            DateTime d = asDate(valor);
            // Midnight counts as empty, so an optional 00:00:00 is not written.
            vazio = d.hour == 0 && d.minute == 0 && d.second == 0;
            char b[24];
            std::snprintf(b, sizeof b, Tipo == TTipoCampo::tcHor ? "%02d:%02d:%02d" : "%02d%02d%02d", d.hour,
                          d.minute, d.second);
            texto = vazio ? std::string() : std::string(b);
            break;
        }
        case TTipoCampo::tcBoolStr: {
            bool b = false;
            if (auto p = std::get_if<bool>(&valor.get())) b = *p;
            else {
                double d = 0;
                // Only bools and numbers are read; a string such as "true" is not a number and
                // gives false. This field type is never empty.
                b = asNumber(valor, d) ? d != 0 : false;
            }
            texto = b ? "true" : "false";
            vazio = false;
            break;
        }
        default: {  // decimals
            double v = 0;
            if (!asNumber(valor, v)) {
                // An unreadable value is written with two places whatever the type, and counts as
                // empty unless the field is required.
                texto = "0.00";
                if (Opcoes.DecimalChar != '.') texto[1] = Opcoes.DecimalChar;
                vazio = !obrigatorio;
                break;
            }
            char b[400];
            bool inteiro = std::fabs(v - std::round(v)) < 1e-12;
            // With SuprimirDecimais, a whole number loses its fraction: 5 gives "5" instead of
            // "5.00".
            if (Opcoes.SuprimirDecimais && inteiro) std::snprintf(b, sizeof b, "%.0f", v);
            else std::snprintf(b, sizeof b, "%.*f", casas, v);
            texto = b;
            double deVolta = std::strtod(b, nullptr);
            // Formats, reads back and compares. For 1.2345 with 2 places the text is "1.23", and
            // 0.0045 * 100 = 0.45 exceeds 1e-6, so the field gets the decimal-places alert.
            casasExcedidas = std::fabs(deVolta - v) * std::pow(10.0, casas) > 1e-6;
            // A negative value that rounds to all zeros loses its sign; -0.001 with 2 places
            // prints "-0.00" and becomes "0.00".
            if (texto == "-0" || texto.find_first_not_of("-0.") == std::string::npos) {
                if (texto[0] == '-') texto.erase(0, 1);
            }
            if (Opcoes.DecimalChar != '.')
                for (auto& c : texto)
                    if (c == '.') c = Opcoes.DecimalChar;
            vazio = v == 0 && !obrigatorio;
            // The separator is not counted in the declared sizes, so both limits grow by one when
            // decimals are printed. With max 15, "1234567890123.45" (16 characters) passes.
            if (!Opcoes.SuprimirDecimais) {
                if (min > 0) ++min;
                ++max;
            }
            if (min > 0) texto = padLeft(texto, static_cast<size_t>(min));
            break;
        }
    }

    if (!alertaConteudo.empty()) wAlerta(ID, TAG, Descricao, alertaConteudo + " [" + texto + "]");

    const size_t tamanho = ComprimentoTexto(texto);
    std::string alerta;
    // Later checks overwrite earlier ones: decimal places beats too long, which beats too short,
    // which beats no value. No value is reported only when min is above 0.
    if (obrigatorio && vazio && min > 0) alerta = "Nenhum valor informado";
    if (!vazio && tamanho < static_cast<size_t>(min < 0 ? 0 : min) && alerta.empty())
        alerta = "Tamanho menor que o mínimo permitido";
    if (tamanho > static_cast<size_t>(max < 0 ? 0 : max)) alerta = "Tamanho maior que o máximo permitido";
    if (casas >= 0 && casasExcedidas) alerta = "Numero máximo de casas decimais permitidas " + std::to_string(casas);
    // Every alert except the no-value one quotes the written text in brackets.
    if (!alerta.empty() && alerta != "Nenhum valor informado" && !vazio) alerta += " [" + texto + "]";
    wAlerta(ID, TAG, Descricao, alerta);

    // Alerts are collected before this point, so validate-only mode still reports them.
    if (Opcoes.SomenteValidar) return;
    std::string abre = "<" + TAG + (Atributo.empty() ? "" : " " + std::string(Atributo));
    // A required empty field becomes an empty element, in short or long form depending on
    // TagVaziaNoFormatoResumido.
    if (obrigatorio && vazio) {
        if (Opcoes.TagVaziaNoFormatoResumido) escrever(abre + "/>");
        else escrever(abre + "></" + TAG + ">");
        return;
    }
    if (!obrigatorio && vazio) return;
    std::string elemento;
    elemento.reserve(abre.size() + texto.size() + TAG.size() + 4);
    elemento += abre;
    elemento += '>';
    // The text is escaped and recoded only when ParseTextoXML is set; otherwise it goes in raw.
    elemento += ParseTextoXML ? TratarConteudoXML(texto, Opcoes) : texto;
    elemento += "</";
    elemento += TAG;
    elemento += '>';
    escrever(elemento);
}

void TGerador::wCampoCNPJCPF(std::string_view ID1, std::string_view ID2, std::string_view CNPJCPF,
                             bool obrigatorio, bool PreencheZeros) {
    // Punctuation is dropped first, so "12.345.678/0001-95" becomes 14 characters and goes to
    // CNPJ.
    std::string d = SomenteAlfanumericos(trimView(CNPJCPF));
    const bool letras = SomenteNumeros(d).size() != d.size();  // only a CNPJ carries letters
    const int ocorr = obrigatorio ? 1 : 0;
    // More than 11 characters, or any letter, selects CNPJ; otherwise the value is written as CPF.
    if (d.size() > 11 || d.empty() || letras) {
        if (d.empty()) {
            // An absent document must not turn into a zero-filled (and "valid") CNPJ.
            if (obrigatorio) {
                // An empty required document writes an empty CNPJ element plus an explicit
                // no-value alert, since wCampo with min 0 raises none.
                wCampo(TTipoCampo::tcStr, ID1, "CNPJ", 0, 14, 1, "", "CNPJ");
                wAlerta(ID1, "CNPJ", "CNPJ/CPF", "Nenhum valor informado");
            }
            return;
        }
        // PreencheZeros pads to the full width: 12 characters become a 14-character CNPJ, and
        // "123" becomes an 11-digit CPF.
        if (PreencheZeros && d.size() < 14) d = padLeft(d, 14);
        wCampo(TTipoCampo::tcStr, ID1, "CNPJ", 0, 14, ocorr, d, "CNPJ");
        if (!CNPJValido(d)) wAlerta(ID1, "CNPJ", "CNPJ", "Conteúdo inválido");
    } else {
        if (PreencheZeros && d.size() < 11) d = padLeft(d, 11);
        wCampo(TTipoCampo::tcStr, ID2, "CPF", 0, 11, ocorr, d, "CPF");
        if (!CPFValido(d)) wAlerta(ID2, "CPF", "CPF", "Conteúdo inválido");
    }
    // Without padding, any length other than 11 or 14 also raises a combined CNPJ-CPF alert. For
    // example, 12 characters give a CNPJ element plus this alert.
    if (d.size() != 0 && d.size() != 11 && d.size() != 14)
        wAlerta(std::string(ID1) + "-" + std::string(ID2), "CNPJ-CPF", "CNPJ/CPF", "Conteúdo inválido");
}

void TGerador::wCampoCNPJ(std::string_view ID, std::string_view CNPJ, int cPais, bool obrigatorio) {
    // For any country code other than 1058, an empty required CNPJ element is written and no check
    // is made.
    if (cPais != 1058) {
        wCampo(TTipoCampo::tcStr, ID, "CNPJ", 0, 0, 1, "");
        return;
    }
    std::string d = SomenteAlfanumericos(CNPJ);
    // min and max of 14 make any other length raise a size alert; the validity check runs only on
    // a non-empty value.
    wCampo(TTipoCampo::tcStr, ID, "CNPJ", 14, 14, obrigatorio ? 1 : 0, d, "CNPJ(MF)");
    if (!d.empty() && !CNPJValido(d)) wAlerta(ID, "CNPJ", "CNPJ(MF)", "Conteúdo inválido");
}

void TGerador::wCampoCPF(std::string_view ID, std::string_view CPF, int cPais, bool obrigatorio) {
    if (cPais != 1058) {
        wCampo(TTipoCampo::tcStr, ID, "CPF", 0, 0, 1, "");
        return;
    }
    std::string d = SomenteNumeros(CPF);
    // After SomenteNumeros, tcEsp's digit check stays quiet; exactly 11 digits are required.
    wCampo(TTipoCampo::tcEsp, ID, "CPF", 11, 11, obrigatorio ? 1 : 0, d, "CPF");
    if (!d.empty() && !CPFValido(d)) wAlerta(ID, "CPF", "CPF", "Conteúdo inválido");
}

bool TGerador::SalvarArquivo(const std::string& CaminhoArquivo) {
    // Writes the buffer as is and returns the result of writeFileAtomic.
    return platform::writeFileAtomic(CaminhoArquivo, ArquivoFormatoXML);
}

}  // namespace nordel::document
