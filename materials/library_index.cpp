#include "materials/library_index.h"

#include "fw/file_source.h"
#include "fw/file_write.h"
#include "fw/paths.h"

#include <charconv>
#include <cstring>

namespace {

constexpr const char kHeader[] = "FLImport library index 1";
// More ids than any material library holds: a line claiming more is no entry.
constexpr uint64_t kMaxIdsPerEntry = 1u << 16;

// A cursor over one line of the index text; every read stays inside it.
class LineReader {
  public:
    LineReader(const char* begin, const char* end) : m_at(begin), m_end(end) {}

    template <class Number> bool Read(Number& value, int base = 10) {
        if (m_at >= m_end || *m_at != ' ') return false;
        ++m_at;
        const auto result = std::from_chars(m_at, m_end, value, base);
        if (result.ec != std::errc() || result.ptr == m_at) return false;
        m_at = result.ptr;
        return true;
    }
    bool First(uint64_t& value) {
        const auto result = std::from_chars(m_at, m_end, value);
        if (result.ec != std::errc() || result.ptr == m_at) return false;
        m_at = result.ptr;
        return true;
    }
    // The rest of the line after a tab.
    bool Key(std::string& key) {
        if (m_at >= m_end || *m_at != '\t' || m_at + 1 >= m_end) return false;
        key.assign(m_at + 1, m_end);
        return true;
    }

  private:
    const char* m_at;
    const char* m_end;
};

void AppendHex(std::string& text, uint32_t id) {
    char digits[8];
    for (int k = 7; k >= 0; --k, id >>= 4)
        digits[k] = "0123456789abcdef"[id & 0xF];
    text.append(digits, 8);
}

} // namespace

LibraryIndex::LibraryIndex(std::string file) : m_file(std::move(file)) {
    if (m_file.empty()) return;
    fw::ByteBuffer bytes;
    if (fw::DiskFiles().Read(m_file, bytes, kMaxLibraryIndexBytes).status != fw::ReadStatus::Ok) return;
    Parse(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    m_savedGeneration = m_generation;
}

bool LibraryIndex::Find(const std::string& key, const Stamp& stamp, std::vector<uint32_t>& ids) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end() || !(found->second.stamp == stamp)) return false;
    ids = found->second.ids;
    return true;
}

void LibraryIndex::Record(const std::string& key, const Stamp& stamp, std::vector<uint32_t> ids) {
    // A key that would break the line format is not kept.
    if (key.empty() || key.find_first_of("\n\r") != std::string::npos || ids.size() > kMaxIdsPerEntry) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(key);
    if (found != m_entries.end() && found->second.stamp == stamp && found->second.ids == ids) return;
    m_entries[key] = Entry{stamp, std::move(ids)};
    ++m_generation;
}

size_t LibraryIndex::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

std::string LibraryIndex::Serialise() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return SerialiseLocked();
}

std::string LibraryIndex::SerialiseLocked() const {
    std::string text = kHeader;
    text += '\n';
    for (const auto& [key, entry] : m_entries) {
        text += std::to_string(entry.stamp.size) + ' ' + std::to_string(entry.stamp.modifiedTicks) + ' ' +
                std::to_string(entry.stamp.changedTicks) + ' ' + std::to_string(entry.ids.size());
        for (uint32_t id : entry.ids) {
            text += ' ';
            AppendHex(text, id);
        }
        text += '\t';
        text += key;
        text += '\n';
    }
    return text;
}

void LibraryIndex::Parse(const char* text, size_t length) {
    const char* end = text + length;
    const char* line = text;
    auto nextLine = [&](const char*& lineEnd) {
        lineEnd = static_cast<const char*>(std::memchr(line, '\n', size_t(end - line)));
        if (!lineEnd) lineEnd = end;
    };
    const char* lineEnd = nullptr;
    nextLine(lineEnd);
    if (size_t(lineEnd - line) != std::strlen(kHeader) || std::memcmp(line, kHeader, std::strlen(kHeader)) != 0)
        return;
    std::map<std::string, Entry> entries;
    while (lineEnd < end) {
        line = lineEnd + 1;
        nextLine(lineEnd);
        LineReader reader(line, lineEnd);
        Entry entry;
        uint64_t count = 0;
        if (!reader.First(entry.stamp.size) || !reader.Read(entry.stamp.modifiedTicks) ||
            !reader.Read(entry.stamp.changedTicks) || !reader.Read(count) || count > kMaxIdsPerEntry ||
            count > uint64_t(lineEnd - line) / 9)
            continue;
        entry.ids.resize(size_t(count));
        bool whole = true;
        for (uint32_t& id : entry.ids)
            whole = whole && reader.Read(id, 16);
        std::string key;
        if (!whole || !reader.Key(key)) continue;
        entries[key] = std::move(entry);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [key, entry] : entries)
        m_entries[key] = std::move(entry);
    ++m_generation;
}

bool LibraryIndex::SaveIfChanged() {
    std::string text;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_file.empty() || m_generation == m_savedGeneration) return true;
        text = SerialiseLocked();
        generation = m_generation;
    }
    const size_t separator = fw::LastSeparator(m_file);
    if (separator != std::string::npos) fw::CreateFolderTree(m_file.substr(0, separator));
    if (!fw::TryWriteFileReplacing(m_file, text.data(), text.size())) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_savedGeneration = generation;
    return true;
}

std::string DefaultLibraryIndexFile() {
    const std::string cache = fw::UserCacheFolder();
    if (cache.empty()) return std::string();
    return fw::JoinPath(fw::JoinPath(cache, "FLImport"), "library-index");
}
