// Writing the converter's own output files: complete or not at all, replacing an older file of the name.
#pragma once

#include <cstddef>
#include <string>

namespace conv {

// Writes the bytes to a temporary file beside the path and renames it over the path, creating the folder
// first. Throws CFileException when the file cannot be written.
void WriteFileReplacing(const std::string& path, const void* bytes, size_t count);

// Removes a folder and everything below it; quiet when it does not exist.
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

} // namespace conv
