/*
 * Reads files whole or by their first bytes, from disk or from a map in memory, and reports each
 * outcome as a ReadError. On disk, a ReadHandle opens and checks the file and takes a stamp of its
 * state; ReadOnce then reads and compares the stamp again, and ReadIfStartMatches repeats that
 * once if the file changed. Read is the same path with an empty start to match. The memory source
 * answers the same calls from a map guarded by a mutex, with folders implied by the keys of the
 * files below them.
 */
#include "fw/file_source.h"

#include "fw/wide_text.h"
#include "fw/work_counter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fw {

std::string DescribeReadError(const ReadError& error) {
    switch (error.status) {
    case ReadStatus::Ok:
        return "read";
    case ReadStatus::Missing:
        return "no such file";
    case ReadStatus::NotAFile:
        return "not a regular file";
    case ReadStatus::Held:
        return "held by another program";
    case ReadStatus::TooLarge:
        return "too large";
    case ReadStatus::CannotRead:
        break;
    }
    // Only CannotRead gets here; the other statuses have a fixed text and ignore the reason.
    return error.reason.empty() ? "cannot be read" : error.reason;
}

namespace {

ReadError Failure(ReadStatus status, std::string reason = std::string()) {
    return ReadError{status, std::move(reason)};
}

#ifdef _WIN32

std::string SystemText(DWORD code) {
    return SystemErrorText(int(code));
}

// Opened for reading, shared with other readers; writers are refused while it is open.
class ReadHandle {
  public:
    ~ReadHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    ReadError Open(const std::string& path, uint64_t& size) {
        // Checked before it is opened: opening a device may wait or act on it.
        const std::wstring wide = Widen(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
            return Failure(ReadStatus::NotAFile);
        m_handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
                return Failure(ReadStatus::Missing);
            if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
                return Failure(ReadStatus::Held);
            // CreateFileW refuses a folder with a general access error, so the path is looked up
            // before the system's text is reported.
            FileStatus status;
            if (GetFileStatus(path, status) && status.isFolder) return Failure(ReadStatus::NotAFile);
            return Failure(ReadStatus::CannotRead, SystemText(code));
        }
        // The attributes were read before the open, so the handle itself is tested too; pipes and
        // character devices end here.
        if (GetFileType(m_handle) != FILE_TYPE_DISK) return Failure(ReadStatus::NotAFile);
        LARGE_INTEGER length{};
        if (!GetFileSizeEx(m_handle, &length))
            return Failure(ReadStatus::CannotRead, SystemText(GetLastError()));
        size = uint64_t(length.QuadPart);
        // Taken before the first byte is read, so that any later write shows up against it.
        m_stamp = Stamp();
        return ReadError{};
    }
    // The size and time of the last write, to tell a file rewritten while it was read.
    uint64_t Stamp() const {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(m_handle, &info)) return 0;
        // Multiplying by an odd constant keeps different sizes different modulo 2^64 before the
        // write time is mixed in.
        return ((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow) * 0x9E3779B97F4A7C15ULL ^
               ((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    }
    bool Unchanged() const { return Stamp() == m_stamp; }
    size_t Read(void* into, size_t count) {
        size_t total = 0;
        while (total < count) {
            // ReadFile counts in 32 bits, so a large request is split into pieces of at most 1
            // GiB. A total below count means the file ended or a read failed; the caller has to
            // compare.
            DWORD chunk = DWORD(std::min<size_t>(count - total, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(m_handle, static_cast<char*>(into) + total, chunk, &got, nullptr) || got == 0)
                break;
            total += got;
        }
        return total;
    }

  private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    uint64_t m_stamp = 0;
};

#else

// Checked to be a regular file before it is opened (opening a device may act on it), then opened for
// reading without blocking (a pipe put there meanwhile never stalls the open) and checked again, under a
// shared advisory lock: a writer that holds the file exclusively is reported as holding it; other readers
// are never kept out.
class ReadHandle {
  public:
    ~ReadHandle() {
        if (m_fd >= 0) close(m_fd);
    }
    ReadError Open(const std::string& path, uint64_t& size) {
        struct stat before;
        if (!path.empty() && stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
            return Failure(ReadStatus::NotAFile);
        m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            const int code = errno;
            // An empty path counts as missing; the check before the open skips it for the same
            // reason.
            if (code == ENOENT || code == ENOTDIR || path.empty()) return Failure(ReadStatus::Missing);
            if (code == EISDIR) return Failure(ReadStatus::NotAFile);
            return Failure(ReadStatus::CannotRead, std::strerror(code));
        }
        struct stat st;
        if (fstat(m_fd, &st) != 0) return Failure(ReadStatus::CannotRead, std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return Failure(ReadStatus::NotAFile);
        // Only a lock held elsewhere stops the read. Where flock fails for another reason, such as
        // a file system without locks, reading goes on without one. Closing the descriptor
        // releases the lock.
        if (flock(m_fd, LOCK_SH | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return Failure(ReadStatus::Held);
        }
        size = uint64_t(st.st_size);
        m_stamp = st;
        return ReadError{};
    }
    // The size and the times of the last change to the data and to the status, as at the open: a file
    // rewritten in place while it was read differs.
    bool Unchanged() const {
        struct stat now;
        return fstat(m_fd, &now) == 0 && now.st_size == m_stamp.st_size &&
               now.st_mtim.tv_sec == m_stamp.st_mtim.tv_sec && now.st_mtim.tv_nsec == m_stamp.st_mtim.tv_nsec &&
               now.st_ctim.tv_sec == m_stamp.st_ctim.tv_sec && now.st_ctim.tv_nsec == m_stamp.st_ctim.tv_nsec;
    }
    size_t Read(void* into, size_t count) {
        size_t total = 0;
        while (total < count) {
            ssize_t got = read(m_fd, static_cast<char*>(into) + total, count - total);
            // A signal may interrupt read before any byte arrives; that is neither the end of the
            // file nor an error, so the call is repeated.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            total += size_t(got);
        }
        return total;
    }

  private:
    int m_fd = -1;
    struct stat m_stamp {};
};

#endif

} // namespace

ReadError DiskFileSource::Read(const std::string& path, ByteBuffer& out, uint64_t maxBytes) {
    bool matched = false; // every file starts with no bytes
    return ReadIfStartMatches(path, nullptr, 0, out, matched, maxBytes);
}

// A file shorter than count is no error: the status is Ok and got holds the smaller number, so
// callers must check got before using the bytes.
ReadError DiskFileSource::ReadStart(const std::string& path, void* into, size_t count, size_t& got) {
    got = 0;
    ReadHandle file;
    uint64_t size = 0;
    ReadError error = file.Open(path, size);
    if (error.status != ReadStatus::Ok) return error;
    got = file.Read(into, size_t(std::min<uint64_t>(count, size)));
    CountWork(Work::BytesRead, got);
    return ReadError{};
}

// The general version, built from ReadStart and Read, for sources that have no single-open way of
// doing this. A start that differs is not an error: the status stays Ok, matched is false and the
// second read is never made.
ReadError FileSource::ReadIfStartMatches(const std::string& path, const void* start, size_t length,
                                         ByteBuffer& out, bool& matched, uint64_t maxBytes) {
    matched = false;
    std::vector<uint8_t> first(length);
    size_t got = 0;
    ReadError error = ReadStart(path, first.data(), length, got);
    if (error.status != ReadStatus::Ok) return error;
    // The length is tested first, because the bytes of first beyond got are only the zeros it was
    // created with.
    if (got < length || (length > 0 && std::memcmp(first.data(), start, length) != 0)) return error;
    error = Read(path, out, maxBytes);
    // The file may have changed between the two reads.
    matched = error.status == ReadStatus::Ok && out.size() >= length &&
              (length == 0 || std::memcmp(out.data(), start, length) == 0);
    if (!matched) out = ByteBuffer();
    return error;
}

ReadError DiskFileSource::ReadIfStartMatches(const std::string& path, const void* start, size_t length,
                                             ByteBuffer& out, bool& matched, uint64_t maxBytes) {
    // A file rewritten in place while it is read gives bytes of both versions: its stamps are compared
    // before and after, and it is read once more when they differ.
    bool changed = false;
    // Each attempt opens the file anew and so takes a fresh stamp. Any result without a change is
    // final, errors included; a change in both attempts is reported as CannotRead.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ReadError error = ReadOnce(path, start, length, out, matched, maxBytes, changed);
        if (!changed) return error;
    }
    out = ByteBuffer();
    matched = false;
    return Failure(ReadStatus::CannotRead, "it changed while it was read");
}

// One open, read and check. When changed comes back true the status is Ok although out is empty,
// so the caller must look at changed before the status. Bytes are left in out only together with
// matched being true.
ReadError DiskFileSource::ReadOnce(const std::string& path, const void* start, size_t length, ByteBuffer& out,
                                   bool& matched, uint64_t maxBytes, bool& changed) {
    matched = false;
    changed = false;
    ReadHandle file;
    uint64_t size = 0;
    ReadError error = file.Open(path, size);
    if (error.status != ReadStatus::Ok) return error;
    // A file shorter than the wanted start cannot match, which is an ordinary result and not a
    // failure.
    if (size < length) return ReadError{};
    // A small file is read whole at once and its start tested after; a larger one only once its start
    // matches.
    constexpr uint64_t kReadWhole = uint64_t(1) << 20;
    size_t done = 0;
    // A file over maxBytes also takes this branch, whatever its size, so that one with a different
    // start is reported as not matching and only a matching one as too large. For example, a 5 MiB
    // file with a 4-byte start costs 4 bytes if it differs; if it matches, the remaining 5242876
    // follow.
    if (size > kReadWhole || size > maxBytes) {
        std::vector<uint8_t> first(length);
        done = file.Read(first.data(), length);
        CountWork(Work::BytesRead, done);
        if (done < length || (length > 0 && std::memcmp(first.data(), start, length) != 0))
            return ReadError{};
        // The second limit keeps the conversion to size_t below from cutting the size short where
        // size_t has 32 bits.
        if (size > maxBytes || size >= uint64_t(SIZE_MAX / 2)) return Failure(ReadStatus::TooLarge);
        try {
            out = ByteBuffer(size_t(size));
        } catch (const std::bad_alloc&) {
            return Failure(ReadStatus::CannotRead, "out of memory");
        }
        // The handle already stands behind the start, so those bytes are copied over instead of
        // being read again.
        if (length) std::memcpy(out.data(), first.data(), length);
    } else {
        try {
            out = ByteBuffer(size_t(size));
        } catch (const std::bad_alloc&) {
            return Failure(ReadStatus::CannotRead, "out of memory");
        }
    }
    // done is 0 for a file read whole at once and equals length for one whose start was tested
    // first.
    const size_t rest = size_t(size) - done;
    if (file.Read(out.data() + done, rest) != rest) {
        out = ByteBuffer();
        // Fewer bytes than the size seen at the open: if the stamp differs too, the caller may try
        // again, otherwise the short read is a real failure.
        changed = !file.Unchanged(); // cut short by a rewrite
        return changed ? ReadError{} : Failure(ReadStatus::CannotRead, "the file ended before its size");
    }
    CountWork(Work::BytesRead, rest);
    // A rewrite of the same length still fills the buffer, so a complete read has to pass the
    // stamp test as well.
    if (!file.Unchanged()) {
        changed = true;
        out = ByteBuffer();
        return ReadError{};
    }
    // This is the first test of the start for a small file; for a larger one it repeats a
    // comparison that already succeeded.
    if (length > 0 && std::memcmp(out.data(), start, length) != 0) {
        out = ByteBuffer();
        return ReadError{};
    }
    matched = true;
    return ReadError{};
}

bool IsRegularFile(const std::string& path) {
    FileStatus status;
    return GetFileStatus(path, status) && status.isFile;
}

std::vector<FolderEntry> DiskFileSource::List(const std::string& folder) {
    return ListFolder(folder);
}

bool DiskFileSource::Status(const std::string& path, FileStatus& status) {
    return GetFileStatus(path, status);
}

std::string FileSource::Resolve(const std::string& path) {
    return NormalPath(path);
}

std::string DiskFileSource::Resolve(const std::string& path) {
    return ResolvedPath(path);
}

FileSource& DiskFiles() {
    // Created on the first call and shared from then on; the language makes that first
    // initialisation safe between threads.
    static DiskFileSource files;
    return files;
}

// Brings a path to the one form used as map key, so that Add, Read, List and Status agree on it.
// Both kinds of separator become one and trailing ones are dropped, but a path that is just a
// separator keeps it. Letter case and doubled separators inside the path are left alone.
std::string MemoryFileSource::Key(const std::string& path) {
    std::string key = path;
    for (char& c : key)
        if (IsPathSeparator(c)) c = kPathSeparator;
    while (key.size() > 1 && key.back() == kPathSeparator)
        key.pop_back();
    return key;
}

void MemoryFileSource::Add(const std::string& path, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding a path again replaces its earlier bytes.
    m_files[Key(path)] = std::move(bytes);
}

void MemoryFileSource::Add(const std::string& path, const void* bytes, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    Add(path, std::vector<uint8_t>(p, p + size));
}

// Counts the whole-file reads that delivered bytes or an empty file; ReadStart, missing files and
// files over the limit do not add to it.
size_t MemoryFileSource::reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reads;
}

ReadError MemoryFileSource::Read(const std::string& path, ByteBuffer& out, uint64_t maxBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string key = Key(path);
    auto found = m_files.find(key);
    if (found == m_files.end()) {
        // Folders are not stored, so one exists only if some key begins with its name and a
        // separator. The first key not below that prefix decides it: with only "a/b" stored,
        // reading "a" gives NotAFile and reading "c" gives Missing.
        auto below = m_files.lower_bound(key + kPathSeparator);
        const bool folder =
            below != m_files.end() && below->first.compare(0, key.size() + 1, key + kPathSeparator) == 0;
        return Failure(folder ? ReadStatus::NotAFile : ReadStatus::Missing);
    }
    if (found->second.size() > maxBytes) return Failure(ReadStatus::TooLarge);
    ++m_reads;
    out = ByteBuffer(found->second.size());
    // An empty file leaves an empty buffer, and memcpy is not called with pointers that may be
    // null.
    if (!found->second.empty()) std::memcpy(out.data(), found->second.data(), found->second.size());
    CountWork(Work::BytesRead, found->second.size());
    return ReadError{};
}

ReadError MemoryFileSource::ReadStart(const std::string& path, void* into, size_t count, size_t& got) {
    got = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_files.find(Key(path));
    if (found == m_files.end()) return Failure(ReadStatus::Missing);
    got = std::min(count, found->second.size());
    if (got) std::memcpy(into, found->second.data(), got);
    CountWork(Work::BytesRead, got);
    return ReadError{};
}

std::vector<FolderEntry> MemoryFileSource::List(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string prefix = Key(folder);
    // The key of a root already ends in a separator; a second one would match no file.
    if (prefix.empty() || prefix.back() != kPathSeparator) prefix += kPathSeparator;
    std::vector<FolderEntry> entries;
    for (auto it = m_files.lower_bound(prefix); it != m_files.end(); ++it) {
        // The map is sorted, so keys with this prefix stand together and the first one without it
        // ends the search.
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        const std::string rest = it->first.substr(prefix.size());
        const size_t at = rest.find(kPathSeparator);
        const std::string name = at == std::string::npos ? rest : rest.substr(0, at);
        if (name.empty()) continue;
        // Files of one subfolder follow each other, so comparing with the last entry is enough:
        // "a/s/1" and "a/s/2" list "s" once under "a".
        if (!entries.empty() && entries.back().name == name) continue;
        // A separator in the rest of the key means the name is a folder on the way to a file, not
        // a file itself.
        entries.push_back({name, at != std::string::npos, false});
    }
    SortAsListed(entries);
    return entries;
}

bool MemoryFileSource::Status(const std::string& path, FileStatus& status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string key = Key(path);
    auto found = m_files.find(key);
    // Reset before the outcome is known, so a false return leaves default values and nothing from
    // an earlier call.
    status = FileStatus();
    if (found != m_files.end()) {
        status.size = found->second.size();
        return true;
    }
    const std::string prefix = key + kPathSeparator;
    auto below = m_files.lower_bound(prefix);
    if (below != m_files.end() && below->first.compare(0, prefix.size(), prefix) == 0) {
        status.isFolder = true;
        return true;
    }
    return false;
}

} // namespace fw
