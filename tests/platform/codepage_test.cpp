/*
 * Checks the code page conversions between single-byte text and UTF-8: fixed pairs must convert
 * both ways, every byte value must survive a round trip, and characters a code page lacks become
 * '?'.
 */
#include <gtest/gtest.h>

#include "platform/codepage.h"

using namespace nordel::platform;

TEST(CodePage, KnownBytesBothWays) {
    struct Case { CodePage cp; std::string bytes; std::string utf8; };
    const Case cases[] = {
        {CodePage::CP1252, "\xC7\xE3", "Çã"},
        {CodePage::CP1252, "\x80", "€"},
        {CodePage::CP850, "\x80\xC6", "Çã"},
        {CodePage::CP850, "\x87\x90", "çÉ"},
        {CodePage::CP1252, "plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toUtf8(c.bytes, c.cp), c.utf8);
        EXPECT_EQ(fromUtf8(c.utf8, c.cp), c.bytes);
    }
}

TEST(CodePage, EveryByteRoundTrips) {
    for (auto cp : {CodePage::CP1252, CodePage::CP850}) {
        std::string all;
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
        // All 256 byte values, in order, go to UTF-8 and back; equality holds only if each byte
        // maps to a character that maps back to that same byte.
        EXPECT_EQ(fromUtf8(toUtf8(all, cp), cp), all);
    }
}

TEST(CodePage, UnmappableBecomesQuestionMark) {
    EXPECT_EQ(fromUtf8("a€b", CodePage::CP850), "a?b");
    EXPECT_FALSE(representable("€", CodePage::CP850));
    EXPECT_TRUE(representable("Ação", CodePage::CP850));
}
