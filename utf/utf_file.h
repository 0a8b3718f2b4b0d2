// UTF container files: reading a file into one buffer and building the table of its node records.
//
// Layout: utf/utf_layout.h (a header, 44-byte node records, names and data).
//
// Untrusted input: every record, name and data range is checked against the buffer.
// - Records that do not lie wholly inside the file are not in the table; links to them read as "none".
// - A node whose name or data lies outside the file (or whose name is longer than kMaxNameLength or does not
//   end inside the string block) stays in the table as a placeholder (`absent`): empty
//   name, no data, no children. It keeps its sibling link so the rest of its chain is still reachable,
//   but it never matches a path.
// - A sibling or child link to an index outside the table reads as "none".
// Names are NUL-terminated inside the buffer: the buffer carries one NUL byte past the file's end.
#pragma once

#include "fw/file_source.h"
#include "utf/utf_layout.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct UTFNode {
    const uint8_t* data = nullptr; // leaf: its data inside the buffer; folder: null
    const char* name = "";         // NUL-terminated, inside the buffer
    uint32_t size = 0;             // leaf: data size; folder: 0
    int32_t parent = 0;            // index of the parent folder (see the parent rule in BuildNodeTable)
    int32_t child = 0;             // folder: first child index, 0 = none; leaf: data offset, -1 if size is 0
    int32_t next = 0;              // next sibling index, 0 = none
    uint32_t isLeaf = 0;           // 0x80 for a leaf, 0 for a folder
    uint16_t nameLength = 0;       // characters of the name
    bool absent = false;           // placeholder for a node whose name or data lies outside the file
    uint32_t nameLetters = 0;      // NameLetters of the name; 0 when not known (then nothing is ruled out)
    int32_t following = 0;         // see utf/node_order.h; 0 when not known
    int32_t after = 0;             // see utf/node_order.h
    uint32_t subtreeLetters = 0;   // see utf/node_order.h
};

// One bit for each character the text holds, the same bit for a letter in either case (each letter has a
// bit; digits share three and other characters three more). A name that contains a text, in its case or in
// any, holds every bit of the text's, so a search passes over the names that lack one.
namespace utf_detail {
struct LetterBits {
    uint8_t bit[256];
    constexpr LetterBits() : bit() {
        for (int c = 0; c < 256; ++c) {
            const int upper = c & 0xDF;
            if (upper >= 'A' && upper <= 'Z')
                bit[c] = uint8_t(upper - 'A');
            else if (c >= '0' && c <= '9')
                bit[c] = uint8_t(26 + c % 3);
            else
                bit[c] = uint8_t(29 + c % 3);
        }
    }
};
inline constexpr LetterBits kLetterBits{};
} // namespace utf_detail

inline uint32_t NameLetters(const char* text, size_t length) {
    uint32_t bits = 0;
    for (size_t i = 0; i < length; ++i)
        bits |= uint32_t(1) << utf_detail::kLetterBits.bit[(unsigned char)text[i]];
    return bits;
}
inline bool MayContain(uint32_t nameLetters, uint32_t wanted) {
    return nameLetters == 0 || (wanted & ~nameLetters) == 0;
}

// Whether the node's name contains the first `length` characters of `text` (with `letters` its
// NameLetters), case kept; length and letters rule first. A length of 0 with a name is a node not made by
// BuildNodeTable: its name is measured.
inline bool NameHolds(const UTFNode& node, const char* text, size_t length, uint32_t letters) {
    if (length == 0) return true;
    if (!MayContain(node.nameLetters, letters)) return false;
    const size_t size = node.nameLength || !node.name[0] ? node.nameLength : std::strlen(node.name);
    if (size <= length) return size == length && std::memcmp(node.name, text, length) == 0;
    return std::string_view(node.name, size).find(std::string_view(text, length)) != std::string_view::npos;
}

// The whole file, followed by one NUL byte that is not part of it.
class UTFBuffer {
  public:
    explicit UTFBuffer(fw::ByteBuffer bytes) : m_bytes(std::move(bytes)) {}
    size_t size() const { return m_bytes.size(); }
    const uint8_t* data() const { return m_bytes.data(); }
    uint8_t* data() { return m_bytes.data(); }

  private:
    fw::ByteBuffer m_bytes;
};

using UTFNodeTable = std::vector<UTFNode>;

// Longest name a node may have; a longer one, or one without its end inside the string block, is absent.
constexpr size_t kMaxNameLength = 255;

enum class UTFReadStatus {
    Ok,
    Missing,      // nothing at the path
    CannotRead,   // see `reason`
    Held,         // a writer holds the file
    NotAFile,     // a folder, pipe or device
    NotContainer, // shorter than 4 bytes or without the "UTF " signature
    TooLarge,
};

struct UTFReadError {
    UTFReadStatus status = UTFReadStatus::Ok;
    std::string reason; // the system's reason where there is one
};

// The whole file through a file source, or null with the reason in `error` (when given).
std::unique_ptr<UTFBuffer> ReadUTFFile(fw::FileSource& files, const std::string& path,
                                       UTFReadError* error = nullptr, uint64_t maxBytes = UINT64_MAX);
// The same from the file system.
std::unique_ptr<UTFBuffer> ReadUTFFile(const std::string& path);

// The same checks on bytes already in memory.
std::unique_ptr<UTFBuffer> UTFBufferFromBytes(const void* bytes, size_t size);

// What BuildNodeTable had to leave out of a damaged file.
struct UTFTableReport {
    uint32_t declaredRecords = 0; // the header's node block size / 44
    uint32_t recordsCut = 0;      // declared records that lie (partly) outside the file
    uint32_t absentNodes = 0;     // records whose name or data lies outside the file
    bool headerCut = false;       // the file ends inside the header
    bool damaged() const { return headerCut || recordsCut > 0 || absentNodes > 0; }
};

// One entry per node record that lies inside the file; null for a null buffer. The count is the table's
// size().
//
// Parent rule: a first child gets its parent when its folder's record is processed; every later child
// copies its parent from its previous sibling when that sibling is processed. Files written depth-first
// get every parent right; other orders may leave 0 or a stale parent.
std::unique_ptr<UTFNodeTable> BuildNodeTable(const UTFBuffer* buffer, UTFTableReport* report = nullptr);
