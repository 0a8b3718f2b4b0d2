/*
 * Brings a container's bytes into memory, from a file source or from the caller's bytes, and turns
 * its node records into a table linked by index. The readers here check just the signature before
 * handing out a buffer; BuildNodeTable makes the finer checks. The table's names and data point
 * into the buffer, so the buffer must outlive the table. Records are handled in one pass in file
 * order, and a damaged one does not stop the rest.
 */
#include "utf/utf_file.h"

#include "fw/file_system.h"
#include "utf/node_order.h"

#include <algorithm>
#include <cstring>

namespace {

// Low byte first, whatever the host's byte order or the alignment of p; the caller makes sure that
// four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool HasSignature(const uint8_t* p) {
    return std::memcmp(p, kUTFSignature, sizeof kUTFSignature) == 0;
}

} // namespace

std::unique_ptr<UTFBuffer> ReadUTFFile(fw::FileSource& files, const std::string& path, UTFReadError* error,
                                       uint64_t maxBytes) {
    UTFReadError local;
    UTFReadError& e = error ? *error : local;
    e = UTFReadError();
    // The signature first: a large file of another kind is not read whole.
    fw::ByteBuffer bytes;
    bool matched = false;
    const fw::ReadError read =
        files.ReadIfStartMatches(path, kUTFSignature, sizeof kUTFSignature, bytes, matched, maxBytes);
    if (read.status == fw::ReadStatus::Ok && !matched) {
        e.status = UTFReadStatus::NotContainer;
        return nullptr;
    }
    switch (read.status) {
    case fw::ReadStatus::Ok:
        break;
    case fw::ReadStatus::Missing:
        e.status = UTFReadStatus::Missing;
        return nullptr;
    case fw::ReadStatus::NotAFile:
        e.status = UTFReadStatus::NotAFile;
        return nullptr;
    case fw::ReadStatus::Held:
        e.status = UTFReadStatus::Held;
        return nullptr;
    case fw::ReadStatus::TooLarge:
        e.status = UTFReadStatus::TooLarge;
        return nullptr;
    case fw::ReadStatus::CannotRead:
        e.status = UTFReadStatus::CannotRead;
        e.reason = read.reason;
        return nullptr;
    }
    return std::make_unique<UTFBuffer>(std::move(bytes));
}

std::unique_ptr<UTFBuffer> ReadUTFFile(const std::string& path) {
    return ReadUTFFile(fw::DiskFiles(), path);
}

std::unique_ptr<UTFBuffer> UTFBufferFromBytes(const void* bytes, size_t size) {
    // The size is tested first, since the comparison reads four bytes whatever the size.
    if (size < sizeof kUTFSignature || !HasSignature(static_cast<const uint8_t*>(bytes))) return nullptr;
    fw::ByteBuffer copy(size);
    std::memcpy(copy.data(), bytes, size);
    return std::make_unique<UTFBuffer>(std::move(copy));
}

std::unique_ptr<UTFNodeTable> BuildNodeTable(const UTFBuffer* buffer, UTFTableReport* report) {
    UTFTableReport local;
    UTFTableReport& damage = report ? *report : local;
    damage = UTFTableReport();
    if (!buffer) return nullptr;
    auto table = std::make_unique<UTFNodeTable>();
    const uint8_t* file = buffer->data();
    const uint64_t length = buffer->size();
    if (length < kUTFHeaderReadSize) {
        damage.headerCut = true;
        return table;
    }

    // Held in 64 bits so that a sum of two file values cannot wrap: in 32 bits 0xFFFFFFF0 + 0x20
    // would give 0x10.
    const uint64_t nodeBlock = ReadU32(file + kUTFHeaderNodeBlock);
    const uint64_t stringBlock = ReadU32(file + kUTFHeaderStringBlock);
    // Names end inside the string block (the whole file when the header's block does not lie in it) and
    // hold at most kMaxNameLength characters; any other name is absent.
    const uint64_t stringSize = ReadU32(file + kUTFHeaderStringBlockSize);
    const uint64_t namesEnd = (stringSize > 0 && stringBlock < length && stringSize <= length - stringBlock)
                                  ? stringBlock + stringSize
                                  : length;
    const uint64_t dataBlock = ReadU32(file + kUTFHeaderDataBlock);
    uint64_t count = ReadU32(file + kUTFHeaderNodeBlockSize) / kUTFRecordSize;
    damage.declaredRecords = uint32_t(count);
    // The first test keeps length - nodeBlock from wrapping. In a file of 1000 bytes with the node
    // block at 56, (1000 - 56) / 44 leaves room for 21 records; if 30 are declared, recordsCut is
    // 9.
    if (nodeBlock > length)
        count = 0;
    else if (count > (length - nodeBlock) / kUTFRecordSize)
        count = (length - nodeBlock) / kUTFRecordSize;
    if (count > uint64_t(INT32_MAX)) count = 0;
    damage.recordsCut = uint32_t(damage.declaredRecords - count);

    UTFNodeTable& nodes = *table;
    // Sized once before the loop: records write into other entries, and the references held to
    // entries would not survive a reallocation.
    nodes.resize(size_t(count));
    const int32_t n = int32_t(count);
    auto inTable = [n](uint64_t index) { return index < uint64_t(n); };

    // Records share names (the game's files store each name once): the names met lately, by offset.
    struct KnownName {
        uint64_t at = UINT64_MAX;
        int32_t length = -1; // -1: no end within the string block's bounds
        uint32_t letters = 0;
    };
    constexpr int kKnownNameBits = 7;
    KnownName knownNames[size_t(1) << kKnownNameBits];

    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* r = file + nodeBlock + uint64_t(i) * kUTFRecordSize;
        UTFNode& node = nodes[size_t(i)];
        const uint32_t nextOffset = ReadU32(r + kUTFRecordNext);
        const uint64_t nameAt = stringBlock + ReadU32(r + kUTFRecordName);
        const uint32_t link = ReadU32(r + kUTFRecordLink);
        node.isLeaf = ReadU32(r + kUTFRecordFlags) & kUTFLeafFlag;
        if (nameAt < namesEnd) {
            // The shift by 25 keeps the top 7 bits of the 32-bit product, a slot from 0 to 127.
            // Offsets that share a slot push each other out, which costs a new scan but gives no
            // wrong name, as the full offset is compared.
            KnownName& known = knownNames[(uint32_t(nameAt) * 2654435761u) >> (32 - kKnownNameBits)];
            if (known.at != nameAt) {
                // Room for 255 characters and the NUL: a name of 256 characters shows no NUL in
                // the 256 bytes searched and counts as absent.
                const size_t room = size_t(std::min<uint64_t>(namesEnd - nameAt, kMaxNameLength + 1));
                const void* end = std::memchr(file + nameAt, 0, room);
                known.at = nameAt;
                known.length = end ? int32_t(static_cast<const uint8_t*>(end) - (file + nameAt)) : -1;
                known.letters =
                    end ? NameLetters(reinterpret_cast<const char*>(file + nameAt), size_t(known.length)) : 0;
            }
            if (known.length >= 0) {
                node.name = reinterpret_cast<const char*>(file + nameAt);
                node.nameLength = uint16_t(known.length);
                node.nameLetters = known.letters;
            } else {
                node.absent = true;
            }
        } else {
            node.absent = true;
        }

        if (nextOffset != 0) {
            const uint64_t s = nextOffset / kUTFRecordSize;
            if (inTable(s) && s != 0) {
                // The parent is passed on as it stands now. If folder 5 has children 3 and 4,
                // record 3 hands its 0 to 4 first, and record 5 later sets the parent of 3 alone.
                nodes[size_t(s)].parent = node.parent;
                node.next = int32_t(s);
            }
        }
        if (!node.isLeaf) {
            const uint64_t c = link / kUTFRecordSize;
            if (inTable(c) && c != 0 && !node.absent) {
                node.child = int32_t(c);
                nodes[size_t(c)].parent = i;
            }
        } else {
            const uint32_t size = ReadU32(r + kUTFRecordDataSize);
            const uint64_t dataAt = dataBlock + link;
            if (dataAt > length || size > length - dataAt) node.absent = true;
            if (!node.absent) {
                node.data = file + dataAt;
                node.size = size;
            }
            // For a leaf this is no index but the offset within the data block, its top bit
            // cleared to keep it from turning negative; test isLeaf before following child.
            node.child = size == 0 ? -1 : int32_t(link & 0x7FFFFFFF);
        }
        // A leaf can fail on its data after its name was stored, so the name is blanked here for
        // both causes; next and parent stay.
        if (node.absent) {
            ++damage.absentNodes;
            node.name = "";
            node.nameLength = 0;
            node.nameLetters = 0;
            node.data = nullptr;
            node.size = 0;
        }
    }
    // Left to the end because a record can still change the parent of an entry before it.
    MarkWalkOrder(nodes);
    return table;
}
