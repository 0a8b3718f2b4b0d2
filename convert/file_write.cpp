/*
 * Writes a file through a temporary sibling that is renamed over the target, so a reader of the
 * path meets the old content or the new, not a half-written mix. Deletes folder trees with errors
 * ignored, which the temporary folder's destructor uses for its clean-up.
 */
#include "convert/file_write.h"

#include "fw/exceptions.h"
#include "fw/file_system.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace conv {

void WriteFileReplacing(const std::string& path, const void* bytes, size_t count) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = fw::ParentFolder(path);
    if (!folder.empty() && !fw::CreateFolderTree(folder))
        throw CFileException("cannot create folder", folder);
    // Placed in the target's own folder, as rename cannot cross file systems; process id and
    // counter keep concurrent writers of one path apart.
    const std::string temp = fw::JoinPath(folder.empty() ? "." : folder,
                                          "~" + fw::FileNamePart(path) + "." + std::to_string(getpid()) +
                                              "." + std::to_string(counter++) + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(bytes), std::streamsize(count));
        out.close();
        // Tested after close, so that a failed flush of buffered bytes counts too.
        if (!out) {
            std::remove(temp.c_str());
            throw CFileException("cannot write file", path);
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw CFileException("cannot replace file", path);
    }
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::error_code error;
    std::string base = std::filesystem::temp_directory_path(error).string();
    if (error || base.empty()) base = "/tmp";
    std::string pattern = fw::JoinPath(base, prefix + "XXXXXX");
    // mkdtemp fills in the X's in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) throw CFileException("cannot create temporary folder", pattern);
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    RemoveTree(m_path);
}

} // namespace conv
