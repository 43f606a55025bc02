#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nordel::db::dbf {

// One field of a DBF table. Offsets count the deletion byte (first field at 1).
struct Field {
    std::string name;   // upper case
    char type = 'C';    // C N F D L M I B T Y ...
    uint32_t offset = 0;
    uint32_t length = 0;  // bytes in the record (wide C fields: length + 256 * decimals byte)
    uint8_t decimals = 0;
    uint8_t flags = 0;
};

using Fields = std::vector<Field>;

// Index of the field named `name` (case-insensitive), -1 when absent.
int findField(const Fields& fields, std::string_view name);

}  // namespace nordel::db::dbf
