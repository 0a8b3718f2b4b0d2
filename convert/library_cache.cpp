/*
 * Hands out parsed library files by path and reads one again when its size or modification time
 * differs. m_mutex guards the map and the totals, while each entry's own mutex is held during the
 * reading, so threads wait only for the file they share. Get may take m_mutex while holding an
 * entry; Trim holds m_mutex already and so only tries the entries' locks, which prevents a
 * deadlock.
 */
#include "convert/library_cache.h"

#include "fw/file_system.h"
#include "utf/node_path.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace conv {

LibraryCache::LibraryCache(size_t byteBudget) : m_budget(byteBudget) {}

std::shared_ptr<const LibraryFile> LibraryCache::Get(fw::FileSource& files, const std::string& path,
                                                     UTFReadError& error) {
    fw::FileStatus status;
    if (!files.Status(path, status) || status.isFolder) {
        error.status = status.isFolder ? UTFReadStatus::NotAFile : UTFReadStatus::Missing;
        return nullptr;
    }
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_requests;
        std::shared_ptr<Entry>& slot = m_entries[SearchKey(path)];
        if (!slot) slot = std::make_shared<Entry>();
        entry = slot;
        entry->lastUse = ++m_clock;
    }
    std::shared_ptr<const LibraryFile> file;
    size_t added = 0, removed = 0;
    {
        // A second caller for the same file waits here and then finds it loaded. A failed read is
        // kept as well, as null with its error.
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (!entry->loaded || entry->size != status.size || entry->modified != status.modified) {
            UTFReadError readError;
            std::shared_ptr<const LibraryFile> read = ReadLibraryFile(files, path, readError);
            entry->error = readError;
            // The replacement is empty but not null, which keeps it distinct from a failed read.
            if (read && FindNodeFrom(read->nodes.get(), "aterial library", 1, kFindFirstComponentAnyCase) < 0)
                read = std::make_shared<LibraryFile>(); // nothing in it for material decoding
            removed = entry->bytes;
            entry->file = read;
            entry->bytes =
                read && read->buffer ? read->buffer->size() + read->nodes->size() * sizeof(UTFNode) : 0;
            added = entry->bytes;
            entry->size = status.size;
            entry->modified = status.modified;
            entry->loaded = true;
            std::lock_guard<std::mutex> lock2(m_mutex);
            ++m_reads;
        }
        file = entry->file;
        error = entry->error;
    }
    if (added || removed) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes = m_bytes + added - removed;
        if (m_bytes > m_budget) Trim();
    }
    return file;
}

void LibraryCache::Trim() {
    // Oldest first, until the budget holds again; entries being read (locked) are left alone.
    std::vector<std::pair<uint64_t, std::string>> order;
    // The keys are copied because erasing an entry destroys the key in the map.
    for (const auto& [key, entry] : m_entries)
        order.emplace_back(entry->lastUse, key);
    std::sort(order.begin(), order.end());
    for (const auto& [use, key] : order) {
        if (m_bytes <= m_budget) break;
        auto found = m_entries.find(key);
        std::unique_lock<std::mutex> lock(found->second->mutex, std::try_to_lock);
        if (!lock.owns_lock()) continue;
        m_bytes -= found->second->bytes;
        found->second->bytes = 0;
        // Unlocked before the erase, which may destroy the entry together with its mutex.
        lock.unlock();
        m_entries.erase(found);
    }
}

LibraryCache::Stats LibraryCache::stats() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Stats s;
    s.requests = m_requests;
    s.reads = m_reads;
    s.entries = int(m_entries.size());
    s.bytes = m_bytes;
    return s;
}

} // namespace conv
