/*
 * Tests the two password ciphers and the Crypt wrapper. cryptWithKey either encodes text as hex
 * pairs, with a pair for the start value first, or decodes those pairs back.
 * decodificaTextoWithKey subtracts a 50-letter key table from each byte. The tests cover known
 * values, round trips for every start value, and failures, which give an empty text plus a message
 * starting "Crypt: ". The wrapper test changes environment variables and the global error hook,
 * and restores both before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/crypt.h"
#include "platform/codepage.h"

using namespace nordel::config;

namespace {
// Its length must match kCryptKeyLength, which the first test asserts before using it.
const std::string kKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-+*/=?";   // 47, a test key
const std::string kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";  // 50 letters

// The suite's encoder of the e-mail password, written from its rule: code plus
// key character, key positions 1..50, then 2..50 again.
std::string encodeTable(const std::string& utf8) {
    // Converting to CP1252 gives one byte per character. The sums are converted back to UTF-8, so
    // a sum above 127 becomes a multibyte character.
    std::string bytes = nordel::platform::fromUtf8(utf8, nordel::platform::CodePage::CP1252), out;
    size_t pos = 1;
    for (unsigned char b : bytes) {
        // The first byte uses position 1: 'a' (97) plus 'A' (65) gives 162.
        out.push_back(static_cast<char>((b + static_cast<unsigned char>(kTable[pos - 1])) % 256));
        // After position 50 the counter jumps to 2, so position 1 serves only the first byte.
        pos = pos == 50 ? 2 : pos + 1;
    }
    return nordel::platform::toUtf8(out, nordel::platform::CodePage::CP1252);
}
}  // namespace

TEST(Crypt, KnownValuesBothWays) {
    ASSERT_EQ(kKey.size(), kCryptKeyLength);
    // 'a' = 97, start 255: (97+255) mod 255 = 97, XOR 'A' (65) = 0x20.
    EXPECT_EQ(cryptWithKey("C", "a", kKey, 255).text, "FF20");
    // Decoding takes no start argument; it reads the start value from the first pair.
    EXPECT_EQ(cryptWithKey("D", "FF20", kKey).text, "a");
    // Lowercase hex digits decode the same as uppercase.
    EXPECT_EQ(cryptWithKey("D", "ff20", kKey).text, "a");
    EXPECT_EQ(cryptWithKey("D", "FF20A", kKey).text, "a") << "an odd last digit is ignored";
}

TEST(Crypt, RoundTripForEveryStartValue) {
    // Codes 1 to 254; 255 (ÿ) meets 0 under the modulo 255 and cannot always come back.
    const std::string texts[] = {"Senha@123", "ÁÉÍÓÚ çãõ ü þ", std::string(120, 'x') + "fim"};
    for (const auto& t : texts)
        for (int start = 0; start < 256; ++start) {
            auto enc = cryptWithKey("C", t, kKey, start);
            ASSERT_TRUE(enc.ok());
            // One pair for the start value plus one per CP1252 byte: "Senha@123" has 9 bytes, so
            // 20 characters.
            ASSERT_EQ(enc.text.size(), 2 + 2 * nordel::platform::fromUtf8(t, nordel::platform::CodePage::CP1252).size());
            ASSERT_EQ(cryptWithKey("D", enc.text, kKey).text, t) << t << " start " << start;
        }
    // Without a start argument the start value is drawn, so only the round trip can be checked.
    auto drawn = cryptWithKey("C", "segredo", kKey);  // random start
    EXPECT_EQ(cryptWithKey("D", drawn.text, kKey).text, "segredo");
}

TEST(Crypt, ErrorsGiveAnEmptyTextAndACryptMessage) {
    struct Case { const char* acao; const char* text; std::string key; bool error; };
    const Case cases[] = {
        {"D", "AB", kKey, true},          // no pair at position 3
        {"D", "ZZ10", kKey, true},        // not hexadecimal
        {"D", "FF2G", kKey, true},
        {"X", "FF20", kKey, false},       // other action: empty, no message
        {"D", "", kKey, false},           // empty input
        {"C", "", kKey, false},
        {"D", "FF20", "", true},          // no key installed
        {"C", "abc", "CURTA", true},      // wrong key length
    };
    for (const auto& c : cases) {
        auto r = cryptWithKey(c.acao, c.text, c.key);
        EXPECT_EQ(r.text, "") << c.acao << " " << c.text;
        // The "X" and empty-input cases show that an empty text alone does not mean failure.
        EXPECT_EQ(!r.ok(), c.error) << c.acao << " " << c.text;
        if (c.error) {
            EXPECT_EQ(r.error.rfind("Crypt: ", 0), 0u) << r.error;
        }
    }
    // A missing key gives a message that names the CryptKey setting.
    EXPECT_NE(cryptWithKey("D", "FF20", "").error.find("CryptKey"), std::string::npos);
}

TEST(Crypt, InstalledKeyAndTheErrorHook) {
    std::string shown;
    // The hook stores the last message; it is reset at the end so later tests keep the default.
    setScramblerErrorHook([&](const std::string& m) { shown = m; });
    ::setenv("NORDEL_INI", "/nonexistent/Nordel.ini", 1);
    ::unsetenv("NORDEL_CRYPTKEY");
    // With the INI path pointing nowhere and no key variable, the test expects Crypt to find no
    // key, return empty and report through the hook.
    EXPECT_EQ(Crypt("D", "FF20"), "");
    EXPECT_NE(shown.find("CryptKey"), std::string::npos) << shown;

    ::setenv("NORDEL_CRYPTKEY", kKey.c_str(), 1);
    shown.clear();
    // Once NORDEL_CRYPTKEY holds the key, the wrapper round-trips like cryptWithKey.
    EXPECT_EQ(Crypt("D", Crypt("C", "minha senha")), "minha senha");
    EXPECT_EQ(Crypt("D", "AB"), "");
    EXPECT_EQ(shown.rfind("Crypt:", 0), 0u);
    ::unsetenv("NORDEL_CRYPTKEY");
    ::unsetenv("NORDEL_INI");
    setScramblerErrorHook(nullptr);
}

TEST(DecodificaTexto, SubtractsTheKeyAndWrapsAround) {
    ASSERT_EQ(kTable.size(), kDecodeKeyLength);
    // Empty input decodes to empty text without a key error.
    EXPECT_EQ(decodificaTextoWithKey("", kTable).text, "");
    // '!' (33) minus 'A' (65) is negative: 256 is added, 224 is 'à'.
    EXPECT_EQ(decodificaTextoWithKey("!", kTable).text, "à");
    // Beyond position 50 the key continues at position 2.
    std::string plain;
    // 123 CP1252 bytes use positions 1–50, then 2–50 (49 bytes), then 24 more from position 2, so
    // the wrap is exercised twice.
    for (int i = 0; i < 120; ++i) plain += static_cast<char>('a' + i % 26);
    plain += "ção";
    EXPECT_EQ(decodificaTextoWithKey(encodeTable(plain), kTable).text, plain);
    // A table of the wrong length gives an empty text and an error naming DecodeKey.
    auto bad = decodificaTextoWithKey("abc", "curta");
    EXPECT_EQ(bad.text, "");
    EXPECT_NE(bad.error.find("DecodeKey"), std::string::npos);
}
