// CDX reader: any bytes as the structural index of a small valid table; every
// tag's keys walked, checked and looked up.
#include <exception>
#include <filesystem>

#include "db/dbf/dbf_table.h"
#include "fuzz_common.h"

namespace {

using namespace nordel::db::dbf;

// A table with a text, a number and a date field and a few rows, written once.
const std::string& tabela() {
    static const std::string path = [] {
        std::string p = nordel::fuzz::scratchDir() + "/T.DBF";
        std::filesystem::remove(p);
        DbfTable::create(p, {{"COD", 'C', 10}, {"NUM", 'N', 8, 2}, {"DATA", 'D', 8}},
                         nordel::platform::CodePage::CP1252);
        auto t = DbfTable::open(p);
        for (int i = 0; i < 5; ++i) {
            Record r = t->blankRecord();
            t->setValue(r, 0, nordel::db::Value(std::string("C") + char('A' + i)));
            t->setValue(r, 1, nordel::db::Value(*nordel::db::Decimal::fromDouble(1.25 * i, 2)));
            t->append(std::move(r));
        }
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dbf = tabela();
    nordel::fuzz::writeFile(nordel::fuzz::scratchDir() + "/T.CDX", data, size);
    try {
        auto t = DbfTable::open(dbf);
        for (auto& tag : t->tags()) {
            try {
                size_t n = 0;
                tag.file->forEach(*tag.tag, [&](const std::string&, uint32_t) { return ++n < 4096; });
                if (t->usable(tag)) (void)t->seek(tag, "C");
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
