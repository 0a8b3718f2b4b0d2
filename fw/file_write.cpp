#include "fw/file_write.h"

#include "fw/exceptions.h"
#include "fw/file_system.h"
#include "fw/wide_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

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

// How a write ended: done, a name in use (the file is left as it is), or a failure with the system's reason.
enum class WriteEnd { Done, NameTaken, Failed };

#ifdef _WIN32

unsigned ProcessId() {
    return unsigned(GetCurrentProcessId());
}

std::string SystemText(DWORD code) {
    return SystemErrorText(int(code));
}

bool Rename(const std::string& from, const std::string& to, bool replace) {
    return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

void RemoveFile(const std::string& path) {
    DeleteFileW(Widen(path).c_str());
}

bool WritePieces(HANDLE h, const ByteRange* pieces, size_t pieceCount, std::string& reason) {
    for (size_t i = 0; i < pieceCount; ++i) {
        const char* bytes = static_cast<const char*>(pieces[i].data);
        const size_t count = pieces[i].size;
        size_t done = 0;
        while (done < count) {
            DWORD chunk = DWORD(std::min<size_t>(count - done, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(h, bytes + done, chunk, &wrote, nullptr) || wrote == 0) {
                reason = SystemText(GetLastError());
                return false;
            }
            done += wrote;
        }
    }
    return true;
}

// A new file of the name; a failed write removes what it made.
WriteEnd WriteAll(const std::string& path, const ByteRange* pieces, size_t pieceCount, std::string& reason) {
    HANDLE h =
        CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return WriteEnd::NameTaken;
        reason = SystemText(code);
        return WriteEnd::Failed;
    }
    bool ok = WritePieces(h, pieces, pieceCount, reason);
    if (!CloseHandle(h) && ok) {
        reason = SystemText(GetLastError());
        ok = false;
    }
    if (ok) return WriteEnd::Done;
    DeleteFileW(Widen(path).c_str());
    return WriteEnd::Failed;
}

#else

unsigned ProcessId() {
    return unsigned(getpid());
}

// The replaced files that ReplacedFilesReleasedLater closes on threads of its own.
class Releaser {
  public:
    static Releaser& Get() {
        static Releaser* const releaser = new Releaser; // never destroyed: no thread outlives it
        return *releaser;
    }
    bool Active() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_users > 0;
    }
    // Closes the file on the threads, or at once when there are none or the queue is long. The threads
    // start with the first file of a run (a run into a fresh folder replaces none).
    void Release(int fd) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_users > 0 && m_waiting.size() < kMaxWaiting) {
                try {
                    for (int k = int(m_threads.size()); k < kThreads; ++k)
                        m_threads.emplace_back([this] { Serve(); });
                } catch (const std::system_error&) { // no thread: Stop closes what waits
                }
                m_waiting.push_back(fd);
                m_changed.notify_all();
                return;
            }
        }
        close(fd);
    }
    void Start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_users;
    }
    void Stop() {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (--m_users > 0) return;
            ending = std::move(m_threads);
            m_threads.clear();
        }
        m_changed.notify_all();
        for (std::thread& t : ending)
            t.join(); // they close what waits before they end
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_users > 0) return; // a new run uses what waits
        for (const int fd : m_waiting)
            close(fd);
        m_waiting.clear();
    }

  private:
    // Each waiting file is one open descriptor: the bound keeps a run well below the process's limit.
    static constexpr size_t kMaxWaiting = 64;
    // The device takes several discards at once: one thread closing files kept a run of 8 threads waiting.
    static constexpr int kThreads = 4;
    void Serve() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_waiting.empty()) {
                const int fd = m_waiting.front();
                m_waiting.pop_front();
                lock.unlock();
                close(fd);
                lock.lock();
            } else if (m_users == 0) {
                return;
            } else {
                m_changed.wait(lock);
            }
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<int> m_waiting;
    std::vector<std::thread> m_threads;
    int m_users = 0;
};

bool Rename(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        // The file replaced, held open so that the rename does not free it (a link is replaced itself).
        Releaser& releaser = Releaser::Get();
        const int old = releaser.Active() ? open(to.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) : -1;
        const bool renamed = rename(from.c_str(), to.c_str()) == 0;
        if (old >= 0) {
            if (renamed)
                releaser.Release(old);
            else
                close(old);
        }
        return renamed;
    }
    // link() fails when the target exists, so an existing file is never replaced.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

void RemoveFile(const std::string& path) {
    unlink(path.c_str());
}

bool WritePieces(int fd, const ByteRange* pieces, size_t pieceCount, std::string& reason) {
    for (size_t i = 0; i < pieceCount; ++i) {
        const char* bytes = static_cast<const char*>(pieces[i].data);
        const size_t count = pieces[i].size;
        size_t done = 0;
        while (done < count) {
            ssize_t wrote = write(fd, bytes + done, count - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                reason = wrote < 0 ? std::strerror(errno) : "nothing written";
                return false;
            }
            done += size_t(wrote);
        }
    }
    return true;
}

// A new file of the name; a failed write removes what it made.
WriteEnd WriteAll(const std::string& path, const ByteRange* pieces, size_t pieceCount, std::string& reason) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return WriteEnd::NameTaken;
        reason = std::strerror(errno);
        return WriteEnd::Failed;
    }
    bool ok = WritePieces(fd, pieces, pieceCount, reason);
    if (close(fd) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (ok) return WriteEnd::Done;
    unlink(path.c_str());
    return WriteEnd::Failed;
}

// A device, pipe or socket written to in place. A pipe without a reader is an error, not a wait.
bool WriteStream(const std::string& path, const ByteRange* pieces, size_t pieceCount, std::string& reason) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = errno == ENXIO ? "a pipe that nobody reads" : std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (!ok) reason = "not a device or pipe"; // swapped for a file meanwhile: left as it is
    const int flags = fcntl(fd, F_GETFL);
    if (ok && flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (ok) ok = WritePieces(fd, pieces, pieceCount, reason);
    if (close(fd) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    return ok;
}

// The file a chain of symbolic links leads to (the path itself when it is none); it may not exist yet.
bool FollowLinks(std::string& path, std::string& reason) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4096) + 2); // /proc links tell no size
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) {
            reason = n < 0 ? std::strerror(errno) : "a link that changes";
            return false;
        }
        const std::string to(target.data(), size_t(n));
        const std::string folder = ParentFolder(path);
        path = to.empty() || to[0] == '/' || folder.empty() ? to : JoinPath(folder, to);
    }
    reason = std::strerror(ELOOP);
    return false;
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
// earlier process of the same number) is passed over for the next; a failed write leaves no file.
bool WriteTemporary(const std::string& path, const ByteRange* pieces, size_t pieceCount, std::string& temp,
                    std::string& reason) {
    const std::string folder = ParentFolder(path);
    RemoveStaleTemporaries(folder.empty() ? "." : folder);
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = TemporaryName(path);
        switch (WriteAll(temp, pieces, pieceCount, reason)) {
        case WriteEnd::Done:
            return true;
        case WriteEnd::Failed:
            temp.clear();
            return false;
        case WriteEnd::NameTaken:
            break;
        }
    }
    temp.clear();
    reason = "no free name for a temporary file";
    return false;
}

#ifdef _WIN32
std::string LastRenameError() {
    return SystemText(GetLastError());
}
#else
std::string LastRenameError() {
    return std::strerror(errno);
}
#endif

// Where a write of the path goes: a link is followed to the file it leads to, which is replaced; a device,
// pipe or socket (itself or at the link's end) is `stream`; a folder is refused.
bool WriteTarget(const std::string& path, std::string& target, bool& stream, std::string& reason) {
    target = path;
    stream = false;
    FileStatus status;
    if (GetFileStatus(path, status)) {
        if (status.isFolder) {
            reason = "is a folder";
            return false;
        }
        if (!status.isFile) {
            stream = true;
            return true;
        }
    }
#ifdef _WIN32
    (void)reason;
    return true;
#else
    return FollowLinks(target, reason);
#endif
}

bool ReplaceFile(const std::string& target, const ByteRange* pieces, size_t pieceCount, std::string& reason) {
    const std::string folder = ParentFolder(target);
    if (!folder.empty() && !CreateFolderTree(folder)) {
        reason = "cannot create the folder";
        return false;
    }
    std::string temp;
    if (!WriteTemporary(target, pieces, pieceCount, temp, reason)) return false;
    if (!Rename(temp, target, true)) {
        reason = LastRenameError();
        RemoveFile(temp);
        return false;
    }
    return true;
}

} // namespace

bool WriteNewFile(const std::string& path, const void* bytes, size_t count) {
    FileStatus status;
    if (GetFileStatus(path, status)) {
        if (status.isFile) return false;
        throw CFileException("cannot write file", path, "not a regular file");
    }
    std::string temp, reason;
    const ByteRange whole{bytes, count};
    if (!WriteTemporary(path, &whole, 1, temp, reason)) throw CFileException("cannot write file", path, reason);
    if (!Rename(temp, path, false)) {
        reason = LastRenameError();
        RemoveFile(temp);
        if (GetFileStatus(path, status) && status.isFile) return false; // written meanwhile: keep theirs
        throw CFileException("cannot create file", path, reason);
    }
    return true;
}

bool TryWriteFileReplacing(const std::string& path, const ByteRange* pieces, size_t pieceCount,
                           std::string& reason) {
    std::string target;
    bool stream = false;
    if (!WriteTarget(path, target, stream, reason)) return false;
    if (stream) {
        reason = "not a regular file";
        return false;
    }
    return ReplaceFile(target, pieces, pieceCount, reason);
}

bool TryWriteFileOrStream(const std::string& path, const ByteRange* pieces, size_t pieceCount,
                          std::string& reason) {
    std::string target;
    bool stream = false;
    if (!WriteTarget(path, target, stream, reason)) return false;
#ifdef _WIN32
    if (stream) {
        reason = "not a regular file";
        return false;
    }
#else
    if (stream) return WriteStream(path, pieces, pieceCount, reason);
#endif
    return ReplaceFile(target, pieces, pieceCount, reason);
}

bool TryWriteFileReplacing(const std::string& path, const ByteRange* pieces, size_t pieceCount) {
    std::string reason;
    return TryWriteFileReplacing(path, pieces, pieceCount, reason);
}

bool TryWriteFileReplacing(const std::string& path, const void* bytes, size_t count) {
    const ByteRange whole{bytes, count};
    return TryWriteFileReplacing(path, &whole, 1);
}

bool MoveReplacing(const std::string& from, const std::string& to) {
    return Rename(from, to, true);
}

#ifdef _WIN32
ReplacedFilesReleasedLater::ReplacedFilesReleasedLater() = default;
ReplacedFilesReleasedLater::~ReplacedFilesReleasedLater() = default;
#else
ReplacedFilesReleasedLater::ReplacedFilesReleasedLater() {
    Releaser::Get().Start();
}
ReplacedFilesReleasedLater::~ReplacedFilesReleasedLater() {
    Releaser::Get().Stop();
}
#endif

std::string MakeStagingFolder(const std::string& path) {
    const std::string folder = ParentFolder(path);
    RemoveStaleTemporaries(folder.empty() ? "." : folder);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string staging = TemporaryName(path); // "~fl<pid>.<n>.tmp", a folder here
#ifdef _WIN32
        if (CreateDirectoryW(Widen(staging).c_str(), nullptr)) return staging;
#else
        if (mkdir(staging.c_str(), 0777) == 0) return staging;
#endif
        if (!FileExists(staging)) return std::string();
    }
    return std::string();
}

void WriteFileReplacing(const std::string& path, const void* bytes, size_t count) {
    const ByteRange whole{bytes, count};
    WriteFileReplacing(path, &whole, 1);
}

void WriteFileReplacing(const std::string& path, const ByteRange* pieces, size_t pieceCount) {
    std::string reason;
    if (!TryWriteFileReplacing(path, pieces, pieceCount, reason))
        throw CFileException("cannot write file", path, reason);
}

void RemoveTree(const std::string& path) {
#ifdef _WIN32
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        for (const FolderEntry& e : ListFolder(path))
            RemoveTree(JoinPath(path, e.name));
        RemoveDirectoryW(wide.c_str());
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(wide.c_str()); // a junction: removed, not followed
    } else {
        DeleteFileW(wide.c_str());
    }
#else
    struct stat st;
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
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    std::string root = (n == 0 || n > MAX_PATH) ? CurrentFolder() : Narrow(std::wstring_view(base, n));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string path =
            JoinPath(root, prefix + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
        if (CreateDirectoryW(Widen(path).c_str(), nullptr)) {
            m_path = path;
            return;
        }
    }
    throw CFileException("cannot create temporary folder", root);
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = JoinPath(tmp && *tmp ? tmp : "/tmp", prefix + "XXXXXX");
    if (!mkdtemp(pattern.data())) throw CFileException("cannot create temporary folder", pattern);
    m_path = pattern;
    (void)counter;
#endif
}

TemporaryFolder::~TemporaryFolder() {
    RemoveTree(m_path);
}

} // namespace fw
