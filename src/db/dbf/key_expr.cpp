/*
 * Compiles an xBase index key expression into a small tree and evaluates it against raw record
 * bytes to build index keys. The Parser reads fields, quoted texts, numbers, a fixed set of
 * functions, '+', '-' and unary minus. While parsing it rejects unknown fields, unsupported field
 * types and wrong argument counts, and it records each field it meets. eval() walks the tree over
 * one record and yields a typed EV, and KeyExpr::key() turns that into key bytes: texts padded
 * with blanks, logicals as 'T' or 'F', numbers and dates as an 8-byte order-preserving encoding.
 * The constructor runs eval on a dummy record to learn the key's type and width.
 */
#include "db/dbf/key_expr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "db/value.h"
#include "platform/paths.h"

namespace nordel::db::dbf {

// Case-insensitive ASCII match; when two fields share a name the first wins, and -1 means the name
// is absent.
int findField(const Fields& fields, std::string_view name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (platform::iequalsAscii(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

namespace {

// One evaluated value: t says which member holds it, s for texts, n for numbers and dates, b for
// logicals; the other members keep their defaults.
struct EV {
    KeyExpr::Type t = KeyExpr::Type::Char;
    std::string s;
    double n = 0;  // numbers; Julian day for dates (0 = empty)
    bool b = false;
};

std::runtime_error bad(const std::string& why) { return std::runtime_error(why); }

}  // namespace

struct KeyExpr::Node {
    // Add and Sub hold two operands in args and Neg holds one; Call holds its arguments in order.
    // FieldRef uses field, Str uses text and Num uses num.
    enum Kind { FieldRef, Str, Num, Call, Add, Sub, Neg } kind;
    int field = -1;
    std::string text;  // literal or function name
    double num = 0;
    std::vector<std::unique_ptr<Node>> args;
};

namespace {

using Node = KeyExpr::Node;
using Type = KeyExpr::Type;

std::unique_ptr<Node> mk(Node::Kind k) {
    auto n = std::make_unique<Node>();
    n->kind = k;
    return n;
}

// Recursive descent over s_, with p_ as the cursor. parseSum handles left-associative '+' and '-',
// so "A-B+C" groups as (A-B)+C; parseUnary handles a leading minus and parsePrimary the rest.
// used_ receives every field index met, repeats included.
class Parser {
public:
    Parser(std::string_view s, const Fields& f, std::vector<int>& used) : s_(s), f_(f), used_(used) {}

    // Throws when text is left after a complete expression; for example, "NOME CODIGO" stops after
    // NOME and fails on the rest.
    std::unique_ptr<Node> parseAll() {
        auto n = parseSum();
        skip();
        if (p_ != s_.size()) throw bad("expressão de índice inválida: \"" + std::string(s_) + "\"");
        return n;
    }

private:
    void skip() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }
    // Skips blanks first, then consumes c only when it is the next character.
    bool eat(char c) {
        skip();
        if (p_ < s_.size() && s_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    std::unique_ptr<Node> parseSum() {
        auto l = parseUnary();
        for (;;) {
            if (eat('+')) {
                auto n = mk(Node::Add);
                n->args.push_back(std::move(l));
                n->args.push_back(parseUnary());
                l = std::move(n);
            } else if (eat('-')) {
                auto n = mk(Node::Sub);
                n->args.push_back(std::move(l));
                n->args.push_back(parseUnary());
                l = std::move(n);
            } else {
                return l;
            }
        }
    }
    std::unique_ptr<Node> parseUnary() {
        if (eat('-')) {
            auto n = mk(Node::Neg);
            n->args.push_back(parseUnary());
            return n;
        }
        return parsePrimary();
    }
    std::unique_ptr<Node> parsePrimary() {
        skip();
        if (p_ >= s_.size()) throw bad("expressão de índice incompleta: \"" + std::string(s_) + "\"");
        char c = s_[p_];
        if (c == '(') {
            ++p_;
            auto n = parseSum();
            if (!eat(')')) throw bad("parêntese sem fechamento em \"" + std::string(s_) + "\"");
            return n;
        }
        // A text runs to the first closing delimiter, with no escapes: 'a' and "a" close on the
        // same quote, and [a] closes on ']'.
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t e = s_.find(close, p_ + 1);
            if (e == std::string_view::npos) throw bad("texto sem fechamento em \"" + std::string(s_) + "\"");
            auto n = mk(Node::Str);
            n->text = std::string(s_.substr(p_ + 1, e - p_ - 1));
            p_ = e + 1;
            return n;
        }
        // Digits and dots are taken together, and atof keeps the longest valid number prefix, so
        // "1.2.3" becomes 1.2.
        if ((c >= '0' && c <= '9') || c == '.') {
            size_t b = p_;
            while (p_ < s_.size() && ((s_[p_] >= '0' && s_[p_] <= '9') || s_[p_] == '.')) ++p_;
            auto n = mk(Node::Num);
            n->num = std::atof(std::string(s_.substr(b, p_ - b)).c_str());
            return n;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t b = p_;
            while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) ++p_;
            std::string name = platform::upperAscii(s_.substr(b, p_ - b));
            skip();
            // The alias before "->" is dropped and what follows is parsed as the primary, so
            // "X->NOME" means this table's own NOME field.
            if (p_ + 1 < s_.size() && s_[p_] == '-' && s_[p_ + 1] == '>') {  // alias->field
                p_ += 2;
                return parsePrimary();
            }
            if (eat('(')) {
                auto n = mk(Node::Call);
                n->text = name;
                if (!eat(')')) {
                    do n->args.push_back(parseSum());
                    while (eat(','));
                    if (!eat(')')) throw bad("parêntese sem fechamento em \"" + std::string(s_) + "\"");
                }
                checkCall(*n);
                return n;
            }
            int fi = findField(f_, name);
            if (fi < 0) throw bad("campo " + name + " da expressão de índice não existe na tabela");
            char t = f_[fi].type;
            if (t != 'C' && t != 'N' && t != 'F' && t != 'D' && t != 'L' && t != 'I')
                throw bad("campo " + name + " de tipo " + std::string(1, t) + " não suportado em expressão de índice");
            // The evaluator reads these types at their fixed size.
            if ((t == 'I' && f_[fi].length != 4) || (t == 'D' && f_[fi].length != 8))
                throw bad("campo " + name + " de tipo " + std::string(1, t) + " com tamanho " + std::to_string(f_[fi].length) + " inválido");
            auto n = mk(Node::FieldRef);
            n->field = fi;
            used_.push_back(fi);
            return n;
        }
        throw bad("expressão de índice não suportada: \"" + std::string(s_) + "\"");
    }
    // Checks only the name and the argument count. Argument types are not checked, and eval reads
    // whichever EV member each function needs.
    void checkCall(const Node& n) {
        static const struct {
            const char* name;
            size_t minA, maxA;
        } known[] = {{"UPPER", 1, 1}, {"LOWER", 1, 1}, {"DTOS", 1, 1},  {"STR", 1, 3},   {"LEFT", 2, 2},
                     {"RIGHT", 2, 2}, {"SUBSTR", 2, 3}, {"TRIM", 1, 1}, {"RTRIM", 1, 1}, {"LTRIM", 1, 1},
                     {"ALLTRIM", 1, 1}, {"PADL", 2, 3}, {"PADR", 2, 3}, {"VAL", 1, 1}};
        for (auto& k : known)
            if (n.text == k.name) {
                if (n.args.size() < k.minA || n.args.size() > k.maxA) throw bad("número de argumentos inválido em " + n.text);
                return;
            }
        throw bad("função " + n.text + " não suportada em expressão de índice");
    }

    std::string_view s_;
    const Fields& f_;
    std::vector<int>& used_;
    size_t p_ = 0;
};

// Only spaces are trimmed, here and in ltrim; tabs and NUL bytes stay.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
std::string ltrim(std::string s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Right-aligned to len with dec decimals: strOf(3.14159, 6, 2) is "  3.14". A result wider than
// len becomes len asterisks, so strOf(12345, 3, 0) is "***".
std::string strOf(double v, int len, int dec) {
    int n = std::snprintf(nullptr, 0, "%*.*f", len, dec, v);
    std::string r(size_t(std::max(n, 0)) + 1, '\0');
    std::snprintf(r.data(), r.size(), "%*.*f", len, dec, v);
    r.resize(size_t(std::max(n, 0)));
    if (r.size() > size_t(len)) r.assign(size_t(len), '*');
    return r;
}

// A width or count argument as an int, whatever double it holds.
int intArg(double v) {
    // Values beyond ±1e9, and NaN, are clamped so the int conversion cannot overflow. Other values
    // round half away from zero, so 2.5 gives 3.
    if (!(v > -1e9)) return v > 0 ? 1000000000 : -1000000000;  // also NaN
    if (v > 1e9) return 1000000000;
    return static_cast<int>(std::lround(v));
}

// Dates xBase can hold: 01/01/0001 to 31/12/9999.
constexpr double kFirstDay = 1721426, kLastDay = 5373484;

// A text that Date::parse rejects becomes 0, the value EV uses for an empty date.
double julianOf(std::string_view dtos) {
    auto d = Date::parse(dtos);
    return d ? static_cast<double>(d->julianDay()) : 0.0;
}

// STR, PADL and PADR build texts as wide as asked: a width beyond what a
// key holds comes from a damaged tag (or a damaged value), never from a key.
int width(const Node& call, const EV& a, const char* what) {
    // A negative width, or one above kMaxKeyLength, throws KeyTooWide. The message shows the raw
    // argument, in %g form once its magnitude reaches 1e15.
    int w = intArg(a.n);
    if (w < 0 || size_t(w) > kMaxKeyLength) {
        char v[32];
        std::snprintf(v, sizeof v, std::fabs(a.n) < 1e15 ? "%.0f" : "%g", a.n);
        throw KeyTooWide(std::string(what) + " " + v + " em " + call.text + " fora do limite de 0 a " + std::to_string(kMaxKeyLength) +
                         " bytes de uma chave");
    }
    return w;
}

// Evaluates one node over one record; the record must be at least as long as the furthest field
// end.
EV eval(const Node& n, const char* rec, const Fields& f) {
    EV r;
    switch (n.kind) {
        case Node::FieldRef: {
            const Field& fd = f[n.field];
            // The field's raw bytes in the record; for C fields the trailing blanks stay part of
            // the value.
            std::string_view raw(rec + fd.offset, fd.length);
            switch (fd.type) {
                case 'C': r.s.assign(raw); break;
                case 'N':
                case 'F': {
                    r.t = Type::Number;
                    // N and F fields hold numbers as text, and atof reads them; a field that holds
                    // no number gives 0.
                    r.n = std::atof(std::string(raw).c_str());
                    break;
                }
                case 'I': {
                    int32_t v;
                    std::memcpy(&v, raw.data(), 4);
                    r.t = Type::Number;
                    r.n = v;
                    break;
                }
                case 'D': r.t = Type::Date; r.n = julianOf(raw); break;
                case 'L': r.t = Type::Logical; r.b = !raw.empty() && (raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y'); break;
            }
            return r;
        }
        case Node::Str: r.s = n.text; return r;
        case Node::Num: r.t = Type::Number; r.n = n.num; return r;
        case Node::Neg: r = eval(*n.args[0], rec, f); r.n = -r.n; return r;
        case Node::Add:
        case Node::Sub: {
            EV a = eval(*n.args[0], rec, f), b = eval(*n.args[1], rec, f);
            if (a.t == Type::Char && b.t == Type::Char) {
                if (n.kind == Node::Add) {
                    a.s += b.s;
                } else {  // "-" moves the left side's trailing blanks to the end
                    // Example: "AB  " - "CD" gives "ABCD  ", the same 6 bytes that "+" would give.
                    size_t len = a.s.size() + b.s.size();
                    a.s = rtrim(a.s) + b.s;
                    a.s.resize(len, ' ');
                }
                return a;
            }
            if (a.t == Type::Char || b.t == Type::Char) throw bad("tipos incompatíveis na expressão de índice");
            a.n = n.kind == Node::Add ? a.n + b.n : a.n - b.n;
            // Date arithmetic: date - date gives a number of days, and number + date gives a date.
            // Date ± number stays a date because a keeps its type.
            if (a.t == Type::Date && b.t == Type::Date) a.t = Type::Number;
            if (b.t == Type::Date && n.kind == Node::Add) a.t = Type::Date;
            return a;
        }
        case Node::Call: {
            std::vector<EV> a;
            // All arguments are evaluated first, left to right, even for functions that do not use
            // every one of them.
            for (auto& x : n.args) a.push_back(eval(*x, rec, f));
            const std::string& fn = n.text;
            auto num = [&](size_t i) { return intArg(a[i].n); };
            if (fn == "UPPER" || fn == "LOWER") {
                r.s = a[0].s;
                // ASCII only: bytes outside a-z and A-Z, including code page letters, are left
                // unchanged.
                for (char& c : r.s) c = fn == "UPPER" ? (c >= 'a' && c <= 'z' ? char(c - 32) : c) : (c >= 'A' && c <= 'Z' ? char(c + 32) : c);
            } else if (fn == "DTOS") {
                // Beyond the dates xBase holds (or no number at all): an empty date.
                r.s = a[0].n >= kFirstDay && a[0].n <= kLastDay ? Date::fromJulianDay(static_cast<int64_t>(a[0].n)).dtos() : std::string(8, ' ');
            } else if (fn == "STR") {
                // STR defaults to width 10 and no decimals, so STR(42) gives "        42"; a given
                // width or decimal count passes the width() check.
                r.s = strOf(a[0].n, a.size() > 1 ? width(n, a[1], "largura") : 10, a.size() > 2 ? width(n, a[2], "casas decimais") : 0);
            } else if (fn == "LEFT") {
                // A negative count is treated as 0 and gives an empty text; a count beyond the
                // length keeps the whole text.
                r.s = a[0].s.substr(0, std::max(0, num(1)));
            } else if (fn == "RIGHT") {
                int k = std::max(0, num(1));
                r.s = a[0].s.size() > size_t(k) ? a[0].s.substr(a[0].s.size() - k) : a[0].s;
            } else if (fn == "SUBSTR") {
                // SUBSTR is 1-based and clamps the start to 1: SUBSTR("ABCDE", 2, 3) is "BCD", and
                // a start past the end gives an empty text.
                int st = std::max(1, num(1)) - 1;
                r.s = size_t(st) < a[0].s.size() ? a[0].s.substr(st, a.size() > 2 ? size_t(std::max(0, num(2))) : std::string::npos) : "";
            } else if (fn == "TRIM" || fn == "RTRIM") {
                r.s = rtrim(a[0].s);
            } else if (fn == "LTRIM") {
                r.s = ltrim(a[0].s);
            } else if (fn == "ALLTRIM") {
                r.s = ltrim(rtrim(a[0].s));
            } else if (fn == "PADL" || fn == "PADR") {
                // The pad character is the first byte of the third argument, or a blank when that
                // argument is absent or empty. A longer text is cut: PADL keeps the rightmost w
                // bytes and PADR the leftmost, so PADL("12345", 3) is "345".
                size_t w = size_t(width(n, a[1], "largura"));
                char pad = a.size() > 2 && !a[2].s.empty() ? a[2].s[0] : ' ';
                std::string s = a[0].t == Type::Char ? a[0].s : strOf(a[0].n, 0, 0);
                if (s.size() >= w) r.s = fn == "PADL" ? s.substr(s.size() - w) : s.substr(0, w);
                else r.s = fn == "PADL" ? std::string(w - s.size(), pad) + s : s + std::string(w - s.size(), pad);
            } else if (fn == "VAL") {
                r.t = Type::Number;
                r.n = std::atof(a[0].s.c_str());
            }
            return r;
        }
    }
    return r;
}

}  // namespace

// Maps a double to 8 big-endian bytes whose byte order matches numeric order: positives get the
// sign bit set, and negatives have every bit inverted. So 1.0 starts with 0xBF and -1.0 with 0x40,
// and -1.0 sorts first.
std::string encodeNumberKey(double v) {
    // -0.0 compares equal to 0, so this turns it into +0.0 and both zeros share one key.
    if (v == 0) v = 0;  // no negative zero
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    if (bits >> 63) bits = ~bits;
    else bits |= uint64_t(1) << 63;
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i) k[i] = static_cast<char>(bits >> (56 - 8 * i));
    return k;
}

// Inverse of encodeNumberKey: a set top bit marks a non-negative value and is cleared; otherwise
// every bit is inverted back.
double decodeNumberKey(std::string_view k) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8 && i < k.size(); ++i) bits = (bits << 8) | static_cast<unsigned char>(k[i]);
    if (bits >> 63) bits &= ~(uint64_t(1) << 63);
    else bits = ~bits;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// The probe record is all 'X' and as long as the furthest field end, so every FieldRef reads
// inside it. For a text expression the width is the length of its value on the probe. For example,
// CODIGO+STR(VALOR,10,2), with CODIGO a C(6) field and VALOR numeric, gives 16.
KeyExpr::KeyExpr(std::string_view text, const Fields& fields) : fields_(&fields) {
    // What a CDX header holds; it also bounds the parser's and evaluator's recursion.
    if (text.size() > 512) throw bad("expressão de índice longa demais (" + std::to_string(text.size()) + " bytes; no máximo 512)");
    Parser p(text, fields, used_);
    root_ = p.parseAll();
    size_t recLen = 1;
    for (auto& fd : fields) recLen = std::max<size_t>(recLen, size_t(fd.offset) + fd.length);
    std::string probe(recLen, 'X');
    type_ = eval(*root_, probe.data(), fields).t;
    if (type_ == Type::Char) width_ = eval(*root_, probe.data(), fields).s.size();
    else if (type_ == Type::Logical) width_ = 1;
    else width_ = 8;
}

KeyExpr::~KeyExpr() = default;
KeyExpr::KeyExpr(KeyExpr&&) noexcept = default;
KeyExpr& KeyExpr::operator=(KeyExpr&&) noexcept = default;

KeyExpr::Type KeyExpr::type() const { return type_; }
size_t KeyExpr::width() const { return width_; }
// True only when the whole expression is a single field with nothing applied to it.
bool KeyExpr::isPlainField() const { return root_->kind == Node::FieldRef; }

// Returns the fields in order when the expression is only C fields joined by '+'; otherwise it
// returns an empty list. So CODIGO+NOME gives both fields, while UPPER(NOME) or CODIGO-NOME gives
// none.
std::vector<int> KeyExpr::concatenatedFields() const {
    std::vector<int> out;
    std::function<bool(const Node&)> walk = [&](const Node& n) {
        if (n.kind == Node::FieldRef) {
            if ((*fields_)[n.field].type != 'C') return false;
            out.push_back(n.field);
            return true;
        }
        return n.kind == Node::Add && walk(*n.args[0]) && walk(*n.args[1]);
    };
    if (!walk(*root_)) out.clear();
    return out;
}

// keyLen comes from the caller, and each branch pads or cuts the value to it: texts and logicals
// with blanks, numbers and dates with zero bytes. A 10-byte key over a true logical is "T"
// followed by nine blanks.
std::string KeyExpr::key(const char* record, size_t keyLen) const {
    EV v = eval(*root_, record, *fields_);
    switch (v.t) {
        case Type::Char: {
            std::string k = v.s;
            k.resize(keyLen, ' ');
            return k;
        }
        case Type::Logical: {
            std::string k(1, v.b ? 'T' : 'F');
            k.resize(keyLen, ' ');
            return k;
        }
        default: {
            std::string k = encodeNumberKey(v.n);
            k.resize(keyLen, '\0');
            return k;
        }
    }
}

}  // namespace nordel::db::dbf
