// Path text and ASCII case: the one place for separators, joins, parents, file names and case folding.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

bool IsPathSeparator(char c); // the platform's separator, and '/' on Windows too

std::string JoinPath(const std::string& folder, const std::string& name);
std::string ParentFolder(const std::string& path); // empty when the path has no separator
std::string FileNamePart(const std::string& path); // text after the last separator or drive colon
size_t LastSeparator(const std::string& path);     // npos when there is none
std::string AbsolutePath(const std::string& path);
// The absolute path with "." and ".." taken out and repeated separators joined, by the text alone ("a/../b"
// is "b" whatever "a" is).
std::string NormalPath(const std::string& path);
// The path the file system gives the file or folder: absolute, every link followed, no "." or "..". The
// NormalPath where it does not exist.
std::string ResolvedPath(const std::string& path);
std::string CurrentFolder();

// ASCII case: only 'A'..'Z' and 'a'..'z' fold, as the game's and Windows' comparisons of these names do.
inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
inline char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
std::string LowerAscii(std::string text);
// Whether `text` begins with the first `length` characters of `prefix`, without regard to case.
bool StartsWithAnyCase(const char* text, const char* prefix, size_t length);
bool EqualsAnyCase(const char* a, const char* b);
inline bool EqualsAnyCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && StartsWithAnyCase(a.c_str(), b.c_str(), b.size());
}
// Whether Windows reserves the name for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case, with
// or without an extension): such a file cannot be created there.
bool IsReservedDeviceName(const std::string& name);

// Orders names as Windows lists a folder: bytes compared after upper-casing ("ASTEROIDS" < "ast_x.mat",
// since 'E' < '_'); names equal but for case keep a fixed order by their bytes.
bool ListingOrderLess(const std::string& a, const std::string& b);

} // namespace fw
