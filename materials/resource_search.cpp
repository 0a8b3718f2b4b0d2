#include "fw/file_source.h"
#include "materials/materials.h"
#include "utf/node_path.h"

#include <cstring>

std::string SearchKey(const std::string& path) {
    std::string key = fw::AbsolutePath(path);
#ifdef _WIN32
    for (char& c : key) {
        c = fw::LowerAscii(c);
        if (c == '/') c = '\\';
    }
#endif
    return key;
}

std::shared_ptr<const LibraryFile> ReadLibraryFile(fw::FileSource& files, const std::string& path,
                                                   UTFReadError& error) {
    auto file = std::make_shared<LibraryFile>();
    file->buffer = ReadUTFFile(files, path, &error, kMaxLibraryBytes);
    if (!file->buffer) return nullptr;
    file->nodes = BuildNodeTable(file->buffer.get());
    return file;
}

std::shared_ptr<const LibraryFile> ReadLibraryFile(const std::string& path) {
    UTFReadError error;
    return ReadLibraryFile(fw::DiskFiles(), path, error);
}

bool DecodeLibraryFile(CMPDocument& document, const std::string& path) {
    const std::string key = SearchKey(path);
    if (!document.decodedFiles.insert(key).second) return false;
    // Each file is read once per import: the preview and the final load share what was read.
    auto cached = document.importLibraries.find(key);
    std::shared_ptr<const LibraryFile> file;
    UTFReadError error;
    if (cached != document.importLibraries.end()) {
        file = cached->second;
    } else {
        file = document.librarySource ? document.librarySource->Get(document.Files(), path, error)
                                      : ReadLibraryFile(document.Files(), path, error);
        if (file) ++document.searchStats.filesFromSource;
        // A file without a material library gives nothing to any load: only that is kept of it.
        if (file && FindNodeFrom(file->nodes.get(), "aterial library", 1, kFindFirstComponentAnyCase) < 0)
            file = std::make_shared<LibraryFile>();
        document.importLibraries.emplace(key, file);
    }
    if (!file) {
        if (error.status == UTFReadStatus::Held)
            document.Warn(WarningKind::LibraryUnreadable, path, "held by another program");
        else if (error.status == UTFReadStatus::CannotRead)
            document.Warn(WarningKind::LibraryUnreadable, path,
                          error.reason.empty() ? "cannot be read" : error.reason);
        else if (error.status == UTFReadStatus::TooLarge)
            document.Warn(WarningKind::LibraryUnreadable, path,
                          "too large (more than " + std::to_string(kMaxLibraryBytes >> 20) + " MB)");
        return false;
    }
    ++document.searchStats.filesRead;
    if (file->buffer) document.CountInput(key, file->buffer->size());
    DecodeMaterials(document, file->nodes.get());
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
    if (document.allMaterialsFound || folder.size() < 4 || !document.Files().IsFolder(folder)) return;
    if (!document.searchedFolders.insert(SearchKey(folder)).second) return;
    ++document.searchStats.foldersSearched;
    const std::string key = SearchKey(folder);
    auto listed = document.importListings.find(key);
    if (listed == document.importListings.end()) {
        listed = document.importListings.emplace(key, document.Files().List(folder)).first;
        ++document.searchStats.foldersListed;
    }
    for (const fw::FolderEntry& entry : listed->second) {
        const std::string path = fw::JoinPath(folder, entry.name);
        // Linked folders are not followed: a link back to a folder above would make the walk endless.
        if (entry.isFolder && !entry.isLink) SearchResourceFiles(document, path);
        if (!IsLibraryName(entry.name) || entry.isFolder) continue;
        DecodeLibraryFile(document, path);
        if (document.allMaterialsFound) return;
    }
}
