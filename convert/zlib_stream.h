// Zlib streams by ISA-L's level-1 deflate whose bytes depend on the input alone: not on the thread, the
// process or what was compressed before. ISA-L is opened (libisal.so.2) when first needed; where it cannot
// be, no stream is made or read.
#pragma once

#include "fw/file_source.h"

#include <cstddef>
#include <cstdint>

namespace conv {

// ISA-L's level-1 deflate (2.30, in each of its CPU variants) hashes the input's third byte from bits 16
// to 47 of the address of the stream state, not from the input: that position goes to a hash slot that
// depends on where the state lies, and now and then the matches after it do too. The stream stays valid;
// only its bytes vary. This is the slot the fault picks, before the table's mask is applied.
uint32_t IsalStateAddressHash(const void* state);
// The mask of the level-1 hash table: the bits of that hash that pick the slot.
constexpr uint32_t kIsalStateHashBits = 0x1FFF;

// A compressor's state and work space, taken from a process-wide pool for one stream at a time and given
// back when destroyed. States lie at fixed addresses whose hash (above) is 0 in the mask's bits, so the
// fault always picks slot 0; a pool that cannot map such an address hands out a state on the heap, which
// compresses as well but not always to the same bytes.
class ZlibCompressor {
  public:
    ZlibCompressor();
    ~ZlibCompressor();
    ZlibCompressor(const ZlibCompressor&) = delete;
    ZlibCompressor& operator=(const ZlibCompressor&) = delete;

    // The data as a zlib stream in the first `streamSize` bytes of the buffer; empty when it cannot be made
    // (input over 2 GiB, or the deflate fails).
    fw::ByteBuffer Compress(const uint8_t* data, size_t size, size_t& streamSize);

    const void* state() const;
    // Whether the state lies at an address whose hash is 0 in the mask's bits.
    bool placed() const;

    struct Slot;

  private:
    Slot* m_slot;
};

// Inflates a zlib stream (its Adler-32 checked) that gives exactly `outSize` bytes into `out`; false for any
// other stream, `out` then holding what it gave.
bool InflateZlib(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

// The CRC-32 of a PNG chunk, by ISA-L where it loads (by Crc32 otherwise).
uint32_t PngCrc32(const uint8_t* data, size_t size);

} // namespace conv
