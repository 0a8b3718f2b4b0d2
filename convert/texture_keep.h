// A texture's own bytes kept in the PNG made of it, with a fingerprint of its pixels, so that a writer
// puts those bytes back when the pixels are unchanged and encodes anew only images that were edited.
//
// The fingerprint is the SHA-256 of the pixels as four bytes each, blue, green, red, alpha (255 where the
// PNG has no alpha), rows top to bottom with nothing between them: 4 * width * height bytes, the same as
// LancerEdit hashes of its decoding of the PNG.
//
// A DDS texture is kept in LancerEdit's own chunk, "ddsz", which its importer reads back (so LancerEdit
// keeps the bytes too); its data:
//   32 bytes   the fingerprint
//   zstd frame the DDS bytes: magic 28 B5 2F FD, frame header descriptor A0 (single segment, a 4-byte
//              content size, no checksum, no dictionary), the content size (u32 little-endian), then raw
//              blocks of at most 128 KiB, each after a 3-byte little-endian header (bit 0: last block,
//              bits 1-2: type, 0 = raw, bits 3-23: size); the last block is flagged (an empty image is one
//              empty last block).
// LancerEdit takes whatever "ddsz" holds for DDS, so a Targa texture is kept in a chunk of ours, "flTx"
// (ancillary, private, safe to copy); its data:
//   u8 version (1), u8 format (1 DDS, 2 Targa), u8[2] zero, 32 bytes the fingerprint, then the bytes.
// Either chunk goes after IDAT, just before IEND. Both builds write the same chunk bytes.
#pragma once

#include "convert/texture_decode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace conv {

using PixelFingerprint = std::array<uint8_t, 32>;

class Sha256 {
  public:
    // Best: the processor's SHA extensions where it has them, else portable code (the same digest).
    enum class Engine { Best, Portable };
    explicit Sha256(Engine engine = Engine::Best);
    static bool HasHardware();
    void Add(const uint8_t* data, size_t size);
    std::array<uint8_t, 32> Finish(); // once

  private:
    void Blocks(const uint8_t* data, size_t count);
    bool m_hardware;
    uint32_t m_state[8];
    uint8_t m_pending[64];
    size_t m_pendingSize = 0;
    uint64_t m_total = 0;
};

// The fingerprint fed a run of pixels at a time, rows top to bottom.
class PixelFingerprinter {
  public:
    void AddRgba(const uint8_t* pixels, size_t count) { Add(pixels, count, 4); }
    void AddRgb(const uint8_t* pixels, size_t count) { Add(pixels, count, 3); } // alpha 255
    PixelFingerprint Finish() { return m_hash.Finish(); }

  private:
    void Add(const uint8_t* pixels, size_t count, size_t channels);
    Sha256 m_hash;
};

PixelFingerprint FingerprintPixels(const RgbaImage& image);

// The CRC-32 of PNG chunks and zlib's crc32.
uint32_t Crc32(const uint8_t* data, size_t size);

enum class KeptFormat : uint8_t { Dds = 1, Targa = 2 };

// The whole chunk (length, type, data, CRC) that keeps a texture file's bytes (DDS as IsDdsData tells,
// else Targa) with the fingerprint of its decoded pixels; empty for files near 2 GiB, which no chunk holds.
std::vector<uint8_t> KeptTextureChunk(const uint8_t* original, size_t size, const PixelFingerprint& pixels);

struct KeptTexture {
    KeptFormat format = KeptFormat::Dds;
    PixelFingerprint fingerprint{};
    std::vector<uint8_t> bytes;
};

// The texture kept in PNG bytes: the first "ddsz" or "flTx" chunk before IEND. False with a reason when
// the data is not PNG, holds no such chunk, or the chunk is cut short, fails its CRC or is not laid out as
// above (a "ddsz" zstd frame with compressed blocks, as LancerEdit's exporter writes, is not read). Reads
// no byte past `size`; the bytes returned are at most the chunk's.
bool ReadKeptTexture(const uint8_t* png, size_t size, KeptTexture& kept, std::string& error);

} // namespace conv
