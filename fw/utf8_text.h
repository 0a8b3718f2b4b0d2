// Names from the game's files as UTF-8 text, for formats whose text must be UTF-8 (glTF's JSON, XML).
#pragma once

#include <string>
#include <string_view>

namespace fw {

// Whether the bytes are well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, no
// code point above U+10FFFF, no sequence cut short.
bool IsUtf8(std::string_view text);

// The text unchanged when it is UTF-8 already (ASCII names are), else each byte as the code point of the
// same value, as --dump-json writes names: the game stores names in the Windows code page, and a byte
// string read this way converts back to the same bytes.
std::string AsUtf8(std::string_view text);

// The bytes a game file stores for a name held as UTF-8 (AsUtf8's reverse): text whose characters are all
// below U+0100 as their bytes; other text unchanged.
std::string AsFileBytes(std::string_view text);

} // namespace fw
