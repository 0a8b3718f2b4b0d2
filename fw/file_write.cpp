/*
 * Puts bytes on disk through a temporary sibling and removes what such work leaves behind.
 * WriteNewFile and TryWriteFileReplacing both call WriteTemporary, which sweeps the folder, picks
 * a name and lets WriteAll create it; Rename then publishes the result, and its `replace` flag is
 * the main difference between the two. Threads share the name counters and the set of swept
 * folders, the former atomic and the latter under a mutex. The process number in a temporary name
 * tells the sweep whether its writer still runs, so TemporaryName and the parsing in
 * RemoveStaleTemporaries must change together.
 */
#include "fw/file_write.h"

#include "fw/exceptions.h"
#include "fw/file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fw {

namespace {

#ifdef _WIN32

unsigned ProcessId() {
    return unsigned(GetCurrentProcessId());
}

// Without the replace flag the move fails when the target exists, which WriteNewFile relies on.
bool Rename(const std::string& from, const std::string& to, bool replace) {
    return MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

void RemoveFile(const std::string& path) {
    DeleteFileA(path.c_str());
}

// CREATE_NEW makes a taken name fail instead of truncating the file there, and the share mode of 0
// keeps others from opening it until the handle is closed.
bool WriteAll(const std::string& path, const ByteRange* pieces, size_t pieceCount) {
    HANDLE h =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < pieceCount; ++i) {
        const char* bytes = static_cast<const char*>(pieces[i].data);
        const size_t count = pieces[i].size;
        size_t done = 0;
        while (done < count) {
            // WriteFile takes a 32-bit count, so large pieces go out in steps of at most 1 GiB:
            // 2.5 GiB takes at least three calls.
            DWORD chunk = DWORD(std::min<size_t>(count - done, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(h, bytes + done, chunk, &wrote, nullptr) || wrote == 0) {
                ok = false;
                break;
            }
            done += wrote;
        }
    }
    if (!CloseHandle(h)) ok = false;
    return ok;
}

#else

unsigned ProcessId() {
    return unsigned(getpid());
}

bool Rename(const std::string& from, const std::string& to, bool replace) {
    if (replace) return rename(from.c_str(), to.c_str()) == 0;
    // link() fails when the target exists, so an existing file is never replaced.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    // The complete file already stands under its final name here, so a failing unlink leaves only
    // a spare name and does not change the result.
    unlink(from.c_str());
    return true;
}

void RemoveFile(const std::string& path) {
    unlink(path.c_str());
}

bool WriteAll(const std::string& path, const ByteRange* pieces, size_t pieceCount) {
    // O_EXCL refuses a name that exists, even as a dangling link. O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < pieceCount; ++i) {
        const char* bytes = static_cast<const char*>(pieces[i].data);
        const size_t count = pieces[i].size;
        size_t done = 0;
        while (done < count) {
            // write may accept fewer bytes than asked, so the loop goes on from `done`; an
            // interrupted call wrote nothing and is simply repeated.
            ssize_t wrote = write(fd, bytes + done, count - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                ok = false;
                break;
            }
            done += size_t(wrote);
        }
    }
    // Some file systems report a delayed write error only at close, so a failure here must count
    // or an incomplete file would be renamed into place.
    if (close(fd) != 0) ok = false;
    return ok;
}

#endif

// A process that exists but may not be queried counts as alive, so another user's running writer
// keeps its files. On POSIX, signal 0 performs only the check and sends nothing.
bool ProcessAlive(unsigned pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, hence the look at
    // its exit code.
    const bool alive = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
#else
    return kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

// Temporary files of writers that were killed before they could rename them ("~fl<pid>.<n>.tmp" of a
// process that is gone) are removed, once per folder and process, before the first write into it.
void RemoveStaleTemporaries(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The folder is marked before the sweep and the lock is released, so a second thread goes
        // on without waiting. The key is the path as spelled: "out" and "./out" are swept
        // separately.
        if (!cleaned.insert(folder).second) return;
    }
    for (const FolderEntry& e : ListFolder(folder)) {
        const std::string& n = e.name;
        // The length test must come first: for a name under four characters, n.size() - 4 would
        // wrap around and compare would throw.
        if (n.size() < 9 || n.compare(0, 3, "~fl") != 0 || n.compare(n.size() - 4, 4, ".tmp") != 0) continue;
        const size_t dot = n.find('.', 3);
        // Accepts only digits between the prefix and the first dot. "~fl812.3.tmp" has its dot at
        // 6 and yields 812; "~flab.3.tmp" is left alone.
        if (dot == std::string::npos || dot == 3 || n.find_first_not_of("0123456789", 3) != dot) continue;
        const unsigned long pid = std::strtoul(n.substr(3, dot - 3).c_str(), nullptr, 10);
        // Files with this process's own number may be in use by another thread. RemoveTree is used
        // because MakeStagingFolder gives folders the same kind of name.
        if (pid != ProcessId() && !ProcessAlive(unsigned(pid))) RemoveTree(JoinPath(folder, n));
    }
}

// A short name of its own beside the target, whatever the target's length.
std::string TemporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = ParentFolder(path);
    return JoinPath(folder.empty() ? "." : folder,
                    "~fl" + std::to_string(ProcessId()) + "." + std::to_string(counter++) + ".tmp");
}

// Writes the bytes to a new temporary file beside the target; its name. A name that is taken (left by an
// earlier process of the same number) is passed over for the next.
bool WriteTemporary(const std::string& path, const ByteRange* pieces, size_t pieceCount, std::string& temp) {
    const std::string folder = ParentFolder(path);
    RemoveStaleTemporaries(folder.empty() ? "." : folder);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = TemporaryName(path);
        if (WriteAll(temp, pieces, pieceCount)) return true;
        if (!FileExists(temp)) return false; // not a name taken: the folder cannot be written
    }
    return false;
}

} // namespace

bool WriteNewFile(const std::string& path, const void* bytes, size_t count) {
    // Only spares a useless write; the rename without replacement below decides when two writers
    // race. The target's folder must already exist, as it is not created here.
    if (FileExists(path)) return false;
    std::string temp;
    const ByteRange whole{bytes, count};
    if (!WriteTemporary(path, &whole, 1, temp)) {
        RemoveFile(temp);
        throw CFileException("cannot write file", path);
    }
    if (!Rename(temp, path, false)) {
        RemoveFile(temp);
        if (FileExists(path)) return false; // written meanwhile by someone else: keep theirs
        throw CFileException("cannot create file", path);
    }
    return true;
}

bool TryWriteFileReplacing(const std::string& path, const ByteRange* pieces, size_t pieceCount) {
    const std::string folder = ParentFolder(path);
    // The folder comes first because the temporary file is created inside it. No temporary name
    // exists yet, so a failure here has nothing to remove.
    if (!folder.empty() && !CreateFolderTree(folder)) return false;
    std::string temp;
    if (!WriteTemporary(path, pieces, pieceCount, temp) || !Rename(temp, path, true)) {
        RemoveFile(temp);
        return false;
    }
    return true;
}

bool TryWriteFileReplacing(const std::string& path, const void* bytes, size_t count) {
    const ByteRange whole{bytes, count};
    return TryWriteFileReplacing(path, &whole, 1);
}

bool MoveReplacing(const std::string& from, const std::string& to) {
    return Rename(from, to, true);
}

// The caller owns the returned folder and has to remove it. If the process dies first, the sweep
// of a later process finds it by its name.
std::string MakeStagingFolder(const std::string& path) {
    const std::string folder = ParentFolder(path);
    RemoveStaleTemporaries(folder.empty() ? "." : folder);
    // The system is called directly because CreateFolder also succeeds for an existing folder,
    // while this one must be new. A taken name leads to another attempt; any other failure ends
    // the loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string staging = TemporaryName(path); // "~fl<pid>.<n>.tmp", a folder here
#ifdef _WIN32
        if (CreateDirectoryA(staging.c_str(), nullptr)) return staging;
#else
        if (mkdir(staging.c_str(), 0777) == 0) return staging;
#endif
        if (!FileExists(staging)) return std::string();
    }
    return std::string();
}

void WriteFileReplacing(const std::string& path, const void* bytes, size_t count) {
    if (!TryWriteFileReplacing(path, bytes, count)) throw CFileException("cannot write file", path);
}

void WriteFileReplacing(const std::string& path, const ByteRange* pieces, size_t pieceCount) {
    if (!TryWriteFileReplacing(path, pieces, pieceCount)) throw CFileException("cannot write file", path);
}

// Contents go before their folder, since only an empty folder can be removed. ListFolder returns a
// finished list, so deleting does not disturb the enumeration. Errors are not reported: an entry
// that cannot be removed stays, and so do the folders above it.
void RemoveTree(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        for (const FolderEntry& e : ListFolder(path))
            RemoveTree(JoinPath(path, e.name));
        RemoveDirectoryA(path.c_str());
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryA(path.c_str()); // a junction: removed, not followed
    } else {
        DeleteFileA(path.c_str());
    }
#else
    struct stat st;
    // lstat looks at the link itself; with stat, a link to a folder would be entered and the
    // target's contents deleted.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        for (const FolderEntry& e : ListFolder(path))
            RemoveTree(JoinPath(path, e.name));
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
#endif
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    char base[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof base, base);
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small; both
    // cases fall back to the current folder.
    std::string root = (n == 0 || n > MAX_PATH) ? CurrentFolder() : std::string(base, n);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path =
            JoinPath(root, prefix + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
        if (CreateDirectoryA(path.c_str(), nullptr)) {
            m_path = path;
            return;
        }
    }
    throw CFileException("cannot create temporary folder", root);
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = JoinPath(tmp && *tmp ? tmp : "/tmp", prefix + "XXXXXX");
    // mkdtemp replaces the six X characters in place, so `pattern` holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw CFileException("cannot create temporary folder", pattern);
    m_path = pattern;
    (void)counter;
#endif
}

TemporaryFolder::~TemporaryFolder() {
    RemoveTree(m_path);
}

} // namespace fw
