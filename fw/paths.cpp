/*
 * Takes paths apart, joins and normalises them, and compares names with ASCII case folded.
 * Splitting, joining and comparing use the text alone and keep no state; making a relative path
 * absolute depends on the process's current folder. Outside Windows NormalPath starts from
 * AbsolutePath, which asks CurrentFolder, and ResolvedPath falls back to NormalPath when the file
 * system cannot resolve the path. On Windows both come down to AbsolutePath.
 */
#include "fw/paths.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include "fw/wide_text.h"

#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>
#endif

namespace fw {

bool IsPathSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty folder must not gain a separator, or a relative name such as "a.txt" would become a
    // path from the root.
    if (folder.empty()) return name;
    const bool separated = IsPathSeparator(folder.back());
    std::string path;
    path.reserve(folder.size() + name.size() + 1);
    path += folder;
    if (!separated) path += kPathSeparator;
    path += name;
    return path;
}

size_t LastSeparator(const std::string& path) {
    for (size_t i = path.size(); i-- > 0;)
        if (IsPathSeparator(path[i])) return i;
    return std::string::npos;
}

std::string ParentFolder(const std::string& path) {
    size_t at = LastSeparator(path);
    if (at == std::string::npos) return std::string();
    if (at == 0) return path.substr(0, 1); // the root itself
#ifdef _WIN32
    // "C:\x" gives "C:\", since "C:" alone would mean the current folder of that drive.
    if (at == 2 && path[1] == ':') return path.substr(0, 3);
#endif
    return path.substr(0, at);
}

std::string FileNamePart(const std::string& path) {
    size_t cut = 0;
    // Backslash and colon count on every platform here, unlike in LastSeparator, so a name is cut
    // from a Windows path the same way everywhere.
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') cut = i + 1;
    return path.substr(cut);
}

#ifdef _WIN32

std::string AbsolutePath(const std::string& path) {
    const std::wstring wide = Widen(path);
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(wide.c_str(), DWORD(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return path;
        // On success the count leaves out the terminator; for a buffer too small it is the size
        // needed with the terminator, so n fits the next try.
        if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
        buffer.resize(n);
    }
}

std::string NormalPath(const std::string& path) {
    return AbsolutePath(path); // GetFullPathName takes out "." and ".."
}

std::string ResolvedPath(const std::string& path) {
    return AbsolutePath(path);
}

std::string CurrentFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(DWORD(buffer.size()), buffer.data());
        if (n == 0) return std::string();
        if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
        buffer.resize(n);
    }
}

#else

std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd = CurrentFolder();
    if (path.empty() || path == ".") return cwd;
    std::string rest = path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
    return JoinPath(cwd, rest);
}

std::string NormalPath(const std::string& path) {
    const std::string absolute = AbsolutePath(path);
    std::vector<std::string> parts;
    size_t at = 0;
    // A path ending in '/' gives one last empty part, which is skipped. "/a/./b//../c" collects a
    // and b, drops b at ".." and yields "/a/c".
    while (at <= absolute.size()) {
        size_t end = absolute.find('/', at);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(at, end - at);
        if (part == "..") {
            // At the root ".." has nothing to remove and is dropped.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts)
        normal += "/" + part;
    return normal.empty() ? "/" : normal;
}

std::string ResolvedPath(const std::string& path) {
    // realpath fails on empty text, so that stands for the current folder; given no buffer it
    // allocates the result, which must be freed here.
    char* resolved = realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!resolved) return NormalPath(path);
    std::string result = resolved;
    std::free(resolved);
    return result;
}

#endif

std::string LowerAscii(std::string text) {
    for (char& c : text)
        c = LowerAscii(c);
    return text;
}

bool StartsWithAnyCase(const char* text, const char* prefix, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (!text[i]) return false;
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
    }
    return true;
}

bool EqualsAnyCase(const char* a, const char* b) {
    size_t i = 0;
    for (; a[i] && b[i]; ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    // At least one text has ended here, so they are equal only if both have.
    return a[i] == b[i];
}

bool IsReservedDeviceName(const std::string& name) {
    // Only the part before the first dot counts: "nul.tar.gz" is checked as "nul". Without a dot,
    // min turns npos into the whole length.
    size_t end = std::min(name.find('.'), name.size());
    while (end > 0 && name[end - 1] == ' ') // Windows ignores trailing spaces here too
        --end;
    if (end != 3 && end != 4) return false;
    char base[4];
    for (size_t i = 0; i < end; ++i)
        base[i] = LowerAscii(name[i]);
    if (end == 3)
        return std::memcmp(base, "con", 3) == 0 || std::memcmp(base, "prn", 3) == 0 ||
               std::memcmp(base, "aux", 3) == 0 || std::memcmp(base, "nul", 3) == 0;
    return (std::memcmp(base, "com", 3) == 0 || std::memcmp(base, "lpt", 3) == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

bool ListingOrderLess(const std::string& a, const std::string& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up sort after ASCII rather than before it.
        const unsigned char x = (unsigned char)UpperAscii(a[i]), y = (unsigned char)UpperAscii(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

} // namespace fw
