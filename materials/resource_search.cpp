#include "fw/file_source.h"
#include "materials/library_index.h"
#include "materials/materials.h"
#include "materials/shared_search.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <algorithm>
#include <array>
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

// The sorted ids of the materials still wanted, made again once the count of those found changes. Only for
// the length of one search, in which the document's materials stay the same records.
class WantedIds {
  public:
    const std::vector<uint32_t>& Of(const CMPDocument& document) {
        if (m_found == document.materialsFound && m_count == document.materials.GetSize()) return m_ids;
        // A local vector, not a thread_local kept between calls: with mingw-w64's emulated thread storage a
        // thread_local's destructor can run after that storage is freed (a folder run under Wine ended in a
        // fault inside this vector's destructor).
        m_ids.clear();
        m_ids.reserve(size_t(document.materials.GetSize()));
        for (const CMPMaterial& m : document.materials)
            if (!m.bDecoded) m_ids.push_back(m.nMaterialId);
        std::sort(m_ids.begin(), m_ids.end());
        m_filter.fill(0);
        for (uint32_t id : m_ids)
            m_filter[Slot(id) >> 6] |= uint64_t(1) << (Slot(id) & 63);
        m_found = document.materialsFound;
        m_count = document.materials.GetSize();
        return m_ids;
    }

    // Whether any of `ids` is wanted: most ids that are not are told by one bit of a filter.
    bool Any(const CMPDocument& document, const std::vector<uint32_t>& ids) {
        const std::vector<uint32_t>& sorted = Of(document);
        for (uint32_t id : ids)
            if ((m_filter[Slot(id) >> 6] >> (Slot(id) & 63) & 1) != 0 &&
                std::binary_search(sorted.begin(), sorted.end(), id))
                return true;
        return false;
    }

  private:
    static uint32_t Slot(uint32_t id) { return (id ^ (id >> 11) ^ (id >> 22)) & 1023; }
    int32_t m_found = -1;
    int m_count = -1;
    std::vector<uint32_t> m_ids;
    std::array<uint64_t, 16> m_filter{};
};

bool WantsAny(const CMPDocument& document, const std::vector<uint32_t>& ids, WantedIds& wanted) {
    return wanted.Any(document, ids);
}

} // namespace

namespace {

// The run's shared search state when the document reads through the files it was made for.
SharedSearch* SharedOf(const CMPDocument& document) {
    SharedSearch* shared = document.loadOptions.libraries ? document.loadOptions.libraries->Shared() : nullptr;
    return shared && &shared->files() == &document.Files() ? shared : nullptr;
}

// The status of a library file or folder, taken once per import (the preview and the final load).
bool ImportStatus(CMPDocument& document, ImportKey& record, const std::string& path, fw::FileStatus& status) {
    if (!record.statusTaken) {
        record.present = document.Files().Status(path, record.status);
        record.statusTaken = true;
    }
    status = record.status;
    return record.present;
}

const std::shared_ptr<const LibraryFile>& NoLibrary() {
    static const std::shared_ptr<const LibraryFile> empty = std::make_shared<LibraryFile>();
    return empty;
}

// Records what the file read holds for the run's other loads (null: it could not be read).
void Learn(SharedSearch& run, SharedSearch::File& shared, const LibraryFile* file, int32_t library) {
    run.Learn(shared, file != nullptr, library >= 0, MaterialIds(file ? file->nodes.get() : nullptr, library),
              library >= 0 && file->buffer ? file->buffer->size() : 0);
}

// While another load reads the library file at `at`, the next library files of the folder that no load
// reads yet are read, for the run to know them when this load reaches them (loads that start together walk
// the same folders in the same order). Stops when the file at `at` is known.
void ReadAhead(CMPDocument& document, SharedSearch& run,
               const std::vector<std::unique_ptr<SharedSearch::Entry>>& entries, size_t at) {
    SharedSearch::File& waited = run.FileOf(*entries[at]);
    for (size_t next = at + 1; next < entries.size() && !waited.known(); ++next) {
        SharedSearch::Entry& entry = *entries[next];
        if (!entry.libraryName || entry.listed.isFolder) continue;
        SharedSearch::File& file = run.FileOf(entry);
        if (file.known() || file.claimed.exchange(true)) continue;
        UTFReadError error;
        const std::shared_ptr<const LibraryFile> read = document.loadOptions.libraries->Get(run.files(), file.path, error);
        Learn(run, file, read.get(), read ? FindMaterialLibrary(read->nodes.get()) : -1);
    }
}

// DecodeLibraryFile; `shared`, when the run shares its search, the file as the run knows it.
// `record` is that of `key` in the document's importKeys.
bool DecodeLibrary(CMPDocument& document, const std::string& path, const std::string& key, ImportKey& record,
                   SharedSearch* run, SharedSearch::File* shared, WantedIds& wanted) {
    if (record.decodedIn == document.bookkeeping.load) return false;
    record.decodedIn = document.bookkeeping.load;
    // Each file is read once per import: the preview and the final load share what was read.
    std::shared_ptr<const LibraryFile> file;
    UTFReadError error;
    int32_t library = -1; // the file's material library node
    if (record.kept) {
        file = record.library;
        if (file) library = FindMaterialLibrary(file->nodes.get());
    } else {
        LibraryIndex* index = document.loadOptions.libraryIndex.get();
        fw::FileStatus before;
        bool present = false;
        if (shared) {
            present = shared->exists;
            before = shared->status;
        } else if (index) {
            present = ImportStatus(document, record, path, before);
        }
        const bool known = index && present && !before.isFolder;
        const std::shared_ptr<const LibraryIndex::Contents> entry =
            known ? index->Find(key, LibraryIndex::StampOf(before)) : nullptr;
        const bool indexed = entry != nullptr;
        static const LibraryIndex::Contents kNone;
        const LibraryIndex::Contents& contents = indexed ? *entry : kNone;
        if (indexed) {
            // Unchanged since it was indexed. Its bytes count as read either way, so the limit on the texture
            // files written stays what it would be.
            if (!WantsAny(document, contents.ids, wanted)) { // reading it would change nothing
                ++document.bookkeeping.searchStats.filesPassedOver;
                document.bookkeeping.CountInput(record, before.size);
                return false;
            }
            if (contents.hasRecords && CanApplyMaterialRecords(document, contents.records)) {
                ++document.bookkeeping.searchStats.filesFromIndex;
                document.bookkeeping.CountInput(record, before.size);
                ApplyMaterialRecords(document, contents.records);
                return true;
            }
        }
        const bool recordable = known && !(indexed && contents.hasRecords);
        if (shared && shared->known() && shared->readable && !shared->HoldsAny(wanted.Of(document))) {
            // Another load of the run read it: reading it again would fill nothing. What the read would
            // leave is left: its bytes counted, its index entry, a file without a library kept as such.
            ++document.bookkeeping.searchStats.filesFromRun;
            if (recordable && index->Settled(before.modified, SecondsNow())) {
                LibraryIndex::Contents made;
                made.ids = shared->ids;
                index->Record(key, LibraryIndex::StampOf(before), std::move(made));
            }
            if (!shared->hasLibrary) {
                record.kept = true;
                record.library = NoLibrary();
                return true;
            }
            document.bookkeeping.CountInput(record, shared->bytes);
            if (document.materialsFound >= document.materialsWanted) document.allMaterialsFound = true;
            return true;
        }
        if (shared) shared->claimed = true;
        file = document.loadOptions.libraries ? document.loadOptions.libraries->Get(document.Files(), path, error)
                                      : ReadLibraryFile(document.Files(), path, error);
        if (file) ++document.bookkeeping.searchStats.filesFromSource;
        if (file) library = FindMaterialLibrary(file->nodes.get());
        if (shared && !shared->known()) Learn(*run, *shared, file.get(), library);
        // The entry is made only for a file that did not change while it was read; one that holds a wanted
        // material keeps its materials too. An entry that has them already stays (the converter reads such
        // files for their images, model after model). Within a shared run the files do not change.
        fw::FileStatus after;
        if (file && recordable && index->Settled(before.modified, SecondsNow()) &&
            (shared || (document.Files().Status(path, after) &&
                        LibraryIndex::StampOf(after) == LibraryIndex::StampOf(before)))) {
            LibraryIndex::Contents made;
            made.ids = MaterialIds(file->nodes.get(), library);
            made.hasRecords = WantsAny(document, made.ids, wanted);
            if (made.hasRecords) made.records = MaterialRecords(document, file->nodes.get(), library);
            index->Record(key, LibraryIndex::StampOf(before), std::move(made));
        }
        // A file without a material library gives nothing to any load: only that is kept of it.
        if (file && library < 0) file = NoLibrary();
        record.kept = true;
        record.library = file;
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
    if (file->buffer) document.bookkeeping.CountInput(record, file->buffer->size());
    DecodeMaterials(document, file->nodes.get(), library);
    return true;
}

// SearchResourceFiles through the run's shared listings.
void SearchShared(CMPDocument& document, SharedSearch& run, SharedSearch::Folder& folder, WantedIds& wanted) {
    if (document.allMaterialsFound || !folder.isFolder) return;
    ImportKey& record = document.KeyOf(folder.key);
    if (record.searchedIn == document.bookkeeping.load) return;
    record.searchedIn = document.bookkeeping.load;
    ++document.bookkeeping.searchStats.foldersSearched;
    const auto& entries = run.Entries(folder);
    // The index learns the listing as a load searching alone would give it (the run's folders do not change).
    LibraryIndex* index = document.loadOptions.libraryIndex.get();
    if (index && !folder.indexed.exchange(true) && index->Settled(folder.status.modified, SecondsNow())) {
        std::vector<fw::FolderEntry> listed;
        for (const auto& entry : entries)
            listed.push_back(entry->listed);
        index->RecordListing(folder.key, LibraryIndex::StampOf(folder.status), listed);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        SharedSearch::Entry& entry = *entries[i];
        // Linked folders are not followed: a link back to a folder above would make the walk endless.
        if (entry.listed.isFolder && !entry.listed.isLink) SearchShared(document, run, run.FolderOf(entry), wanted);
        if (!entry.libraryName || entry.listed.isFolder) continue;
        SharedSearch::File& file = run.FileOf(entry);
        if (!file.known() && file.claimed.load() && file.exists && !file.status.isFolder)
            ReadAhead(document, run, entries, i);
        DecodeLibrary(document, entry.path, file.key, document.KeyOf(file.key), &run, &file, wanted);
        if (document.allMaterialsFound) return;
    }
}

} // namespace

bool DecodeLibraryFile(CMPDocument& document, const std::string& path) {
    SharedSearch* run = SharedOf(document);
    WantedIds wanted;
    SharedSearch::File* shared = run ? &run->FileAt(path) : nullptr;
    const std::string key = shared ? shared->key : SearchKey(path);
    return DecodeLibrary(document, path, key, document.KeyOf(key), run, shared, wanted);
}

namespace {

bool IsLibraryName(const std::string& name) {
    return name.find(".mat") != std::string::npos || name.find(".txm") != std::string::npos ||
           name.find(".3db") != std::string::npos;
}

// `record` is that of `key` in the document's importKeys.
void SearchFolder(CMPDocument& document, const std::string& folder, const std::string& key, ImportKey& record,
                  WantedIds& wanted) {
    if (document.allMaterialsFound || folder.size() < 4) return;
    fw::FileStatus status;
    if (!ImportStatus(document, record, folder, status) || !status.isFolder) return;
    if (record.searchedIn == document.bookkeeping.load) return;
    record.searchedIn = document.bookkeeping.load;
    ++document.bookkeeping.searchStats.foldersSearched;
    LibraryIndex* index = document.loadOptions.libraryIndex.get();
    auto listed = document.importListings.find(key);
    if (listed == document.importListings.end()) {
        // A folder in the state the index saw it in lists as it listed then.
        const LibraryIndex::Stamp stamp = LibraryIndex::StampOf(status);
        std::vector<fw::FolderEntry> entries;
        if (index && index->FindListing(key, stamp, entries)) {
            ++document.bookkeeping.searchStats.foldersFromIndex;
        } else {
            entries = document.Files().List(folder);
            ++document.bookkeeping.searchStats.foldersListed;
            fw::FileStatus after;
            if (index && index->Settled(status.modified, SecondsNow()) && document.Files().Status(folder, after) &&
                LibraryIndex::StampOf(after) == stamp)
                index->RecordListing(key, stamp, entries);
        }
        // Linked folders are not followed: a link back to a folder above would make the walk endless.
        std::vector<CMPDocument::SearchVisit> visits;
        visits.reserve(entries.size());
        for (fw::FolderEntry& entry : entries) {
            if (entry.isFolder ? entry.isLink : !IsLibraryName(entry.name)) continue;
            std::string path = fw::JoinPath(folder, entry.name);
            // Records live as long as the listings: their keys and addresses stay.
            auto made = document.importKeys.try_emplace(SearchKey(path)).first;
            visits.push_back(CMPDocument::SearchVisit{std::move(entry), std::move(path), &made->first, &made->second});
        }
        listed = document.importListings.emplace(key, std::move(visits)).first;
    }
    for (const CMPDocument::SearchVisit& visit : listed->second) {
        if (visit.entry.isFolder) {
            SearchFolder(document, visit.path, *visit.key, *visit.record, wanted);
            continue;
        }
        DecodeLibrary(document, visit.path, *visit.key, *visit.record, nullptr, nullptr, wanted);
        if (document.allMaterialsFound) return;
    }
}

} // namespace

void SearchResourceFiles(CMPDocument& document, const std::string& folder) {
    // Once every wanted material is found no further file can change the document.
    if (document.allMaterialsFound || folder.size() < 4) return;
    WantedIds wanted;
    if (SharedSearch* run = SharedOf(document)) {
        SearchShared(document, *run, run->FolderAt(folder), wanted);
        return;
    }
    const std::string key = SearchKey(folder);
    SearchFolder(document, folder, key, document.KeyOf(key), wanted);
}
