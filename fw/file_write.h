// Writing files whole or not at all, and removing folder trees: the one place for both.
//
// Every write goes to a temporary file in the target's folder (a short name of its own: "~fl" with the
// process and a counter, whatever the target's length) and is then renamed into place, so a failed or
// killed write never leaves a partial file under the target's name nor touches an earlier good one; a
// failed write removes the temporary file it made.
//
// A target that is a symbolic link is followed: the file at its end is replaced and the link kept. What is
// no regular file (a folder, device, pipe or socket) is never replaced: the writers refuse it, except
// TryWriteFileOrStream, which writes to a device or pipe in place as a stream.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// A file that must not exist yet: False when a regular file exists already (it is left as it is, also when
// another writer puts it there meanwhile); throws CFileException when it cannot be written, also when
// something other than a regular file is at the path.
bool WriteNewFile(const std::string& path, const void* bytes, size_t count);

// Creates the folder when needed and replaces any file of the name. Throws CFileException when the file
// cannot be written.
void WriteFileReplacing(const std::string& path, const void* bytes, size_t count);
// The same, reporting failure instead of throwing.
bool TryWriteFileReplacing(const std::string& path, const void* bytes, size_t count);

// Bytes held elsewhere: a file made of several of them, one after the other, is written without gathering
// them into one block first.
struct ByteRange {
    const void* data;
    size_t size;
};
void WriteFileReplacing(const std::string& path, const ByteRange* pieces, size_t pieceCount);
bool TryWriteFileReplacing(const std::string& path, const ByteRange* pieces, size_t pieceCount);
// With the reason of a failure: the system's text ("no space left on device"), "not a regular file", ...
bool TryWriteFileReplacing(const std::string& path, const ByteRange* pieces, size_t pieceCount,
                           std::string& reason);
// The same, but a device, pipe or socket at the path (/dev/stdout, /dev/null) is written to in place; a pipe
// without a reader is an error rather than a wait. Windows refuses them.
bool TryWriteFileOrStream(const std::string& path, const ByteRange* pieces, size_t pieceCount,
                          std::string& reason);

// Moves a file into place, replacing any file of the target's name (one rename within a file system).
bool MoveReplacing(const std::string& from, const std::string& to);

// While one lives, the file that a write or move above replaces is let go of on threads of its own: the
// rename holds it open, and they close it. Where the file system hands freed blocks back to the
// device at once (ext4 mounted with "discard"), the last reference to a replaced file waits for the device
// (a fraction of a millisecond per file, a few files at a time), and a folder run that replaces its earlier
// outputs spent most of its threads' time there, in the rename. The destructor waits until all are closed. A file is
// closed at once when many wait already. Nothing changes on Windows.
class ReplacedFilesReleasedLater {
  public:
    ReplacedFilesReleasedLater();
    ~ReplacedFilesReleasedLater();
    ReplacedFilesReleasedLater(const ReplacedFilesReleasedLater&) = delete;
    ReplacedFilesReleasedLater& operator=(const ReplacedFilesReleasedLater&) = delete;
};

// A new empty folder beside `path` with a short name of its own, for writers that make several files at
// once: they write there under the final names and move each file into place. Empty when it cannot be made.
std::string MakeStagingFolder(const std::string& path);

// Removes a folder and everything below it (links are removed, not followed); quiet when it is not there.
void RemoveTree(const std::string& path);

// A new empty folder below the system's temporary folder, named with the prefix; removed by the destructor.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

} // namespace fw
