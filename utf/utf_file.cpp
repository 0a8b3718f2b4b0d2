#include "utf/utf_file.h"

#include "fw/file_system.h"

#include <cstring>

namespace {

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool HasSignature(const uint8_t* p) {
    return std::memcmp(p, "UTF ", 4) == 0;
}

} // namespace

std::unique_ptr<UTFBuffer> ReadUTFFile(const std::string& path) {
    fw::ExclusiveFile file;
    if (!file.Open(path)) return nullptr;
    uint8_t signature[4];
    if (file.Read(signature, 4) != 4 || !HasSignature(signature)) return nullptr;
    if (!file.SeekToStart()) return nullptr;
    uint64_t length = file.Length();
    if (length > uint64_t(SIZE_MAX / 2)) return nullptr;
    std::unique_ptr<UTFBuffer> buffer;
    try {
        buffer = std::make_unique<UTFBuffer>(size_t(length));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // A short read keeps zero bytes in the rest of the buffer.
    file.Read(buffer->data(), size_t(length));
    return buffer;
}

std::unique_ptr<UTFBuffer> UTFBufferFromBytes(const void* bytes, size_t size) {
    if (size < 4 || !HasSignature(static_cast<const uint8_t*>(bytes))) return nullptr;
    auto buffer = std::make_unique<UTFBuffer>(size);
    std::memcpy(buffer->data(), bytes, size);
    return buffer;
}

std::unique_ptr<UTFNodeTable> BuildNodeTable(const UTFBuffer* buffer) {
    if (!buffer) return nullptr;
    auto table = std::make_unique<UTFNodeTable>();
    const uint8_t* file = buffer->data();
    const uint64_t length = buffer->size();
    if (length < 40) return table;

    const uint64_t nodeBlock = ReadU32(file + 8);
    const uint64_t stringBlock = ReadU32(file + 24);
    const uint64_t dataBlock = ReadU32(file + 36);
    uint64_t count = ReadU32(file + 12) / kUTFRecordSize;
    if (nodeBlock > length)
        count = 0;
    else if (count > (length - nodeBlock) / kUTFRecordSize)
        count = (length - nodeBlock) / kUTFRecordSize;
    if (count > uint64_t(INT32_MAX)) count = 0;

    UTFNodeTable& nodes = *table;
    nodes.resize(size_t(count));
    const int32_t n = int32_t(count);
    auto inTable = [n](uint64_t index) { return index < uint64_t(n); };

    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* r = file + nodeBlock + uint64_t(i) * kUTFRecordSize;
        UTFNode& node = nodes[size_t(i)];
        const uint32_t nextOffset = ReadU32(r);
        const uint64_t nameAt = stringBlock + ReadU32(r + 4);
        const uint32_t link = ReadU32(r + 16);
        node.isLeaf = ReadU32(r + 8) & kUTFLeafFlag;
        if (nameAt < length)
            node.name = reinterpret_cast<const char*>(file + nameAt);
        else
            node.absent = true;

        if (nextOffset != 0) {
            const uint64_t s = nextOffset / kUTFRecordSize;
            if (inTable(s) && s != 0) {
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
            const uint32_t size = ReadU32(r + 24);
            const uint64_t dataAt = dataBlock + link;
            if (dataAt > length || size > length - dataAt) node.absent = true;
            if (!node.absent) {
                node.data = file + dataAt;
                node.size = size;
            }
            node.child = size == 0 ? -1 : int32_t(link & 0x7FFFFFFF);
        }
        if (node.absent) {
            node.name = "";
            node.data = nullptr;
            node.size = 0;
        }
    }
    return table;
}
