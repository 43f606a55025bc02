// Key-expression parser and evaluator over the fields of a small table.
#include <exception>

#include "db/dbf/key_expr.h"
#include "fuzz_common.h"

namespace {

using namespace nordel::db::dbf;

// Offsets start at 1, after the record's deletion byte, and each field begins where the previous
// one ended: COD_DOC 1-10, SERIE 11-13, VALOR 14-25, EMISSAO 26-33, ATIVO 34 and NUMERO 35-38, so
// a record is 39 bytes with the flag.
Fields campos() {
    Fields f;
    uint32_t off = 1;
    auto add = [&](const char* nome, char tipo, uint32_t len, uint8_t dec = 0) {
        Field c;
        c.name = nome;
        c.type = tipo;
        c.offset = off;
        c.length = len;
        c.decimals = dec;
        off += len;
        f.push_back(c);
    };
    add("COD_DOC", 'C', 10);
    add("SERIE", 'C', 3);
    add("VALOR", 'N', 12, 2);
    add("EMISSAO", 'D', 8);
    add("ATIVO", 'L', 1);
    add("NUMERO", 'I', 4);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Fields fields = campos();
    // One record: deletion byte plus the fields above.
    static const char bytes[] = " DOC0000001001     1234.5620240131T\x07\x00\x00\x00";
    // The string is built with an explicit length because the NUMERO bytes hold NULs, which would
    // end a plain C-string copy; the minus one drops the literal's terminator.
    static const std::string registro(bytes, sizeof bytes - 1);
    try {
        KeyExpr e(nordel::fuzz::text(data, size), fields);
        (void)e.type();
        (void)e.concatenatedFields();
        (void)e.isPlainField();
        const size_t w = e.width();
        if (w <= 240) (void)e.key(registro.data(), w ? w : 8);
    } catch (const std::exception&) {
    }
    return 0;
}
