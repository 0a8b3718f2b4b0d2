// Files and folders: status, listing and folder creation. Writing files: fw/file_write.h.
#pragma once

#include "fw/paths.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fw {

struct FileStatus {
    bool isFolder = false;
    bool isFile = false; // a regular file: no folder, pipe, device or socket
    uint64_t size = 0;
    int64_t modified = 0; // seconds since the epoch
    // The same at the file system's finest resolution (nanoseconds on POSIX, 100 ns on Windows), and on
    // POSIX the time of the last change to the file's data or status (which no program can set back):
    // with the size, what tells a file rewritten since it was last seen.
    int64_t modifiedTicks = 0;
    int64_t changedTicks = 0;
};

// False when nothing exists at the path.
bool GetFileStatus(const std::string& path, FileStatus& status);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

struct FolderEntry {
    std::string name;
    bool isFolder = false;
    bool isLink = false; // a symbolic link (or, on Windows, a reparse point such as a junction)
};

// The entries of a folder without "." and "..", in the order Windows lists the game's folders (NTFS: names
// compared after upper-casing), on every platform.
std::vector<FolderEntry> ListFolder(const std::string& folder);
// The same, false with the system's reason when the folder cannot be listed (missing, no folder, a path too
// long, no permission).
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries, std::string& reason);
void SortAsListed(std::vector<FolderEntry>& entries);

// The system's text for an error code (errno, or GetLastError on Windows): "no space left on device".
std::string SystemErrorText(int code);
// The text of the calling thread's last error (errno, or GetLastError on Windows).
std::string LastErrorText();

// Creates one folder; false when it cannot be made (an existing folder counts as made).
bool CreateFolder(const std::string& path);
// Creates the folder and every missing folder above it.
bool CreateFolderTree(const std::string& path);

// The user's application-data folder: %APPDATA% on Windows, $XDG_CONFIG_HOME or ~/.config elsewhere.
std::string UserConfigFolder();
std::string HomeFolder();
// The user's folder for caches (XDG_CACHE_HOME or ~/.cache; LOCALAPPDATA on Windows); empty when unknown.
std::string UserCacheFolder();

} // namespace fw
