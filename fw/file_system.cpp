/*
 * Asks the system about paths, lists and creates folders, and finds the user's folders. A Windows
 * half and a POSIX half define the same functions, and the shared ones at the end are built on
 * them. The Windows half widens paths for each call and narrows the names and texts it gets back.
 * Both listings end in the same sort, so callers see one order whatever the system returned.
 * Nothing is kept between calls, and LastErrorText reads the thread's last error, so it must run
 * before another system call replaces it.
 */
#include "fw/file_system.h"

#include "fw/exceptions.h"
#include "fw/wide_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fw {

// Only the name counts, so folders and files are mixed.
void SortAsListed(std::vector<FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return ListingOrderLess(a.name, b.name); });
}

#ifdef _WIN32

bool GetFileStatus(const std::string& path, FileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return false;
    status.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isFile = !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    // The high half is widened before the shift, which would otherwise lose it: high 1 and low 5
    // give 4294967301.
    status.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    uint64_t ticks =
        (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    // Windows counts 100 ns ticks from 1601, so ten million make a second, and the 11644473600
    // seconds up to 1970 are taken off: 116444736000000000 ticks give 0.
    status.modified = int64_t(ticks / 10000000ULL) - 11644473600LL;
    // Still counted from 1601, so comparable only with other ticks from this platform.
    // changedTicks is not set here and keeps the caller's value.
    status.modifiedTicks = int64_t(ticks);
    return true;
}

std::string SystemErrorText(int code) {
    wchar_t text[512];
    // Inserts are ignored because a message with placeholders would need arguments that are not at
    // hand.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code),
                             0, text, sizeof text / sizeof text[0], nullptr);
    // Cuts the ending so that the text fits inside a sentence: "Access is denied.\r\n" becomes
    // "access is denied". With no text n is 0, and code 5 would read "error 5".
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.' || text[n - 1] == L' '))
        --n;
    std::string reason = Narrow(std::wstring_view(text, n));
    if (!reason.empty()) reason[0] = LowerAscii(reason[0]);
    return reason.empty() ? "error " + std::to_string(unsigned(code)) : reason;
}

std::string LastErrorText() {
    return SystemErrorText(int(GetLastError()));
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason) {
    entries.clear();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Widen(JoinPath(folder, "*.*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        // Saved first, since FolderExists makes a system call that can overwrite the last error.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND && FolderExists(folder)) return true; // a drive's empty root
        reason = SystemErrorText(int(code));
        return false;
    }
    do {
        if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) continue;
        entries.push_back({Narrow(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    SortAsListed(entries); // NTFS lists in this order; other file systems (and Wine) may not
    return true;
}

bool CreateFolder(const std::string& path) {
    return CreateDirectoryW(Widen(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

namespace {

// An environment variable in UTF-8; empty when it is not set.
std::string Environment(const wchar_t* name) {
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        // Returns the length without the NUL when the value fits, but the size including it when
        // it does not. A value of 300 characters first gives 301; after the resize the next call
        // gives 300, which is below 301 and ends the loop.
        const DWORD n = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
        if (n == 0) return std::string();
        if (n < value.size()) return Narrow(std::wstring_view(value.data(), n));
        value.resize(n);
    }
}

} // namespace

std::string UserConfigFolder() {
    const std::string appData = Environment(L"APPDATA");
    return !appData.empty() ? appData : CurrentFolder();
}

std::string HomeFolder() {
    return Environment(L"USERPROFILE");
}

std::string UserCacheFolder() {
    return Environment(L"LOCALAPPDATA");
}

#else

bool GetFileStatus(const std::string& path, FileStatus& status) {
    struct stat st;
    // stat follows links, so a link whose target is gone counts as nothing there. On failure the
    // status is left untouched.
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    status.isFolder = S_ISDIR(st.st_mode);
    status.isFile = S_ISREG(st.st_mode);
    status.size = uint64_t(st.st_size);
    status.modified = int64_t(st.st_mtime);
    status.modifiedTicks = int64_t(st.st_mtim.tv_sec) * 1000000000LL + int64_t(st.st_mtim.tv_nsec);
    status.changedTicks = int64_t(st.st_ctim.tv_sec) * 1000000000LL + int64_t(st.st_ctim.tv_nsec);
    return true;
}

std::string SystemErrorText(int code) {
    return std::strerror(code);
}

std::string LastErrorText() {
    return std::strerror(errno);
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason) {
    entries.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        reason = std::strerror(errno);
        return false;
    }
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The entry's type from the listing where the file system gives it; a status call otherwise, and to
        // tell where a link leads.
        bool isFolder = e->d_type == DT_DIR, isLink = e->d_type == DT_LNK;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            const std::string path = JoinPath(folder, e->d_name);
            FileStatus status;
            // A link that leads nowhere is still listed, as no folder.
            isFolder = GetFileStatus(path, status) && status.isFolder;
            struct stat link;
            // lstat looks at the entry itself; the status call above has already followed the
            // link.
            isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        }
        entries.push_back({e->d_name, isFolder, isLink});
    }
    closedir(dir);
    SortAsListed(entries);
    return true;
}

bool CreateFolder(const std::string& path) {
    // The process's umask narrows these permissions.
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : std::string();
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG rules ask; it would change meaning with the current
    // folder.
    if (xdg && *xdg == '/') return xdg;
    std::string home = HomeFolder();
    return home.empty() ? CurrentFolder() : JoinPath(home, ".config");
}

std::string UserCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return xdg;
    std::string home = HomeFolder();
    // Unlike the configuration folder, there is no fallback to the current folder: the caller gets
    // an empty path.
    return home.empty() ? std::string() : JoinPath(home, ".cache");
}

#endif

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::string reason;
    // The result and reason are dropped, so a folder that cannot be listed looks like an empty
    // one.
    ListFolder(folder, entries, reason);
    return entries;
}

bool FileExists(const std::string& path) {
    FileStatus status;
    // Anything at the path counts, a folder or device included.
    return GetFileStatus(path, status);
}

bool FolderExists(const std::string& path) {
    FileStatus status;
    return GetFileStatus(path, status) && status.isFolder;
}

bool CreateFolderTree(const std::string& path) {
    if (path.empty() || FolderExists(path)) return true;
    std::string parent = ParentFolder(path);
    // Works upwards until a folder exists, then creates on the way back: for "a/b/c" with only "a"
    // present, "a/b" is made, then "a/b/c". A path that is its own parent ends the climb. The
    // parent's result can be ignored, because creating the child fails when the parent is missing.
    if (!parent.empty() && parent != path) CreateFolderTree(parent);
    return CreateFolder(path);
}

} // namespace fw
