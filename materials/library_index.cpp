/*
 * Remembers, per library file and per folder, what was found there in one state, and carries this
 * between runs in a text file. Loading scans the text once and checks its structure, but material
 * and folder lines stay as pointers into the kept text until ContentsOf or EntriesOf is first
 * asked for them. Find and FindListing answer when the stamp matches; Record and RecordListing add
 * entries and raise a generation number. SaveIfChanged compares that number with the one last
 * saved, prunes, and writes everything out again. One mutex guards the maps and counters, and the
 * lazy making of contents happens under it too.
 */
#include "materials/library_index.h"

#include "fw/file_source.h"
#include "fw/file_write.h"
#include "fw/paths.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

constexpr const char kHeaderVersion1[] = "FLImport library index 1";
// In the file a space and the number of saves follow this on the same line.
constexpr const char kHeader[] = "FLImport library index 2";
// More ids than any material library holds: a line claiming more is no entry.
constexpr uint64_t kMaxIdsPerEntry = 1u << 16;

// Accepts both cases, as AppendText writes upper case; -1 marks a character that is no digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A cursor over one line of the index text; every read stays inside it.
class LineReader {
  public:
    LineReader(const char* begin, const char* end) : m_at(begin), m_end(end) {}

    // Takes exactly one space and then a number, so a doubled space fails. The cursor may already
    // have passed the space when this returns false, so callers give up on the line instead of
    // trying another read.
    template <class Number> bool Read(Number& value, int base = 10) {
        if (m_at >= m_end || *m_at != ' ') return false;
        ++m_at;
        const auto result = std::from_chars(m_at, m_end, value, base);
        if (result.ec != std::errc() || result.ptr == m_at) return false;
        m_at = result.ptr;
        return true;
    }
    // For a number at the cursor with no space before it, as at the start of a file line or after
    // "F ".
    bool First(uint64_t& value) {
        const auto result = std::from_chars(m_at, m_end, value);
        if (result.ec != std::errc() || result.ptr == m_at) return false;
        m_at = result.ptr;
        return true;
    }
    // The value travels as its bit pattern, so it comes back exactly: 3f800000 is 1.0.
    bool Float(float& value) {
        uint32_t bits = 0;
        if (!Read(bits, 16)) return false;
        std::memcpy(&value, &bits, 4);
        return true;
    }
    bool Text(std::string& value) {
        value.clear();
        return Text(&value, nullptr);
    }
    // The same without keeping it: its length only.
    bool SkipText(size_t& length) {
        length = 0;
        return Text(nullptr, &length);
    }
    // Compares a prefix only and leaves the cursor in place on a mismatch. That a word ends there
    // is settled by the next read, which wants a space, or by a space within the word itself.
    bool Word(const char* word) {
        const size_t length = std::strlen(word);
        if (size_t(m_end - m_at) < length || std::memcmp(m_at, word, length) != 0) return false;
        m_at += length;
        return true;
    }
    bool AtEnd() const { return m_at == m_end; }
    // The rest of the line after a tab.
    bool Key(std::string& key) {
        if (m_at >= m_end || *m_at != '\t' || m_at + 1 >= m_end) return false;
        key.assign(m_at + 1, m_end);
        return true;
    }

  private:
    // Decodes one text up to the next space or the line's end. The '=' lets an empty text stand as
    // " =" and still be told from a missing one. A '%' without two hex digits after it fails, and
    // `value` may then hold the part read so far.
    bool Text(std::string* value, size_t* length) {
        if (m_end - m_at < 2 || m_at[0] != ' ' || m_at[1] != '=') return false;
        m_at += 2;
        while (m_at < m_end && *m_at != ' ') {
            char c = *m_at;
            if (c != '%') {
                ++m_at;
            } else {
                if (m_end - m_at < 3) return false;
                const int high = HexDigit(m_at[1]), low = HexDigit(m_at[2]);
                if (high < 0 || low < 0) return false;
                c = char(high * 16 + low);
                m_at += 3;
            }
            if (value) *value += c;
            if (length) ++*length;
        }
        return true;
    }

    const char* m_at;
    const char* m_end;
};

// One folder entry line ("E <kind> <name>"); false for a damaged one. With `e` null, only checks it.
bool ParseFolderEntry(const char* line, const char* lineEnd, fw::FolderEntry* e) {
    LineReader reader(line, lineEnd);
    uint64_t kind = 0;
    size_t length = 0;
    // The kind is two bits, 1 for a folder and 2 for a link, so 3 is the largest.
    if (!reader.Word("E") || !reader.Read(kind) || kind > 3) return false;
    if (e ? !reader.Text(e->name) : !reader.SkipText(length)) return false;
    if (!reader.AtEnd() || (e ? e->name.empty() : length == 0)) return false;
    if (e) {
        e->isFolder = (kind & 1) != 0;
        e->isLink = (kind & 2) != 0;
    }
    return true;
}

// Fills the digits from the lowest nibble up, always eight of them: 0x1A2B becomes 00001a2b.
// ParseKept relies on this fixed width when it limits the number of ids a line can claim.
void AppendHex(std::string& text, uint32_t id) {
    char digits[8];
    for (int k = 7; k >= 0; --k, id >>= 4)
        digits[k] = "0123456789abcdef"[id & 0xF];
    text.append(digits, 8);
}

void AppendFloat(std::string& text, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    text += ' ';
    AppendHex(text, bits);
}

void AppendText(std::string& text, const std::string& value) {
    text += " =";
    for (unsigned char c : value) {
        // Spaces separate fields and line feeds separate lines, so both must be escaped, and '%'
        // as the escape itself: "a b%" becomes " =a%20b%25". The bytes are taken as unsigned so
        // that those above 0x7F do not compare as negative and pass through as they are.
        if (c <= ' ' || c == '%' || c == 0x7F) {
            text += '%';
            text += "0123456789ABCDEF"[c >> 4];
            text += "0123456789ABCDEF"[c & 0xF];
        } else {
            text += char(c);
        }
    }
}

// The fields must keep the order in which ParseRecord reads them, since nothing in the line names
// them. AppendHex writes no space, so "R " supplies the one before the id.
void AppendRecord(std::string& text, const MaterialRecord& r) {
    text += "R ";
    AppendHex(text, r.id);
    AppendText(text, r.name);
    AppendText(text, r.type);
    for (const float* color : {r.ambient, r.diffuse, r.specular, r.emissive})
        for (int k = 0; k < 4; ++k)
            AppendFloat(text, color[k]);
    AppendFloat(text, r.opacity);
    AppendText(text, r.diffuseName);
    AppendText(text, r.diffuseFile);
    text += ' ' + std::to_string(r.emissiveNames.size());
    for (size_t k = 0; k < r.emissiveNames.size(); ++k) {
        AppendText(text, r.emissiveNames[k]);
        // A name without a file gets an empty text, because the reader takes name and file in
        // pairs.
        AppendText(text, k < r.emissiveFiles.size() ? r.emissiveFiles[k] : std::string());
    }
    text += '\n';
}

// Reads one line as AppendRecord writes it, with nothing left over. On false `r` may be partly
// filled, so the caller must discard it.
bool ParseRecord(LineReader& reader, MaterialRecord& r) {
    uint64_t emissives = 0;
    if (!reader.Word("R") || !reader.Read(r.id, 16) || !reader.Text(r.name) || !reader.Text(r.type))
        return false;
    for (float* color : {r.ambient, r.diffuse, r.specular, r.emissive})
        for (int k = 0; k < 4; ++k)
            if (!reader.Float(color[k])) return false;
    if (!reader.Float(r.opacity) || !reader.Text(r.diffuseName) || !reader.Text(r.diffuseFile) ||
        !reader.Read(emissives) || emissives > kMaxIdsPerEntry)
        return false;
    for (uint64_t k = 0; k < emissives; ++k) {
        std::string name, file;
        if (!reader.Text(name) || !reader.Text(file)) return false;
        r.emissiveNames.push_back(std::move(name));
        r.emissiveFiles.push_back(std::move(file));
    }
    return reader.AtEnd();
}


} // namespace

LibraryIndex::LibraryIndex(std::string file) : m_file(std::move(file)) {
    if (m_file.empty()) return;
    auto bytes = std::make_shared<fw::ByteBuffer>();
    if (fw::DiskFiles().Read(m_file, *bytes, kMaxLibraryIndexBytes).status != fw::ReadStatus::Ok) return;
    ParseKept(std::move(bytes));
    // What was just read is not a change: without this the next SaveIfChanged would write the file
    // again for nothing.
    m_savedGeneration = m_generation;
}

// Turns the kept material lines into records on first demand. It changes mutable members of a
// const entry, so the caller must hold m_mutex, and the returned reference is good only while the
// entry stays in the map.
const std::shared_ptr<const LibraryIndex::Contents>& LibraryIndex::ContentsOf(const Entry& entry) {
    if (!entry.recordsPending) return entry.contents;
    auto made = std::make_shared<Contents>(*entry.contents);
    // A list cut short or with a damaged line keeps none: the file is read when it is wanted.
    bool whole = entry.lines == entry.declared;
    for (const char* line = entry.linesBegin; whole && line;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', size_t(entry.linesEnd - line)));
        if (!lineEnd) lineEnd = entry.linesEnd;
        LineReader reader(line, lineEnd);
        MaterialRecord record;
        whole = ParseRecord(reader, record);
        made->records.push_back(std::move(record));
        if (lineEnd >= entry.linesEnd) break;
        line = lineEnd + 1;
    }
    if (!whole) {
        // Only the records go; the ids stay, so the entry can still tell which materials the file
        // holds.
        made->hasRecords = false;
        made->records.clear();
    }
    entry.contents = std::move(made);
    entry.recordsPending = false;
    entry.linesBegin = entry.linesEnd = nullptr;
    return entry.contents;
}

// The same lazy step for a folder listing, again under m_mutex. A null linesBegin means that the
// entries are already made, or that the listing came from RecordListing, or that the folder was
// empty.
const std::vector<fw::FolderEntry>& LibraryIndex::EntriesOf(const Listing& listing) {
    if (!listing.linesBegin) return listing.entries;
    const char* const end = listing.linesEnd;
    for (const char* line = listing.linesBegin;;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        if (!lineEnd) lineEnd = end;
        fw::FolderEntry e;
        if (ParseFolderEntry(line, lineEnd, &e)) listing.entries.push_back(std::move(e)); // checked when read
        if (lineEnd >= end) break;
        line = lineEnd + 1;
    }
    listing.linesBegin = listing.linesEnd = nullptr;
    return listing.entries;
}

bool LibraryIndex::Find(const std::string& key, const Stamp& stamp, Contents& contents) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) return false;
    // Set before the stamp is compared, so an entry that is out of date also counts as looked up
    // and is not soon up for pruning.
    found->second.used = m_saves;
    if (!(found->second.stamp == stamp)) return false;
    contents = *ContentsOf(found->second);
    return true;
}

std::shared_ptr<const LibraryIndex::Contents> LibraryIndex::Find(const std::string& key, const Stamp& stamp) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) return nullptr;
    found->second.used = m_saves;
    if (!(found->second.stamp == stamp)) return nullptr;
    // Hands out shared ownership: a later Record puts a new object in the entry, and a caller
    // still holding this one keeps its contents unchanged.
    return ContentsOf(found->second);
}

void LibraryIndex::Record(const std::string& key, const Stamp& stamp, Contents contents) {
    // A key that would break the line format is not kept.
    if (key.empty() || key.find_first_of("\n\r\t") != std::string::npos ||
        contents.ids.size() > kMaxIdsPerEntry || contents.records.size() > kMaxIdsPerEntry)
        return;
    if (!contents.hasRecords) contents.records.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(key);
    // An entry that keeps the materials is not replaced by a poorer one of the same state.
    if (found != m_entries.end() && found->second.stamp == stamp &&
        (ContentsOf(found->second)->hasRecords || !contents.hasRecords)) {
        found->second.used = m_saves;
        return;
    }
    Entry& made = m_entries[key] = Entry{stamp, std::make_shared<const Contents>(std::move(contents))};
    made.used = m_saves;
    ++m_generation;
}

bool LibraryIndex::FindListing(const std::string& key, const Stamp& stamp,
                               std::vector<fw::FolderEntry>& entries) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_listings.find(key);
    if (found == m_listings.end()) return false;
    found->second.used = m_saves;
    if (!(found->second.stamp == stamp)) return false;
    entries = EntriesOf(found->second);
    return true;
}

void LibraryIndex::RecordListing(const std::string& key, const Stamp& stamp,
                                 const std::vector<fw::FolderEntry>& entries) {
    if (key.empty() || key.find_first_of("\n\r\t") != std::string::npos) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_listings.find(key);
    if (found != m_listings.end() && found->second.stamp == stamp) {
        // The stamp stands for the folder's state, so the listing is kept and the generation is
        // not raised, which avoids a save without news.
        found->second.used = m_saves;
        return;
    }
    Listing& made = m_listings[key] = Listing{stamp, entries};
    made.used = m_saves;
    ++m_generation;
}

size_t LibraryIndex::listings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listings.size();
}

size_t LibraryIndex::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

std::string LibraryIndex::Serialise() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return SerialiseLocked();
}

namespace {

// The map's items in the order of their keys (the file lists them so, whatever the map's order).
template <class Map> std::vector<const typename Map::value_type*> SortedByKey(const Map& items) {
    // Pointers into the map, not copies: the map must not gain or lose items while the result is
    // in use.
    std::vector<const typename Map::value_type*> sorted;
    sorted.reserve(items.size());
    for (const auto& item : items)
        sorted.push_back(&item);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return sorted;
}

} // namespace

// The caller must hold m_mutex. Sorting makes the text depend on the contents alone, not on the
// hash order of the maps.
std::string LibraryIndex::SerialiseLocked() const {
    std::string text = kHeader;
    text += ' ' + std::to_string(m_saves) + '\n';
    for (const auto* item : SortedByKey(m_entries)) {
        const std::string& key = item->first;
        const Entry& entry = item->second;
        // Makes pending records before hasRecords is read below, so records loaded but not asked
        // for in this run are written again, while a damaged list loses its "M" line.
        ContentsOf(entry);
        text += std::to_string(entry.stamp.size) + ' ' + std::to_string(entry.stamp.modifiedTicks) + ' ' +
                std::to_string(entry.stamp.changedTicks) + ' ' + std::to_string(entry.used) + ' ' +
                std::to_string(entry.contents->ids.size());
        for (uint32_t id : entry.contents->ids) {
            text += ' ';
            AppendHex(text, id);
        }
        text += '\t';
        text += key;
        text += '\n';
        if (!entry.contents->hasRecords) continue;
        text += "M " + std::to_string(entry.contents->records.size()) + '\n';
        for (const MaterialRecord& r : entry.contents->records)
            AppendRecord(text, r);
    }
    for (const auto* item : SortedByKey(m_listings)) {
        const std::string& key = item->first;
        const Listing& listing = item->second;
        text += "F " + std::to_string(listing.stamp.size) + ' ' + std::to_string(listing.stamp.modifiedTicks) +
                ' ' + std::to_string(listing.stamp.changedTicks) + ' ' + std::to_string(listing.used) + ' ' +
                std::to_string(EntriesOf(listing).size());
        text += '\t';
        text += key;
        text += '\n';
        for (const fw::FolderEntry& e : EntriesOf(listing)) {
            text += "E ";
            // One digit from the two bits: a plain file is '0', a link to a folder '3'.
            text += char('0' + (e.isFolder ? 1 : 0) + (e.isLink ? 2 : 0));
            AppendText(text, e.name);
            text += '\n';
        }
    }
    return text;
}

void LibraryIndex::Parse(const char* text, size_t length) {
    // A copy, because entries go on pointing into the text after this call and the caller's buffer
    // may not last.
    auto bytes = std::make_shared<fw::ByteBuffer>(length);
    if (length) std::memcpy(bytes->data(), text, length);
    ParseKept(std::move(bytes));
}

// Reads the whole text into local maps without the lock and merges them at the end. It locks
// m_mutex itself, so it must not be called with the lock held. A wrong header returns before
// anything is changed.
void LibraryIndex::ParseKept(std::shared_ptr<const fw::ByteBuffer> bytes) {
    const char* const text = reinterpret_cast<const char*>(bytes->data());
    const char* const end = text + bytes->size();
    const char* next = text;
    // The next line, without its line feed; false at the end of the text.
    auto nextLine = [&](const char*& begin, const char*& lineEnd) {
        if (next >= end) return false;
        begin = next;
        lineEnd = static_cast<const char*>(std::memchr(begin, '\n', size_t(end - begin)));
        if (!lineEnd) lineEnd = end;
        next = lineEnd + 1;
        return true;
    };
    const char *line = nullptr, *lineEnd = nullptr;
    if (!nextLine(line, lineEnd)) return;
    // Version 1 has no use counts: its entries read as used before the first save.
    const bool withUse = size_t(lineEnd - line) != std::strlen(kHeaderVersion1) ||
                         std::memcmp(line, kHeaderVersion1, std::strlen(kHeaderVersion1)) != 0;
    uint64_t saves = 0;
    LineReader header(line, lineEnd);
    if (withUse && (!header.Word(kHeader) || !header.Read(saves) || !header.AtEnd())) return;
    // A use count is at most the count of saves.
    const auto readUse = [&](LineReader& reader, uint64_t& used) {
        used = 0;
        // PruneLocked subtracts this count from m_saves without a sign, so a larger one would wrap
        // to a huge age; such a line is refused.
        return !withUse || (reader.Read(used) && used <= saves);
    };
    struct Parsed {
        Entry entry;
        Contents contents;
    };
    std::unordered_map<std::string, Parsed> entries;
    std::unordered_map<std::string, Listing> listings;
    // This and `last` point into the local unordered_maps, whose elements stay in place when the
    // table grows; they must be reset when their element is erased or its lines have ended.
    Listing* listing = nullptr; // the listing that entry lines belong to
    uint64_t entriesLeft = 0, entriesDeclared = 0, entriesRead = 0;
    Parsed* last = nullptr; // the entry that material lines belong to
    uint64_t recordsLeft = 0;
    // The material lines are checked when the entry is first asked for (ContentsOf).
    std::string listingKey;
    while (nextLine(line, lineEnd)) {
        LineReader reader(line, lineEnd);
        if (entriesLeft > 0) {
            // A listing with a damaged or missing entry line is not kept.
            --entriesLeft;
            if (listing && ParseFolderEntry(line, lineEnd, nullptr)) {
                if (!listing->linesBegin) listing->linesBegin = line;
                listing->linesEnd = lineEnd;
                ++entriesRead;
            } else if (listing) {
                listings.erase(listingKey);
                listing = nullptr;
            }
            continue;
        }
        if (listing && entriesRead != entriesDeclared) listings.erase(listingKey); // cut short
        listing = nullptr;
        if (reader.Word("F ")) {
            last = nullptr;
            Listing made;
            uint64_t count = 0;
            if (!reader.First(made.stamp.size) || !reader.Read(made.stamp.modifiedTicks) ||
                !reader.Read(made.stamp.changedTicks) || !readUse(reader, made.used) || !reader.Read(count) ||
                count > uint64_t(end - line) / 5 || !reader.Key(listingKey))
                continue;
            listing = &(listings[listingKey] = std::move(made));
            entriesLeft = entriesDeclared = count;
            entriesRead = 0;
            continue;
        }
        reader = LineReader(line, lineEnd);
        if (recordsLeft > 0) {
            --recordsLeft;
            if (last && last->contents.hasRecords) {
                // Only the span and the number of lines are noted. A list cut short by the end of
                // the text has fewer lines than declared, which ContentsOf notices.
                if (!last->entry.linesBegin) last->entry.linesBegin = line;
                last->entry.linesEnd = lineEnd;
                ++last->entry.lines;
            }
            continue;
        }
        uint64_t count = 0;
        if (reader.Word("M") && reader.Read(count) && reader.AtEnd()) {
            // A line takes at least one character of the text, counting its line feed, so the
            // characters left bound the lines to skip, whatever the count claims.
            recordsLeft = std::min<uint64_t>(count, uint64_t(end - line));
            if (last && !last->contents.hasRecords && count <= kMaxIdsPerEntry) {
                last->contents.hasRecords = true;
                last->entry.declared = count;
            } else if (last) {
                last->contents.hasRecords = false; // a second list, or too long a one: none of it is kept
                last->entry.linesBegin = last->entry.linesEnd = nullptr;
                last->entry.lines = 0;
                last = nullptr;
            }
            continue;
        }
        last = nullptr;
        reader = LineReader(line, lineEnd);
        Parsed entry;
        if (!reader.First(entry.entry.stamp.size) || !reader.Read(entry.entry.stamp.modifiedTicks) ||
            !reader.Read(entry.entry.stamp.changedTicks) || !readUse(reader, entry.entry.used) ||
            !reader.Read(count) || count > kMaxIdsPerEntry ||
            count > uint64_t(lineEnd - line) / 9)
            continue;
        entry.contents.ids.resize(size_t(count));
        bool whole = true;
        for (uint32_t& id : entry.contents.ids)
            whole = whole && reader.Read(id, 16);
        std::string key;
        if (!whole || !reader.Key(key)) continue;
        // When a key appears twice the later line replaces the earlier one, together with its
        // materials.
        Parsed& kept = entries[std::move(key)];
        kept = std::move(entry);
        last = &kept;
    }
    // The text ended before all declared entry lines came, and a partial listing would pass for
    // the whole folder.
    if (listing && entriesRead != entriesDeclared) listings.erase(listingKey);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes the larger count, so no entry, old or new, has a use count above m_saves.
    m_saves = std::max(m_saves, saves);
    // Keeps the text alive for as long as the index, since entries and listings not made yet point
    // into it.
    if (!entries.empty() || !listings.empty()) m_texts.push_back(std::move(bytes));
    m_entries.reserve(m_entries.size() + entries.size());
    while (!entries.empty()) {
        auto node = entries.extract(entries.begin()); // its key moves, not copied
        Entry& kept = m_entries[std::move(node.key())] = std::move(node.mapped().entry);
        // Set only now, when it is known whether the material list survived the scan, so
        // ContentsOf does not parse a rejected one.
        kept.recordsPending = node.mapped().contents.hasRecords;
        kept.contents = std::make_shared<const Contents>(std::move(node.mapped().contents));
    }
    if (m_listings.empty()) {
        m_listings = std::move(listings);
    } else {
        for (auto& [key, made] : listings)
            m_listings[key] = std::move(made);
    }
    ++m_generation;
}

bool LibraryIndex::SaveIfChanged() {
    std::string text;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_file.empty() || m_generation == m_savedGeneration) return true;
        // Counted before pruning and writing, so ages are measured against this save and the
        // header includes it. The count stays raised if the write fails.
        ++m_saves;
        PruneLocked();
        text = SerialiseLocked();
        generation = m_generation;
    }
    // The file is written without the lock, so lookups from other threads need not wait for it.
    const size_t separator = fw::LastSeparator(m_file);
    if (separator != std::string::npos) fw::CreateFolderTree(m_file.substr(0, separator));
    if (!fw::TryWriteFileReplacing(m_file, text.data(), text.size())) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stores the generation that the text was made from, not the present one. If it was 5 and a
    // Record made it 6 during the write, the two differ and the next call saves again. After a
    // failed write the old number stays, so the next call tries again.
    m_savedGeneration = generation;
    return true;
}

uint64_t LibraryIndex::saves() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_saves;
}

// The caller must hold m_mutex, also during the file status checks, which are made only for
// entries past the age limit.
void LibraryIndex::PruneLocked() {
    const auto prune = [this](auto& items) {
        for (auto at = items.begin(); at != items.end();) {
            // With the limit at 8 and m_saves at 12, an entry last used at 4 is kept unchecked,
            // while one last used at 3 has its path looked up.
            if (m_saves - at->second.used <= pruneAfterSaves) {
                ++at;
                continue;
            }
            fw::FileStatus status;
            if (fw::GetFileStatus(at->first, status)) {
                // Restarts the age, so a path that still exists is not checked again at the very
                // next save.
                at->second.used = m_saves;
                ++at;
            } else {
                at = items.erase(at);
            }
        }
    };
    prune(m_entries);
    prune(m_listings);
}

std::string DefaultLibraryIndexFile() {
    const std::string cache = fw::UserCacheFolder();
    // An empty name passed to the LibraryIndex constructor gives an index in memory only, so a
    // missing cache folder needs no special case there.
    if (cache.empty()) return std::string();
    return fw::JoinPath(fw::JoinPath(cache, "FLImport"), "library-index");
}
