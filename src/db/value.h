#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nordel::db {

// Calendar date without time. A zero year means "no date".
struct Date {
    int year = 0;
    int month = 0;
    int day = 0;

    bool empty() const { return year == 0; }
    bool valid() const;
    // Accepts "YYYY-MM-DD", "YYYYMMDD" and "DD/MM/YYYY" (the suite's short date format).
    static std::optional<Date> parse(std::string_view text);
    std::string iso() const;   // "YYYY-MM-DD"
    std::string dtos() const;  // "YYYYMMDD" (blanks when empty), as DBF stores it
    std::string dmy() const;   // "DD/MM/YYYY"
    int64_t julianDay() const;
    static Date fromJulianDay(int64_t jd);
    auto operator<=>(const Date&) const = default;
};

// Exact decimal: unscaled * 10^-scale (DBF N fields with decimals, Firebird NUMERIC).
struct Decimal {
    int64_t unscaled = 0;
    int scale = 0;

    static std::optional<Decimal> parse(std::string_view text);  // "-12.50", "3", " 7.1 "
    // v rounded to `scale` decimals, or to fewer when 64 bits cannot hold them;
    // none for NaN, infinities and magnitudes beyond 9.2e18.
    static std::optional<Decimal> fromDouble(double v, int scale);
    std::string toString() const;  // exactly `scale` decimals, "." as separator
    double toDouble() const;
    // Rounds half away from zero. To more decimals it does not check the 64
    // bits: callers widen first (see widened).
    Decimal rescaled(int newScale) const;
    // The same number with up to `scale` decimals: as many as 64 bits hold
    // (never fewer than it has).
    Decimal widened(int scale) const;
    bool operator==(const Decimal& o) const;
};

// The shortest text that reads back as the same double ("%.15g" to "%.17g").
std::string doubleText(double v);

// A typed value: a bound parameter or a field of a row. Text is UTF-8.
class Value {
public:
    enum class Type { Null, Text, Integer, Decimal, Date };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(int i) : v_(int64_t(i)) {}
    Value(long i) : v_(int64_t(i)) {}
    Value(long long i) : v_(int64_t(i)) {}
    Value(db::Decimal d) : v_(d) {}
    Value(db::Date d) { if (!d.empty()) v_ = d; }

    static Value text(std::string s) { return Value(std::move(s)); }
    static Value integer(int64_t i) { return Value(static_cast<long long>(i)); }
    static Value decimal(db::Decimal d) { return Value(d); }
    static Value date(db::Date d) { return Value(d); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return v_.index() == 0; }

    // Conversions never throw: null gives "", 0, nullopt.
    // Text of a date is "DD/MM/YYYY" (the suite's short date format); of a decimal, "12.50".
    std::string asText() const;
    int64_t asInt() const;
    double asDouble() const;
    db::Decimal asDecimal() const;
    std::optional<db::Date> asDate() const;

    bool operator==(const Value& o) const;

private:
    std::variant<std::monostate, std::string, int64_t, db::Decimal, db::Date> v_;
};

// A text holding only digits (after trimming blanks) as an integer value,
// anything else as text: the form codes and series take in the Firebird kind.
Value numberOrText(const std::string& s);

// Width of SIMDFEREG.MENSAGEM; longer reason texts are cut to it in both kinds.
inline constexpr size_t kLarguraMensagem = 80;

}  // namespace nordel::db
