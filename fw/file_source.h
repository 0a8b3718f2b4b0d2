// Where a load reads its files: a small interface (read a whole file, list a folder, status) with two
// implementations, the file system and bytes in memory.
#pragma once

#include "fw/file_system.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fw {

// The bytes of a whole file followed by one NUL byte that is not part of it. Not zero-filled: a read
// fills every byte or fails.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit ByteBuffer(size_t size) : m_bytes(new uint8_t[size + 1]), m_size(size) { m_bytes[size] = 0; }
    size_t size() const { return m_size; }
    const uint8_t* data() const { return m_bytes.get(); }
    uint8_t* data() { return m_bytes.get(); }
    bool empty() const { return !m_bytes; }

  private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;
};

enum class ReadStatus {
    Ok,
    Missing,    // nothing at the path
    NotAFile,   // a folder, pipe, device or other non-regular file
    Held,       // a writer holds the file and refuses readers
    CannotRead, // any other failure; the reason says which
    TooLarge,   // larger than the reader's limit
};

struct ReadError {
    ReadStatus status = ReadStatus::Ok;
    std::string reason; // the system's text ("permission denied"), empty when there is none
};

// "no such file", "is a folder or device", "held by another program", the system's reason, ...
std::string DescribeReadError(const ReadError& error);

class FileSource {
  public:
    virtual ~FileSource() = default;
    // Reads the whole file into `out`; files above maxBytes are refused (TooLarge) without being read.
    virtual ReadError Read(const std::string& path, ByteBuffer& out, uint64_t maxBytes = UINT64_MAX) = 0;
    // The folder's entries in listing order (see ListFolder); empty when it is no folder.
    virtual std::vector<FolderEntry> List(const std::string& folder) = 0;
    virtual bool Status(const std::string& path, FileStatus& status) = 0;
    // The path as the source names it: absolute, without "." or ".."; on the file system with every link
    // followed (ResolvedPath), elsewhere by the text (NormalPath).
    virtual std::string Resolve(const std::string& path);
    bool IsFolder(const std::string& path) {
        FileStatus s;
        return Status(path, s) && s.isFolder;
    }
    // Reads the first `count` bytes (fewer near the end); for telling a file's kind without reading it all.
    virtual ReadError ReadStart(const std::string& path, void* into, size_t count, size_t& got) = 0;
    // Reads the whole file into `out` when it starts with the `length` bytes of `start`; a file that does
    // not (a shorter one included) is not read further, `matched` is false and the result Ok. The start is
    // tested before the size limit: a large file of another kind is no TooLarge. The file system opens the
    // file once for both.
    virtual ReadError ReadIfStartMatches(const std::string& path, const void* start, size_t length,
                                         ByteBuffer& out, bool& matched, uint64_t maxBytes = UINT64_MAX);
};

// The file system. Reads share the file with other readers (writers are refused while it is open).
class DiskFileSource : public FileSource {
  public:
    ReadError Read(const std::string& path, ByteBuffer& out, uint64_t maxBytes = UINT64_MAX) override;
    std::vector<FolderEntry> List(const std::string& folder) override;
    bool Status(const std::string& path, FileStatus& status) override;
    std::string Resolve(const std::string& path) override;
    ReadError ReadStart(const std::string& path, void* into, size_t count, size_t& got) override;
    // A file whose size or times change while it is read is read once more; changed again, it fails.
    ReadError ReadIfStartMatches(const std::string& path, const void* start, size_t length, ByteBuffer& out,
                                 bool& matched, uint64_t maxBytes = UINT64_MAX) override;

  private:
    ReadError ReadOnce(const std::string& path, const void* start, size_t length, ByteBuffer& out, bool& matched,
                       uint64_t maxBytes, bool& changed);
};

// The process's file system source.
FileSource& DiskFiles();

// Whether a regular file (no folder, pipe, device or socket) lies at the path; tells so without opening it.
bool IsRegularFile(const std::string& path);

// Files in memory: a map of path to bytes. Folders are the paths' prefixes up to a separator. Safe to use
// from several threads once filled.
class MemoryFileSource : public FileSource {
  public:
    void Add(const std::string& path, std::vector<uint8_t> bytes);
    void Add(const std::string& path, const void* bytes, size_t size);
    size_t reads() const;

    ReadError Read(const std::string& path, ByteBuffer& out, uint64_t maxBytes = UINT64_MAX) override;
    std::vector<FolderEntry> List(const std::string& folder) override;
    bool Status(const std::string& path, FileStatus& status) override;
    ReadError ReadStart(const std::string& path, void* into, size_t count, size_t& got) override;

  private:
    static std::string Key(const std::string& path);
    std::map<std::string, std::vector<uint8_t>> m_files;
    mutable std::mutex m_mutex;
    size_t m_reads = 0;
};

} // namespace fw
