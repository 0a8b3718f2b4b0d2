/*
 * Writes UTF-8 text to a stream, choosing the route by what is behind it. Print formats into
 * memory and hands the result to WriteText, which on Windows converts it to UTF-16 for a console
 * and passes the bytes through unchanged for a pipe or file. Elsewhere the bytes always go out as
 * they are.
 */
#include "fw/console.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#ifdef _WIN32
#include "fw/wide_text.h"

#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <unistd.h>
#endif

namespace fw {

#ifdef _WIN32

namespace {

// The console behind the stream; null when it leads elsewhere (a pipe, a file).
HANDLE ConsoleOf(std::FILE* stream) {
    const intptr_t os = _get_osfhandle(_fileno(stream));
    if (os == -1) return nullptr;
    HANDLE handle = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so the call itself is the test and the
    // mode is discarded.
    return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

} // namespace

bool IsTerminal(std::FILE* stream) {
    return ConsoleOf(stream) != nullptr;
}

bool EnableTerminalControls(std::FILE* stream) {
    HANDLE console = ConsoleOf(stream);
    DWORD mode = 0;
    if (!console || !GetConsoleMode(console, &mode)) return false;
    // The mode belongs to the console, so it is changed only if the flag is not yet set.
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool WriteText(std::FILE* stream, std::string_view text) {
    if (text.empty()) return true;
    HANDLE console = ConsoleOf(stream);
    if (!console) return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    std::fflush(stream); // what the C library holds comes first
    const std::wstring wide = Widen(text);
    size_t done = 0;
    while (done < wide.size()) {
        DWORD wrote = 0;
        // Long text goes out in pieces: 20000 units are written as 8192, 8192 and 3616. A call
        // that writes nothing ends the loop as a failure, since it would otherwise never finish.
        const DWORD chunk = DWORD(std::min<size_t>(wide.size() - done, 8192));
        if (!WriteConsoleW(console, wide.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
        done += wrote;
    }
    return true;
}

#else

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

bool EnableTerminalControls(std::FILE* stream) {
    return IsTerminal(stream);
}

bool WriteText(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

#endif

bool Print(std::FILE* stream, const char* format, ...) {
    char small[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, which every path out
    // must end.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return false;
    }
    // n leaves out the terminator: 511 characters still fit the buffer, 512 need the second pass.
    if (size_t(n) < sizeof small) {
        va_end(again);
        return WriteText(stream, std::string_view(small, size_t(n)));
    }
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(size_t(n));
    return WriteText(stream, text);
}

} // namespace fw
