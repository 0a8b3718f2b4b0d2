#include "convert/zlib_stream.h"

#include "convert/texture_keep.h"
#include "fw/shared_module.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <new>
#include <vector>

namespace conv {

namespace {

// CRC-32C of a 32-bit word from 0, as the SSE 4.2 crc32 instruction gives it (no inversions), a byte at a
// time through a table.
struct Crc32cTable {
    uint32_t entries[256];
    constexpr Crc32cTable() : entries() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
            entries[i] = crc;
        }
    }
};
constexpr Crc32cTable kCrc32c;

uint32_t Crc32c(uint32_t word) {
    uint32_t crc = 0;
    for (int byte = 0; byte < 4; ++byte, word >>= 8)
        crc = kCrc32c.entries[(crc ^ word) & 0xFF] ^ (crc >> 8);
    return crc;
}

static_assert(kIsalStateHashBits == IGZIP_LVL1_HASH_SIZE - 1, "the level-1 hash table's mask");
// The first 64 KiB window tried: high in the 47-bit user space, above where the heap, the libraries,
// the stacks and a sanitizer's shadow memory lie.
constexpr uint64_t kFirstWindow = 0x200000000000ull >> 16;
constexpr int kMappingAttempts = 64;

// ISA-L, opened when a stream is first made or read: a run that writes and reads no PNG (a summary,
// --version) starts without loading it. Null functions when it cannot be loaded.
struct Isal {
    decltype(&isal_deflate_stateless_init) deflateInit = nullptr;
    decltype(&isal_deflate_stateless) deflate = nullptr;
    decltype(&isal_inflate_init) inflateInit = nullptr;
    decltype(&isal_inflate_stateless) inflate = nullptr;
    decltype(&crc32_gzip_refl) crc32 = nullptr;

    Isal() {
        std::string why;
        void* module = fw::OpenSharedModule("libisal.so.2", why); // ISA-L 2's ABI
        if (!module) return;
        auto find = [module](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                fw::SharedModuleSymbol(module, name));
        };
        find(deflateInit, "isal_deflate_stateless_init");
        find(deflate, "isal_deflate_stateless");
        find(inflateInit, "isal_inflate_init");
        find(inflate, "isal_inflate_stateless");
        find(crc32, "crc32_gzip_refl");
    }
    bool loaded() const { return deflateInit && deflate && inflateInit && inflate && crc32; }
};

const Isal& Library() {
    static const Isal isal; // loaded once, on whichever thread asks first
    return isal;
}

size_t RoundToPages(size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t unit = page > 0 ? size_t(page) : 4096;
    return (bytes + unit - 1) / unit * unit;
}

} // namespace

uint32_t IsalStateAddressHash(const void* state) {
    return Crc32c(uint32_t(reinterpret_cast<uintptr_t>(state) >> 16));
}

struct ZlibCompressor::Slot {
    isal_zstream* state = nullptr;
    uint8_t* work = nullptr; // ISA-L's level buffer: it sets up what it reads, so it is not cleared again
    bool placed = false;
};

namespace {

constexpr size_t kWorkBytes = ISAL_DEF_LVL1_DEFAULT;

// Slots are made when no free one is left and kept for the process's life: at most as many as streams
// were ever compressed at once.
class SlotPool {
  public:
    ZlibCompressor::Slot* Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_free.empty()) {
            ZlibCompressor::Slot* slot = m_free.back();
            m_free.pop_back();
            return slot;
        }
        auto* slot = new ZlibCompressor::Slot();
        if (!MapPlaced(*slot)) {
            slot->state = new isal_zstream();
            slot->work = new uint8_t[kWorkBytes]();
        }
        return slot;
    }

    void Give(ZlibCompressor::Slot* slot) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(slot);
    }

  private:
    // State and work space in one mapping at the next window whose hash is 0 in the low bits; false when
    // none could be mapped (the address space is taken there, or mapping at a fixed place is refused).
    bool MapPlaced(ZlibCompressor::Slot& slot) {
        if (sizeof(void*) < 8 || m_gaveUp) return false;
        const size_t stateBytes = RoundToPages(sizeof(isal_zstream));
        const size_t bytes = stateBytes + RoundToPages(kWorkBytes);
        for (int attempt = 0; attempt < kMappingAttempts; ++attempt) {
            while ((Crc32c(uint32_t(m_nextWindow)) & kIsalStateHashBits) != 0)
                ++m_nextWindow;
            void* wanted = reinterpret_cast<void*>(uintptr_t(m_nextWindow << 16));
            ++m_nextWindow;
            void* got = mmap(wanted, bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (got == MAP_FAILED) continue;
            if (got != wanted) { // a kernel without MAP_FIXED_NOREPLACE takes the address as a hint
                munmap(got, bytes);
                continue;
            }
            slot.state = new (got) isal_zstream();
            slot.work = static_cast<uint8_t*>(got) + stateBytes;
            slot.placed = true;
            return true;
        }
        m_gaveUp = true;
        return false;
    }

    std::mutex m_mutex;
    std::vector<ZlibCompressor::Slot*> m_free;
    uint64_t m_nextWindow = kFirstWindow;
    bool m_gaveUp = false;
};

SlotPool& Pool() {
    static SlotPool* pool = new SlotPool(); // never destroyed: compressors may outlive static destruction
    return *pool;
}

} // namespace

ZlibCompressor::ZlibCompressor() : m_slot(Pool().Take()) {}

ZlibCompressor::~ZlibCompressor() {
    Pool().Give(m_slot);
}

const void* ZlibCompressor::state() const {
    return m_slot->state;
}

bool ZlibCompressor::placed() const {
    return m_slot->placed;
}

fw::ByteBuffer ZlibCompressor::Compress(const uint8_t* data, size_t size, size_t& streamSize) {
    streamSize = 0;
    if (size > 0x7FFFFFFFu) return fw::ByteBuffer();
    // Data that does not compress is stored: 5 bytes a block of at most 64 KiB, and the zlib wrapper.
    fw::ByteBuffer stream(size + size / 8192 + 1024);
    const Isal& isal = Library();
    if (!isal.loaded()) return fw::ByteBuffer();
    isal_zstream& z = *m_slot->state;
    // The state is cleared first: the stateless init leaves parts of it unset that the deflate reads.
    std::memset(&z, 0, sizeof z);
    isal.deflateInit(&z);
    z.level = 1;
    z.level_buf = m_slot->work;
    z.level_buf_size = uint32_t(kWorkBytes);
    z.gzip_flag = IGZIP_ZLIB;
    z.end_of_stream = 1;
    z.flush = NO_FLUSH;
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uint32_t(size);
    z.next_out = stream.data();
    z.avail_out = uint32_t(stream.size());
    if (isal.deflate(&z) != COMP_OK) return fw::ByteBuffer();
    streamSize = z.total_out;
    return stream;
}

bool InflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t outSize) {
    const Isal& isal = Library();
    if (size > 0xFFFFFFFFu || outSize > 0xFFFFFFFFu || !isal.loaded()) return false;
    const std::unique_ptr<inflate_state> state(new inflate_state);
    isal.inflateInit(state.get());
    state->crc_flag = ISAL_ZLIB;
    state->next_in = const_cast<uint8_t*>(data);
    state->avail_in = uint32_t(size);
    state->next_out = out;
    state->avail_out = uint32_t(outSize);
    return isal.inflate(state.get()) == ISAL_DECOMP_OK && state->block_state == ISAL_BLOCK_FINISH &&
           state->total_out == outSize;
}

uint32_t PngCrc32(const uint8_t* data, size_t size) {
    const Isal& isal = Library();
    if (isal.loaded() && size <= 0xFFFFFFFFu) return isal.crc32(0, data, uint64_t(size));
    return Crc32(data, size);
}

} // namespace conv
