// What the library searches of many loads share (a converter's folder run): each folder is listed once,
// each file's status taken once, and a library file's material ids are known to every load after one load
// has read it. A load that finds none of its wanted ids in a file takes what reading it would have given
// without reading it. For a run whose searched folders and files do not change while it lasts.
//
// Safe to use from several threads. Finding a folder or file by path locks one of many shards of the
// table; the walk from a folder to its entries follows pointers made once and locks nothing.
#pragma once

#include "fw/file_system.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace fw {
class FileSource;
}

class SharedSearch {
  public:
    struct Folder;
    struct File;

    // A folder entry as listed, with the path and the search key of what it names.
    struct Entry {
        fw::FolderEntry listed;
        std::string path;
        bool libraryName = false; // named like a library file (".mat", ".txm", ".3db")
        std::atomic<Folder*> folder{nullptr};
        std::atomic<File*> file{nullptr};
    };

    struct Folder {
        std::string path;
        std::string key;
        bool isFolder = false;
        fw::FileStatus status;
        std::atomic<bool> indexed{false}; // its listing offered to a library index
        std::once_flag listed;
        std::vector<std::unique_ptr<Entry>> entries; // filled once, by Entries()
    };

    struct File {
        std::string path;
        std::string key;
        bool exists = false;
        fw::FileStatus status;
        // Set once a load has read the file: whether it could be read, whether it holds a material library,
        // the ids of that library's materials (in library order, and sorted) and the bytes its read counts (the file's size when
        // it has a library, else none).
        std::atomic<bool> claimed{false}; // a load is reading it (to learn it, or for itself)
        std::atomic<int> state{0};        // 0: unknown, 1: being recorded, 2: known
        bool known() const { return state.load(std::memory_order_acquire) == 2; }
        bool readable = false;
        bool hasLibrary = false;
        std::vector<uint32_t> ids;
        std::vector<uint32_t> sortedIds;
        uint64_t bytes = 0;
        // Whether a load wanting any of these material ids (not sorted) would find one here.
        bool HoldsAny(const std::vector<uint32_t>& wanted) const;
    };

    // For loads reading through `files` (the searches of loads with another source use none of this).
    explicit SharedSearch(fw::FileSource& files) : m_files(files) {}
    SharedSearch(const SharedSearch&) = delete;
    SharedSearch& operator=(const SharedSearch&) = delete;

    fw::FileSource& files() const { return m_files; }
    Folder& FolderAt(const std::string& path);
    File& FileAt(const std::string& path);
    // The folder's entries in listing order (listed on the first call).
    const std::vector<std::unique_ptr<Entry>>& Entries(Folder& folder);
    // Gives the folder at `path` these entries, as the file source lists them now, unless it is listed
    // already (a walk of the run's folders that lists them anyway).
    void Seed(const std::string& path, const std::vector<fw::FolderEntry>& entries);
    Folder& FolderOf(Entry& entry);
    File& FileOf(Entry& entry);
    // Records what a load learnt by reading the file (the first record holds; later ones are the same).
    void Learn(File& file, bool readable, bool hasLibrary, std::vector<uint32_t> ids, uint64_t bytes);

    struct Stats {
        int folders = 0;  // folders known (each status taken once)
        int listings = 0; // folders listed
        int files = 0;    // files known (each status taken once)
    };
    Stats stats() const;

  private:
    static constexpr size_t kShards = 64;
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, std::unique_ptr<Folder>> folders;
        std::unordered_map<std::string, std::unique_ptr<File>> files;
    };
    Shard& ShardOf(const std::string& key);

    fw::FileSource& m_files;
    std::array<Shard, kShards> m_shards;
    std::atomic<int> m_folders{0}, m_listings{0}, m_fileCount{0};
};
