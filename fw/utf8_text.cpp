/*
 * Checks whether bytes are UTF-8 and converts names between single bytes and UTF-8. AsUtf8 asks
 * IsUtf8 first and rewrites only text that fails the check; AsFileBytes folds two-byte sequences
 * back into single bytes. The functions share no state.
 */
#include "fw/utf8_text.h"

#include <cstdint>

namespace fw {

bool IsUtf8(std::string_view text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) continue;
        // `more` counts the continuation bytes still due; `code` starts with the payload bits of
        // the lead.
        int more;
        uint32_t code;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1, code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2, code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3, code = lead & 0x07;
        } else {
            return false; // a continuation byte, an overlong two-byte lead or past U+10FFFF
        }
        // Checked before the loop, which reads `more` bytes without looking at the end again.
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            code = code << 6 | (*p & 0x3F);
        }
        // Catches what the lead alone does not show: E0 80 80 decodes to 0 (overlong), ED A0 80 to
        // the surrogate D800, F4 90 80 80 to 110000.
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
    }
    return true;
}

std::string AsUtf8(std::string_view text) {
    if (IsUtf8(text)) return std::string(text);
    std::string out;
    // No byte becomes more than two.
    out.reserve(text.size() * 2);
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // The top two bits go into the lead and the low six into the continuation: E9 becomes
            // C3 A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string AsFileBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += char(c);
            // Only the leads C2 and C3 spell U+0080 to U+00FF: C3 A9 gives 3 << 6 | 29 = E9.
            ++i;
        } else if (c >= 0xC2 && c <= 0xC3 && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            out += char(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            i += 2;
        } else {
            // One character that does not fit drops the bytes gathered so far, so the result is
            // never half converted.
            return std::string(text);
        }
    }
    return out;
}

} // namespace fw
