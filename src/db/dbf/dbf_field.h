#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nordel::db::dbf {

// One field of a DBF table. Offsets count the deletion byte (first field at 1).
struct Field {
    std::string name;   // upper case
    char type = 'C';    // C N F D L M I B T Y V Q G P W 0 ...
    uint32_t offset = 0;
    uint32_t length = 0;  // bytes in the record (wide C fields: length + 256 * decimals byte)
    uint8_t decimals = 0;
    uint8_t flags = 0;    // Visual FoxPro: 0x01 system, 0x02 nullable, 0x04 binary, 0x08 autoincrement
    int nullBit = -1;     // bit in _NullFlags set when the value is NULL
    int lengthBit = -1;   // V/Q: bit in _NullFlags set when the value is shorter than the field

    bool system() const { return flags & 0x01; }
    bool nullable() const { return nullBit >= 0; }
    bool binary() const { return ((flags & 0x04) && (type == 'C' || type == 'M' || type == 'V')) || type == 'Q' || type == 'G' || type == 'P' || type == 'W' || (type == 'B' && length != 8); }
    bool autoIncrement() const { return type == 'I' && (flags & 0x0C) == 0x0C; }
    // Memo-like: the record holds a block number of the memo file.
    bool memo() const { return type == 'M' || type == 'G' || type == 'P' || type == 'W' || (type == 'B' && length != 8); }
};

using Fields = std::vector<Field>;

// Index of the field named `name` (case-insensitive), -1 when absent.
int findField(const Fields& fields, std::string_view name);

}  // namespace nordel::db::dbf
