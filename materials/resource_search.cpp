#include "fw/file_system.h"
#include "materials/materials.h"
#include "utf/node_path.h"

#include <cstring>

std::string SearchKey(const std::string& path) {
    std::string key = fw::AbsolutePath(path);
#ifdef _WIN32
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
#endif
    return key;
}

bool DecodeLibraryFile(CMPDocument& document, const std::string& path) {
    if (!document.decodedFiles.insert(SearchKey(path)).second) return false;
    std::unique_ptr<UTFBuffer> buffer = ReadUTFFile(path);
    if (!buffer) return false;
    std::unique_ptr<UTFNodeTable> table = BuildNodeTable(buffer.get());
    ++document.searchStats.filesRead;
    DecodeMaterials(document, table.get());
    return true;
}

namespace {

bool IsLibraryName(const std::string& name) {
    return name.find(".mat") != std::string::npos || name.find(".txm") != std::string::npos ||
           name.find(".3db") != std::string::npos;
}

} // namespace

void SearchResourceFiles(CMPDocument& document, const std::string& folder) {
    // Once every wanted material is found no further file can change the document.
    if (document.allMaterialsFound || folder.size() < 4 || !fw::FolderExists(folder)) return;
    if (!document.searchedFolders.insert(SearchKey(folder)).second) return;
    ++document.searchStats.foldersSearched;
    for (const fw::FolderEntry& entry : fw::ListFolder(folder)) {
        const std::string path = fw::JoinPath(folder, entry.name);
        if (entry.isFolder) SearchResourceFiles(document, path);
        if (!IsLibraryName(entry.name) || entry.isFolder) continue;
        DecodeLibraryFile(document, path);
        if (document.allMaterialsFound) return;
    }
}
