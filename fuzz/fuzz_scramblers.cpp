// The two keyed text scramblers: any text, key and start value; what one
// encodes (plain ASCII without NUL, which the format reads back as 255 as the
// suite's own decoder does) the other side decodes back.
#include <cstdlib>

#include "config/crypt.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nordel::config;
    if (size < 2) return 0;
    const int start = data[0];
    const uint8_t modo = data[1];
    std::string resto = nordel::fuzz::text(data + 2, size - 2);
    // The key comes first when asked for, so keys of any shape are tried too.
    static const std::string chaveCrypt = "Kx7#pQ2@mZ9!vB4$nW6%tR8&yU1*iO3(aS5)dF0-gH=jL+c";
    static const std::string chaveDecod = "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvb";
    std::string k1 = chaveCrypt, k2 = chaveDecod;
    if (modo & 1) {
        size_t n = resto.find('\n');
        if (n != std::string::npos) {
            k1 = k2 = resto.substr(0, n);
            resto.erase(0, n + 1);
        }
    }
    (void)cryptWithKey("D", resto, k1);
    (void)cryptWithKey(modo & 2 ? "C" : "X", resto, k1, modo & 4 ? -1 : start);
    (void)decodificaTextoWithKey(resto, k2);

    bool ascii = !resto.empty();
    for (unsigned char c : resto) ascii = ascii && c > 0 && c < 0x80;
    if (ascii && k1 == chaveCrypt) {
        auto c = cryptWithKey("C", resto, k1, start);
        if (!c.ok()) std::abort();
        auto d = cryptWithKey("D", c.text, k1);
        if (!d.ok() || d.text != resto) std::abort();
    }
    return 0;
}
