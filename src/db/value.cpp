/*
 * Parses, formats and converts the typed values that rows and bound parameters carry. Dates are
 * read from three text layouts and written in three. Decimals are kept exact as a 64-bit unscaled
 * integer and a scale. Value's conversions fall back on Decimal::parse for text, so a text read as
 * an integer is rounded through Decimal::rescaled ("2.5" gives 3), and a text that does not parse
 * gives 0 or nullopt instead of an error. The functions share no state; each one works only on its
 * arguments and local buffers.
 */
#include "db/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"

namespace nordel::db {
namespace {

// True only for a non-empty run of ASCII digits, so an empty field never reaches num.
bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// from_chars leaves v at 0 when no digit starts the text; callers test with digits first, and the
// widths they pass (at most 4) fit an int.
int num(std::string_view s) {
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// Also drops trailing NUL bytes, so a text padded with zeros at the end still parses.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

// Gives 1 for n at or below 0; 10^18 is the largest power an int64_t holds.
int64_t pow10(int n) {
    int64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

}  // namespace

// Gregorian leap rule: 2000 and 2024 have a 29 February, 1900 does not. An empty Date (year 0) is
// never valid.
bool Date::valid() const {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int d = dm[month - 1];
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) d = 29;
    return day <= d;
}

// The layout is picked by shape. A dash at positions 4 and 7 means ISO, and anything after the
// tenth character, such as a time, is ignored. Eight digits mean YYYYMMDD. Slashes at 2 and 5 mean
// DD/MM/YYYY. A text that fits a layout but not the calendar, such as "31/02/2024", gives nullopt
// at the valid check.
std::optional<Date> Date::parse(std::string_view t) {
    t = trim(t);
    Date d;
    if (t.size() >= 10 && t[4] == '-' && t[7] == '-' && digits(t.substr(0, 4)) && digits(t.substr(5, 2)) && digits(t.substr(8, 2)))
        d = {num(t.substr(0, 4)), num(t.substr(5, 2)), num(t.substr(8, 2))};
    else if (t.size() == 8 && digits(t))
        d = {num(t.substr(0, 4)), num(t.substr(4, 2)), num(t.substr(6, 2))};
    else if (t.size() == 10 && t[2] == '/' && t[5] == '/' && digits(t.substr(0, 2)) && digits(t.substr(3, 2)) && digits(t.substr(6, 4)))
        d = {num(t.substr(6, 4)), num(t.substr(3, 2)), num(t.substr(0, 2))};
    else
        return std::nullopt;
    if (!d.valid()) return std::nullopt;
    return d;
}

std::string Date::iso() const {
    if (empty()) return {};
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", year, month, day);
    return b;
}

std::string Date::dtos() const {
    // Eight blanks, the width dtos always has, where iso and dmy give an empty text.
    if (empty()) return std::string(8, ' ');
    char b[16];
    std::snprintf(b, sizeof b, "%04d%02d%02d", year, month, day);
    return b;
}

std::string Date::dmy() const {
    if (empty()) return {};
    char b[16];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", day, month, year);
    return b;
}

// Julian day number of the proleptic Gregorian calendar (xBase's date keys).
int64_t Date::julianDay() const {
    // a is 1 for January and February, which moves them to the end of a year counted from March,
    // so the leap day comes last. Worked: 2000-01-01 gives a 1, y 6799, m 10, then 1 + 306 +
    // 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
    int64_t a = (14 - month) / 12;
    int64_t y = year + 4800 - a;
    int64_t m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

// Inverse of julianDay: 2451545 gives back 2000-01-01; the last two lines map the March-based
// month m to January through December.
Date Date::fromJulianDay(int64_t jd) {
    int64_t a = jd + 32044;
    int64_t b = (4 * a + 3) / 146097;
    int64_t c = a - 146097 * b / 4;
    int64_t d = (4 * c + 3) / 1461;
    int64_t e = c - 1461 * d / 4;
    int64_t m = (5 * e + 2) / 153;
    Date r;
    r.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    r.month = static_cast<int>(m + 3 - 12 * (m / 10));
    r.year = static_cast<int>(100 * b + d - 4800 + m / 10);
    return r;
}

// Accepts one leading sign, "." or "," as separator, and "5." or ".5", but not "." alone. Worked:
// "-12,50" gives unscaled -1250, scale 2.
std::optional<Decimal> Decimal::parse(std::string_view t) {
    t = trim(t);
    if (t.empty()) return std::nullopt;
    bool neg = false;
    if (t.front() == '-' || t.front() == '+') {
        neg = t.front() == '-';
        t.remove_prefix(1);
    }
    size_t dot = t.find_first_of(".,");
    std::string_view ip = t.substr(0, dot), fp = dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1);
    if ((ip.empty() && fp.empty()) || (!ip.empty() && !digits(ip)) || (!fp.empty() && !digits(fp))) return std::nullopt;
    // Every number of the 64-bit range (what a field may hold and a write may
    // give); zero decimals beyond it say nothing.
    while (ip.size() + fp.size() > 19 && !fp.empty() && fp.back() == '0') fp.remove_suffix(1);
    // From here the text has at most 19 digits, of which at most 18 are decimals.
    if (ip.size() + fp.size() > 19 || fp.size() > 18) return std::nullopt;
    uint64_t u = 0;  // 19 digits never overflow it
    for (char c : ip) u = u * 10 + uint64_t(c - '0');
    for (char c : fp) u = u * 10 + uint64_t(c - '0');
    // 19 digits can pass INT64_MAX (9223372036854775807), so the magnitude is checked before the
    // sign is applied.
    if (u > uint64_t(INT64_MAX)) return std::nullopt;
    Decimal d;
    d.scale = static_cast<int>(fp.size());
    d.unscaled = neg ? -int64_t(u) : int64_t(u);
    return d;
}

// Tries 15, 16 and then 17 significant digits and keeps the first text strtod reads back equal.
// 0.1 stops at 15 ("0.1"). When no width matches, the 17-digit text stays in b.
std::string doubleText(double v) {
    char b[40];
    for (int p = 15; p <= 17; ++p) {
        std::snprintf(b, sizeof b, "%.*g", p, v);
        if (std::strtod(b, nullptr) == v) break;
    }
    return b;
}

std::optional<Decimal> Decimal::fromDouble(double v, int scale) {
    if (!std::isfinite(v)) return std::nullopt;
    // Fewer decimals rather than another number when the digits do not fit.
    for (int s = std::clamp(scale, 0, 18); s >= 0; --s) {
        const double x = std::round(v * static_cast<double>(pow10(s)));
        // Both bounds lie inside int64_t, so the cast below is defined.
        if (x > -9.2e18 && x < 9.2e18) return Decimal{static_cast<int64_t>(x), s};
    }
    return std::nullopt;
}

// The magnitude goes through uint64_t, so INT64_MIN negates without overflow. Short digit runs are
// zero-padded: unscaled 5 at scale 2 becomes "005" and then "0.05".
std::string Decimal::toString() const {
    bool neg = unscaled < 0;
    uint64_t u = neg ? uint64_t(0) - uint64_t(unscaled) : uint64_t(unscaled);
    std::string s = std::to_string(u);
    if (scale > 0) {
        if (s.size() <= size_t(scale)) s.insert(0, size_t(scale) + 1 - s.size(), '0');
        size_t cut = s.size() - size_t(scale);
        s = s.substr(0, cut) + "." + s.substr(cut);
    }
    return neg ? "-" + s : s;
}

double Decimal::toDouble() const { return static_cast<double>(unscaled) / static_cast<double>(pow10(scale)); }

// C++ division truncates toward zero, so the sign of unscaled picks the direction of the extra
// step. Worked: 1.25 (125, scale 2) to scale 1 gives q 12 and r 5; 2·5 ≥ 10, so the result is 13.
// -1.25 gives -13.
Decimal Decimal::rescaled(int ns) const {
    if (ns == scale) return *this;
    if (ns > scale) return {unscaled * pow10(ns - scale), ns};
    int64_t p = pow10(scale - ns);
    int64_t q = unscaled / p, r = unscaled % p;
    if (2 * (r < 0 ? -r : r) >= p) q += unscaled < 0 ? -1 : 1;
    return {q, ns};
}

// Stops at s, or before the step whose multiplication would overflow. Worked: 9.2e17 at scale 0
// widened to 2 ends as 9.2e18 at scale 1.
Decimal Decimal::widened(int s) const {
    Decimal d = *this;
    while (d.scale < s && d.unscaled <= INT64_MAX / 10 && d.unscaled >= INT64_MIN / 10) {
        d.unscaled *= 10;
        ++d.scale;
    }
    return d;
}

bool Decimal::operator==(const Decimal& o) const {
    // 128 bits: 18 more decimals of a 64-bit number never overflow them.
    const int s = std::max(scale, o.scale);
    // Equal by value across scales: 1.5 (15, 1) and 1.50 (150, 2) are equal.
    return __int128(unscaled) * pow10(s - scale) == __int128(o.unscaled) * pow10(s - o.scale);
}

std::string Value::asText() const {
    switch (type()) {
        case Type::Null: return {};
        case Type::Text: return std::get<std::string>(v_);
        case Type::Integer: return std::to_string(std::get<int64_t>(v_));
        case Type::Decimal: return std::get<db::Decimal>(v_).toString();
        case Type::Date: return std::get<db::Date>(v_).dmy();
    }
    return {};
}

// Text is parsed and rounded, so "2.5" gives 3 and "abc" gives 0. Null and dates give 0.
int64_t Value::asInt() const {
    switch (type()) {
        case Type::Text: {
            auto d = Decimal::parse(std::get<std::string>(v_));
            return d ? d->rescaled(0).unscaled : 0;
        }
        case Type::Integer: return std::get<int64_t>(v_);
        case Type::Decimal: return std::get<db::Decimal>(v_).rescaled(0).unscaled;
        default: return 0;
    }
}

double Value::asDouble() const {
    switch (type()) {
        case Type::Text: {
            auto d = Decimal::parse(std::get<std::string>(v_));
            return d ? d->toDouble() : 0.0;
        }
        case Type::Integer: return static_cast<double>(std::get<int64_t>(v_));
        case Type::Decimal: return std::get<db::Decimal>(v_).toDouble();
        default: return 0.0;
    }
}

Decimal Value::asDecimal() const {
    switch (type()) {
        // Text that does not parse gives 0 at scale 0.
        case Type::Text: return Decimal::parse(std::get<std::string>(v_)).value_or(Decimal{});
        case Type::Integer: return {std::get<int64_t>(v_), 0};
        case Type::Decimal: return std::get<db::Decimal>(v_);
        default: return {};
    }
}

std::optional<Date> Value::asDate() const {
    if (type() == Type::Date) return std::get<db::Date>(v_);
    // Only dates and parseable texts give a date; integers and decimals give nullopt.
    if (type() == Type::Text) return Date::parse(std::get<std::string>(v_));
    return std::nullopt;
}

// Compares type and value together, so Integer 5, Text "5" and Decimal 5.0 all differ, while
// Decimal 1.5 equals 1.50 through Decimal's own ==.
bool Value::operator==(const Value& o) const { return v_ == o.v_; }

// The limit of 18 digits keeps stoll inside int64_t. "007" becomes 7. A 19-digit text, "-5" and
// "1.0" stay text.
Value numberOrText(const std::string& s) {
    std::string t = platform::trim(s);
    if (!t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos)
        return Value::integer(std::stoll(t));
    return Value(t);
}

}  // namespace nordel::db
