// UTF-8 text, as every path and message is held, to and from the UTF-16 of Windows' W calls. On Windows
// only: the A calls read paths in the process's code page, which MilkShape (whose process the plug-in runs
// in) sets, and which cannot spell most names.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>
#include <vector>

namespace fw {

// UTF-8 to UTF-16. Bytes that are no UTF-8 (a name from a game file, in the Windows code page) are read in
// the process's code page instead, as the A calls would.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);

// The process's command line split by CommandLineToArgvW, each argument in UTF-8.
std::vector<std::string> CommandLineArguments();

} // namespace fw

#endif
