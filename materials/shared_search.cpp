/*
 * Keeps one record per folder and per file for the loads that walk the same folders at once, so
 * that statuses, listings and material ids found by one thread serve the others. A path is turned
 * into its SearchKey, the key picks a shard, and the shard's map gives the record, made on first
 * request. A folder's entries are filled once, by Entries or by Seed, and each entry then
 * remembers the record it leads to. What a read of a file found is published once through Learn,
 * which HoldsAny relies on.
 */
#include "materials/shared_search.h"

#include "fw/file_source.h"
#include "materials/materials.h"

#include <algorithm>
#include <functional>

namespace {

// The match is case-sensitive and may fall anywhere in the name: "rock.material" passes,
// "ROCK.MAT" does not.
bool IsLibraryName(const std::string& name) {
    return name.find(".mat") != std::string::npos || name.find(".txm") != std::string::npos ||
           name.find(".3db") != std::string::npos;
}

} // namespace

bool SharedSearch::File::HoldsAny(const std::vector<uint32_t>& wanted) const {
    for (uint32_t id : wanted)
        if (std::binary_search(sortedIds.begin(), sortedIds.end(), id)) return true;
    return false;
}

SharedSearch::Shard& SharedSearch::ShardOf(const std::string& key) {
    return m_shards[std::hash<std::string>()(key) % kShards];
}

namespace {

// The item of the key in the shard's map, made (its status taken outside the lock) when the map has none;
// a thread that lost the race drops its own. `made` counts the items made.
template <class Item, class Make>
Item& FindOrMake(std::mutex& mutex, std::unordered_map<std::string, std::unique_ptr<Item>>& items,
                 std::string key, std::atomic<int>& made, Make make) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = items.find(key);
        if (found != items.end()) return *found->second;
    }
    // Made without the lock, so a slow status call does not hold up other keys of the shard. Two
    // threads may both get here for one key.
    std::unique_ptr<Item> item = make();
    item->key = key;
    std::lock_guard<std::mutex> lock(mutex);
    // When another thread placed the key first, emplace keeps that item and this one is dropped
    // uncounted, so callers share one record. The map holds pointers, so the reference stays good
    // when it grows.
    auto placed = items.emplace(std::move(key), std::move(item));
    if (placed.second) ++made;
    return *placed.first->second;
}

} // namespace

SharedSearch::Folder& SharedSearch::FolderAt(const std::string& path) {
    std::string key = SearchKey(path);
    // The shard is picked before the key is moved from.
    Shard& shard = ShardOf(key);
    return FindOrMake(shard.mutex, shard.folders, std::move(key), m_folders, [&] {
        auto made = std::make_unique<Folder>();
        made->path = path;
        made->isFolder = m_files.Status(path, made->status) && made->status.isFolder;
        return made;
    });
}

SharedSearch::File& SharedSearch::FileAt(const std::string& path) {
    std::string key = SearchKey(path);
    Shard& shard = ShardOf(key);
    return FindOrMake(shard.mutex, shard.files, std::move(key), m_fileCount, [&] {
        auto made = std::make_unique<File>();
        made->path = path;
        made->exists = m_files.Status(path, made->status);
        return made;
    });
}

namespace {

void Fill(SharedSearch::Folder& folder, const std::vector<fw::FolderEntry>& entries) {
    for (const fw::FolderEntry& listed : entries) {
        auto entry = std::make_unique<SharedSearch::Entry>();
        entry->path = fw::JoinPath(folder.path, listed.name);
        entry->libraryName = IsLibraryName(listed.name);
        entry->listed = listed;
        folder.entries.push_back(std::move(entry));
    }
}

} // namespace

const std::vector<std::unique_ptr<SharedSearch::Entry>>& SharedSearch::Entries(Folder& folder) {
    std::call_once(folder.listed, [&] {
        if (!folder.isFolder) return;
        ++m_listings;
        Fill(folder, m_files.List(folder.path));
    });
    return folder.entries;
}

void SharedSearch::Seed(const std::string& path, const std::vector<fw::FolderEntry>& entries) {
    Folder& folder = FolderAt(path);
    // Does nothing once the folder is listed; when it comes first, Entries never lists the folder
    // from disk.
    std::call_once(folder.listed, [&] {
        if (folder.isFolder) Fill(folder, entries);
    });
}

SharedSearch::Folder& SharedSearch::FolderOf(Entry& entry) {
    Folder* folder = entry.folder.load(std::memory_order_acquire);
    if (!folder) {
        folder = &FolderAt(entry.path);
        // Threads racing here store the same pointer, since FolderAt gives one record per key.
        entry.folder.store(folder, std::memory_order_release);
    }
    return *folder;
}

SharedSearch::File& SharedSearch::FileOf(Entry& entry) {
    File* file = entry.file.load(std::memory_order_acquire);
    if (!file) {
        file = &FileAt(entry.path);
        entry.file.store(file, std::memory_order_release);
    }
    return *file;
}

void SharedSearch::Learn(File& file, bool readable, bool hasLibrary, std::vector<uint32_t> ids, uint64_t bytes) {
    int unknown = 0;
    // Only the first caller moves the state from 0 to 1 and writes the fields; later results are
    // dropped.
    if (!file.state.compare_exchange_strong(unknown, 1, std::memory_order_acq_rel)) return;
    file.sortedIds = ids;
    std::sort(file.sortedIds.begin(), file.sortedIds.end());
    // Ids 7, 3, 7 give sortedIds 3, 7, while ids keeps the order and repeats it came with.
    file.sortedIds.erase(std::unique(file.sortedIds.begin(), file.sortedIds.end()), file.sortedIds.end());
    file.readable = readable;
    file.hasLibrary = hasLibrary;
    file.ids = std::move(ids);
    file.bytes = bytes;
    // Stored last, with release order: a thread that reads 2 with acquire order sees the fields
    // above complete.
    file.state.store(2, std::memory_order_release);
}

SharedSearch::Stats SharedSearch::stats() const {
    Stats s;
    s.folders = m_folders.load();
    s.listings = m_listings.load();
    s.files = m_fileCount.load();
    return s;
}
