// A persistent index of library files for the material search: for each file seen, as it was (its size and
// modification stamps), the ids of the materials its material library holds. A file whose entry still
// matches and that holds none of the materials still wanted cannot change a load, so the search passes
// over it without reading it; any other file is read as before, and its entry made or renewed. The index is
// only a cache: a missing, damaged or foreign index file is an empty index.
//
// For a file that held a wanted material when it was read the entry keeps its materials too (their
// records), so that a later search can take them without reading the file, as long as their texture files
// are in place.
//
// File format (text): the line "FLImport library index 2 <saves>", then per file the line
//   <size> <modified ticks> <changed ticks> <used> <id count> <ids, 8 hex digits each, space-separated> TAB <key>
// where the key is the file's search key (its absolute path; lower case on Windows), followed, when the
// entry keeps its materials, by the line "M <count>" and one line per material:
//   R <id> <name> <type> <ambient, diffuse, specular, emissive: 16 floats> <opacity> <diffuse name>
//     <diffuse file> <emissive count> (<emissive name> <emissive file>)...
// (on one line) with floats as the 8 hex digits of their bits and texts as "=" followed by the text, in
// which '%', control characters and spaces are written %XX.
//
// The index also keeps folder listings as the search took them, for the folder in one state (its size and
// stamps: adding, removing or renaming an entry changes them), so that an unchanged folder is not listed
// again: the line "F <size> <modified ticks> <changed ticks> <used> <entry count>" TAB <key>, then one line
// per entry
//   E <kind> <name>
// in listing order, kind 0 for a file, 1 a folder, 2 a link to a file, 3 a link to a folder, the name a text
// as above.
//
// Pruning: <saves> counts the times the file was written, and <used> is that count when the entry was last
// looked up or made. A save drops the entries not used within the last pruneAfterSaves saves whose file or
// folder no longer exists; one that still exists counts as used then. So a save checks the existence of
// the entries that fell out of use only, each at most once in pruneAfterSaves saves, and the index holds
// what recent runs used and what still exists, not every temporary folder ever searched. The text of
// version 1 (without <saves> and <used>) is read as entries last used before the first save.
#pragma once

#include "fw/file_source.h"
#include "fw/file_system.h"
#include "materials/materials.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class LibraryIndex {
  public:
    // What identifies one state of a file.
    struct Stamp {
        uint64_t size = 0;
        int64_t modifiedTicks = 0;
        int64_t changedTicks = 0;
        bool operator==(const Stamp& other) const {
            return size == other.size && modifiedTicks == other.modifiedTicks &&
                   changedTicks == other.changedTicks;
        }
    };
    static Stamp StampOf(const fw::FileStatus& status) {
        return Stamp{status.size, status.modifiedTicks, status.changedTicks};
    }

    // An index kept in memory only.
    LibraryIndex() = default;
    // The index stored in `file` (read now; empty when the file is missing or not an index).
    explicit LibraryIndex(std::string file);

    // What an entry knows of its file.
    struct Contents {
        std::vector<uint32_t> ids;
        bool hasRecords = false;
        std::vector<MaterialRecord> records;
    };
    // The contents of the file under `key` when its entry was made for the file in this state.
    bool Find(const std::string& key, const Stamp& stamp, Contents& contents) const;
    // The same without a copy: null when there is no such entry. The contents stay as they are while held.
    std::shared_ptr<const Contents> Find(const std::string& key, const Stamp& stamp) const;
    // Makes or renews the file's entry.
    void Record(const std::string& key, const Stamp& stamp, Contents contents);
    // Whether a file last modified at `modified` (seconds since the epoch) may be recorded at `now`: a file
    // written within the last settleSeconds (or stamped in the future) could be written again within the
    // file system's time resolution, with the same size and stamps, so it is read each time instead.
    bool Settled(int64_t modified, int64_t now) const { return modified <= now - settleSeconds; }
    int64_t settleSeconds = 2;
    size_t size() const;

    // The listing of the folder under `key` when it was taken of the folder in this state.
    bool FindListing(const std::string& key, const Stamp& stamp, std::vector<fw::FolderEntry>& entries) const;
    void RecordListing(const std::string& key, const Stamp& stamp, const std::vector<fw::FolderEntry>& entries);
    size_t listings() const;

    // Writes the index to its file (atomically, creating its folder) when an entry was made or renewed
    // since it was read or last written. False when the write failed; an index without a file writes
    // nothing.
    bool SaveIfChanged();
    uint64_t pruneAfterSaves = 8;
    // The number of saves the index's file has been through.
    uint64_t saves() const;

    // The text of the file format, and the entries of such a text (lines that are not entries are passed
    // over; a text of another format gives none).
    std::string Serialise() const;
    void Parse(const char* text, size_t length);

  private:
    // An entry read from an index text keeps the lines of its materials and makes them when first asked for.
    struct Entry {
        Stamp stamp;
        mutable std::shared_ptr<const Contents> contents;
        mutable bool recordsPending = false; // contents->hasRecords, the records still lines of the text
        mutable const char* linesBegin = nullptr;
        mutable const char* linesEnd = nullptr;
        uint64_t lines = 0, declared = 0;
        mutable uint64_t used = 0; // m_saves when last looked up or made
    };
    static const std::shared_ptr<const Contents>& ContentsOf(const Entry& entry);
    std::string SerialiseLocked() const;

    // A listing read from an index text keeps its entry lines (checked when read) and makes its entries
    // when first asked for: an index holds many listings and a load asks for a few.
    struct Listing {
        Stamp stamp;
        mutable std::vector<fw::FolderEntry> entries;
        mutable const char* linesBegin = nullptr; // the entry lines not made yet
        mutable const char* linesEnd = nullptr;
        mutable uint64_t used = 0;
    };
    static const std::vector<fw::FolderEntry>& EntriesOf(const Listing& listing);
    void ParseKept(std::shared_ptr<const fw::ByteBuffer> text);
    // Drops the entries out of use whose paths no longer exist; counts the others as used.
    void PruneLocked();

    mutable std::mutex m_mutex;
    std::string m_file;
    std::unordered_map<std::string, Entry> m_entries; // written in key order

    std::unordered_map<std::string, Listing> m_listings; // written in key order
    std::vector<std::shared_ptr<const fw::ByteBuffer>> m_texts; // what listings not made yet point into
    // Changes made, and the number of them the file holds.
    uint64_t m_generation = 0;
    uint64_t m_savedGeneration = 0;
    uint64_t m_saves = 0;
};

// The index file of the user's cache folder ("<cache>/FLImport/library-index"); empty when there is none.
std::string DefaultLibraryIndexFile();

// Index files larger than this are taken for no index.
constexpr uint64_t kMaxLibraryIndexBytes = uint64_t(64) << 20;
