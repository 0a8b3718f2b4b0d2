// Text for standard output and error, held in UTF-8: a Windows console is written in UTF-16 (its code page
// cannot spell most names), a pipe or file gets the UTF-8 bytes.
#pragma once

#include <cstdio>
#include <string_view>

#if defined(__MINGW32__)
#define FL_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define FL_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define FL_PRINTF_FORMAT(f, a)
#endif

namespace fw {

// Whether the stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);
// Whether the terminal takes VT100 control sequences ("\r\033[K" to rewrite a line); on Windows this turns
// them on where the console has them. False for anything but a terminal.
bool EnableTerminalControls(std::FILE* stream);
// Writes the text; false when it could not be written.
bool WriteText(std::FILE* stream, std::string_view text);
// printf into WriteText.
bool Print(std::FILE* stream, const char* format, ...) FL_PRINTF_FORMAT(2, 3);

} // namespace fw
