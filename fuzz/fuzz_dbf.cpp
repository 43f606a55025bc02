// DBF opener and record reader: any bytes as a table file, every field of the
// first records read as the program reads them.
#include <exception>
#include <filesystem>

#include "db/dbf/dbf_table.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::db::dbf;
    const std::string path = nordel::fuzz::scratchDir() + "/T.DBF";
    nordel::fuzz::writeFile(path, data, size);
    try {
        auto t = DbfTable::open(path);
        std::string rec;
        const uint32_t n = std::min<uint32_t>(t->recordCount(), 64);
        for (uint32_t r = 1; r <= n && t->read(r, rec); ++r) {
            for (int f = 0; f < int(t->fields().size()); ++f) {
                try {
                    (void)t->isNull(rec.data(), f);
                    (void)t->value(rec.data(), f);
                } catch (const std::exception&) {
                }
            }
        }
        (void)t->describe();
        (void)t->codePageWarning();
        (void)t->duplicateField();
    } catch (const std::exception&) {
    }
    return 0;
}
