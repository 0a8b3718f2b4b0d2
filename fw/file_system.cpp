#include "fw/file_system.h"

#include "fw/exceptions.h"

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

void SortAsListed(std::vector<FolderEntry>& entries) {
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return ListingOrderLess(a.name, b.name); });
}

#ifdef _WIN32

bool GetFileStatus(const std::string& path, FileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    status.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isFile = !(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    status.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    uint64_t ticks =
        (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    status.modified = int64_t(ticks / 10000000ULL) - 11644473600LL;
    status.modifiedTicks = int64_t(ticks);
    return true;
}

std::string SystemErrorText(int code) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code),
                             0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.' || text[n - 1] == ' '))
        --n;
    std::string reason(text, n);
    if (!reason.empty()) reason[0] = LowerAscii(reason[0]);
    return reason.empty() ? "error " + std::to_string(unsigned(code)) : reason;
}

std::string LastErrorText() {
    return SystemErrorText(int(GetLastError()));
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason) {
    entries.clear();
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(JoinPath(folder, "*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND && FolderExists(folder)) return true; // a drive's empty root
        reason = SystemErrorText(int(code));
        return false;
    }
    do {
        if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) continue;
        entries.push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                           (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    } while (FindNextFileA(find, &data));
    FindClose(find);
    SortAsListed(entries); // NTFS lists in this order; other file systems (and Wine) may not
    return true;
}

bool CreateFolder(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

std::string UserConfigFolder() {
    const char* appData = std::getenv("APPDATA");
    return appData && *appData ? appData : CurrentFolder();
}

std::string HomeFolder() {
    const char* profile = std::getenv("USERPROFILE");
    return profile ? profile : std::string();
}

std::string UserCacheFolder() {
    const char* local = std::getenv("LOCALAPPDATA");
    return local && *local ? local : std::string();
}

#else

bool GetFileStatus(const std::string& path, FileStatus& status) {
    struct stat st;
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
            isFolder = GetFileStatus(path, status) && status.isFolder;
            struct stat link;
            isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        }
        entries.push_back({e->d_name, isFolder, isLink});
    }
    closedir(dir);
    SortAsListed(entries);
    return true;
}

bool CreateFolder(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : std::string();
}

std::string UserConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return xdg;
    std::string home = HomeFolder();
    return home.empty() ? CurrentFolder() : JoinPath(home, ".config");
}

std::string UserCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return xdg;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : JoinPath(home, ".cache");
}

#endif

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::string reason;
    ListFolder(folder, entries, reason);
    return entries;
}

bool FileExists(const std::string& path) {
    FileStatus status;
    return GetFileStatus(path, status);
}

bool FolderExists(const std::string& path) {
    FileStatus status;
    return GetFileStatus(path, status) && status.isFolder;
}

bool CreateFolderTree(const std::string& path) {
    if (path.empty() || FolderExists(path)) return true;
    std::string parent = ParentFolder(path);
    if (!parent.empty() && parent != path) CreateFolderTree(parent);
    return CreateFolder(path);
}

} // namespace fw
