/*
 * Converts with the usual pair of system calls, one to measure and one to fill; text that is empty
 * or cannot be converted gives an empty string.
 */
#include "fw/wide_text.h"

#ifdef _WIN32

#include "fw/utf8_text.h"

#include <windows.h>
#include <shellapi.h>

namespace fw {

std::wstring Widen(std::string_view text) {
    if (text.empty()) return std::wstring();
    const UINT page = IsUtf8(text) ? CP_UTF8 : CP_ACP;
    // The length is passed explicitly, so the text needs no NUL at its end and the count includes
    // none; `wide` is therefore exactly n units long.
    const int n = MultiByteToWideChar(page, 0, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(page, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string narrow(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Narrow(words[i]));
    // CommandLineToArgvW returns the array and its strings as one block, which a single LocalFree
    // releases once the words are copied.
    LocalFree(words);
    return arguments;
}

} // namespace fw

#endif
