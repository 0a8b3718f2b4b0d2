#include "fw/file_source.h"
#include "materials/library_index.h"
#include "materials/materials.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <chrono>
#include <cstring>
#include <unordered_set>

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

namespace {

// The ids DecodeMaterials matches a table's materials by: the name hashes of its material library's entries.
std::vector<uint32_t> MaterialIds(const UTFNodeTable* nodes, int32_t library) {
    std::vector<uint32_t> ids;
    if (library >= 0)
        ForEachChild(nodes, library, [&](int32_t m) { ids.push_back(NameHash((*nodes)[size_t(m)].name)); });
    return ids;
}

// The clock file stamps are compared with. time() may read a coarse clock that lags the stamp of a file
// written a moment ago.
int64_t SecondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool WantsAny(const CMPDocument& document, const std::vector<uint32_t>& ids) {
    std::unordered_set<uint32_t> wanted;
    for (const CMPMaterial& m : document.materials)
        if (!m.bDecoded) wanted.insert(m.nMaterialId);
    for (uint32_t id : ids)
        if (wanted.count(id)) return true;
    return false;
}

} // namespace

bool DecodeLibraryFile(CMPDocument& document, const std::string& path) {
    const std::string key = SearchKey(path);
    if (!document.bookkeeping.decodedFiles.insert(key).second) return false;
    // Each file is read once per import: the preview and the final load share what was read.
    auto cached = document.importLibraries.find(key);
    std::shared_ptr<const LibraryFile> file;
    UTFReadError error;
    int32_t library = -1; // the file's material library node
    if (cached != document.importLibraries.end()) {
        file = cached->second;
        if (file) library = FindMaterialLibrary(file->nodes.get());
    } else {
        LibraryIndex* index = document.loadOptions.libraryIndex.get();
        fw::FileStatus before;
        const bool known = index && document.Files().Status(path, before) && !before.isFolder;
        LibraryIndex::Contents contents;
        const bool indexed = known && index->Find(key, LibraryIndex::StampOf(before), contents);
        if (indexed) {
            // Unchanged since it was indexed. Its bytes count as read either way, so the limit on the texture
            // files written stays what it would be.
            if (!WantsAny(document, contents.ids)) { // reading it would change nothing
                ++document.bookkeeping.searchStats.filesPassedOver;
                document.bookkeeping.CountInput(key, before.size);
                return false;
            }
            if (contents.hasRecords && CanApplyMaterialRecords(document, contents.records)) {
                ++document.bookkeeping.searchStats.filesFromIndex;
                document.bookkeeping.CountInput(key, before.size);
                ApplyMaterialRecords(document, contents.records);
                return true;
            }
        }
        file = document.loadOptions.libraries
                   ? document.loadOptions.libraries->Get(document.Files(), path, error)
                   : ReadLibraryFile(document.Files(), path, error);
        if (file) ++document.bookkeeping.searchStats.filesFromSource;
        if (file) library = FindMaterialLibrary(file->nodes.get());
        // The entry is made only for a file that did not change while it was read; one that holds a wanted
        // material keeps its materials too. An entry that has them already stays (the converter reads such
        // files for their images, model after model).
        fw::FileStatus after;
        if (file && known && !(indexed && contents.hasRecords) &&
            index->Settled(before.modified, SecondsNow()) &&
            document.Files().Status(path, after) &&
            LibraryIndex::StampOf(after) == LibraryIndex::StampOf(before)) {
            LibraryIndex::Contents made;
            made.ids = MaterialIds(file->nodes.get(), library);
            made.hasRecords = WantsAny(document, made.ids);
            if (made.hasRecords) made.records = MaterialRecords(document, file->nodes.get(), library);
            index->Record(key, LibraryIndex::StampOf(before), std::move(made));
        }
        // A file without a material library gives nothing to any load: only that is kept of it.
        if (file && library < 0) file = std::make_shared<LibraryFile>();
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
    ++document.bookkeeping.searchStats.filesRead;
    if (file->buffer) document.bookkeeping.CountInput(key, file->buffer->size());
    DecodeMaterials(document, file->nodes.get(), library);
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
    if (!document.bookkeeping.searchedFolders.insert(SearchKey(folder)).second) return;
    ++document.bookkeeping.searchStats.foldersSearched;
    const std::string key = SearchKey(folder);
    auto listed = document.importListings.find(key);
    if (listed == document.importListings.end()) {
        listed = document.importListings.emplace(key, document.Files().List(folder)).first;
        ++document.bookkeeping.searchStats.foldersListed;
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
