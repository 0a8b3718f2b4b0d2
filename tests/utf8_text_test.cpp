/*
 * Checks the recognition of UTF-8 and the conversions between raw bytes and text. AsUtf8 keeps
 * well-formed text and turns each byte of anything else into the code point of the same value;
 * AsFileBytes goes the other way where every character fits in one byte.
 */
#include "fw/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Text, TellsWellFormedFromOtherBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
    };
    // The space after \xAC in "three bytes" ends the hex escape, which would otherwise swallow the
    // 5. The NUL case passes its length, as a plain literal would stop at the NUL.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "Li_Elite Hp\x01 ~", true},
        {"two bytes", "Caf\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC 5", true},
        {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", true},
        {"a byte of the Windows code page", "Caf\xE9", false},
        {"a stray continuation byte", "a\x80", false},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short at the end", "ab\xE2\x82", false},
        {"a lead byte before ASCII", "\xE2x\xAC", false},
        {"a NUL inside", std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fw::IsUtf8(c.bytes), c.utf8);
        const std::string text = fw::AsUtf8(c.bytes);
        EXPECT_TRUE(fw::IsUtf8(text));
        if (c.utf8) {
            EXPECT_EQ(text, c.bytes);
        }
    }
}

TEST(Utf8Text, OtherBytesBecomeTheirCodePointsAndConvertBack) {
    std::string all;
    // The full run is not UTF-8, since 0x80 follows 0x7F without a lead byte, so every byte gets
    // converted.
    for (int b = 1; b < 256; ++b)
        all += char(b);
    const std::string text = fw::AsUtf8(all);
    EXPECT_EQ(fw::AsUtf8("Caf\xE9"), "Caf\xC3\xA9");
    EXPECT_EQ(fw::AsUtf8("\x80\xFF"), "\xC2\x80\xC3\xBF");
    // Read back as code points, the text is the bytes it came from.
    std::string back;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            back += char(c);
        } else {
            ASSERT_LT(i + 1, text.size());
            // Joins the two bytes of a code point: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            back += char((c & 0x1F) << 6 | (static_cast<unsigned char>(text[++i]) & 0x3F));
        }
    }
    EXPECT_EQ(back, all);
    EXPECT_EQ(fw::AsFileBytes(text), all);
}

// The file bytes of a name: text of characters below U+0100 as their bytes, any other text as it is.
TEST(Utf8Text, FileBytesOfNames) {
    struct Case {
        const char* name;
        std::string text, bytes;
    };
    // One character past U+00FF keeps the whole text as it is, including an é that would fit one
    // byte. Malformed text is not decoded either: overlong C1 A9 would otherwise become "i".
    const Case cases[] = {
        {"ASCII", "HpMount", "HpMount"},
        {"Latin-1 characters", "Fl\xC3\xBCgel \xC2\xAE", "Fl\xFCgel \xAE"},
        {"a character past U+00FF", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"not UTF-8", "Caf\xE9", "Caf\xE9"},
        {"a sequence cut short", "ab\xC3", "ab\xC3"},
        {"overlong", "\xC1\xA9", "\xC1\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fw::AsFileBytes(c.text), c.bytes);
    }
}

} // namespace
