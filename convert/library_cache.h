// The library files of one conversion run, each read and parsed once and shared by every model.
#pragma once

#include "materials/materials.h"
#include "materials/shared_search.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace conv {

// Library files keyed by path, size and modification time: a file changed on disk is read again. Files
// without a material library keep no data (decoding them changes nothing). When the parsed files exceed
// the budget, the least recently used ones are dropped (loads still holding one keep it alive).
class LibraryCache : public LibraryFileSource {
  public:
    explicit LibraryCache(size_t byteBudget = size_t(1) << 30);

    std::shared_ptr<const LibraryFile> Get(fw::FileSource& files, const std::string& path,
                                           UTFReadError& error) override;

    // The search the loads share while set (a folder run, whose folders are taken not to change); null:
    // each load searches alone. Set it while no load runs.
    void ShareSearch(std::shared_ptr<SharedSearch> search) { m_search = std::move(search); }
    SharedSearch* Shared() override { return m_search.get(); }

    struct Stats {
        int requests = 0;
        int reads = 0;    // files read from disk
        int entries = 0;  // files held now
        size_t bytes = 0; // bytes of the files held now
    };
    Stats stats() const;

  private:
    struct Entry {
        std::mutex mutex;
        bool loaded = false;
        uint64_t size = 0;
        int64_t modified = 0;
        size_t bytes = 0;
        uint64_t lastUse = 0;
        std::shared_ptr<const LibraryFile> file;
        UTFReadError error; // why the file could not be read, for every load that asks
    };
    void Trim();

    std::shared_ptr<SharedSearch> m_search;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<Entry>> m_entries;
    size_t m_budget;
    size_t m_bytes = 0;
    uint64_t m_clock = 0;
    int m_requests = 0;
    int m_reads = 0;
};

} // namespace conv
