#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "db/dbf/dbf_field.h"

namespace nordel::db::dbf {

// The longest key of a CDX tag.
inline constexpr size_t kMaxKeyLength = 240;

// A key expression asks for a text wider than any key (or a negative width):
// no xBase program writes such a tag, so its index is damaged.
struct KeyTooWide : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The xBase expressions of index keys: field names, string and number
// literals, "+" and "-" (text or numbers), and the functions UPPER, LOWER,
// DTOS, STR, LEFT, RIGHT, SUBSTR, TRIM, RTRIM, LTRIM, ALLTRIM, PADL, PADR, VAL,
// IIF-free. Evaluated on the raw bytes of a record, in the table's code page.
class KeyExpr {
public:
    struct Node;
    enum class Type { Char, Number, Date, Logical };

    // Throws std::runtime_error (Portuguese text) when the expression cannot
    // be evaluated by this engine (unknown field or function, bad syntax),
    // KeyTooWide when a width in it is beyond kMaxKeyLength.
    KeyExpr(std::string_view text, const Fields& fields);
    ~KeyExpr();
    KeyExpr(KeyExpr&&) noexcept;
    KeyExpr& operator=(KeyExpr&&) noexcept;

    Type type() const;
    // Width of a character result (fixed-width functions); 8 for numbers and dates.
    size_t width() const;
    // The index key of a record: character keys padded with blanks (or cut)
    // to keyLen; numbers and dates as the sortable 8-byte double. Throws
    // KeyTooWide when a width taken from the record is beyond kMaxKeyLength.
    std::string key(const char* record, size_t keyLen) const;
    // Indexes of the fields the expression reads.
    const std::vector<int>& fieldsUsed() const { return used_; }
    // True when the expression is a single field (no functions).
    bool isPlainField() const;
    // The character fields of an expression that only joins them with "+"
    // ("CODIGO_MD+SERIE"), in order; empty for any other expression. Such a
    // key starts with the leading fields' bytes, so they allow prefix look-ups.
    std::vector<int> concatenatedFields() const;

private:
    std::unique_ptr<Node> root_;
    std::vector<int> used_;
    const Fields* fields_ = nullptr;  // owned by the table, which outlives its tags
    Type type_ = Type::Char;
    size_t width_ = 0;
};

// Sortable 8-byte form of a double (big-endian, sign bit flipped / all bits
// inverted), the CDX form of numeric and date keys.
std::string encodeNumberKey(double v);
double decodeNumberKey(std::string_view k);

}  // namespace nordel::db::dbf
