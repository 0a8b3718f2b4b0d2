/*
 * Hashes pixels with SHA-256, and builds and reads the PNG chunk that carries an original texture
 * file. KeptTextureChunk lays out the whole chunk: DDS data goes into "ddsz" as a fingerprint and
 * a zstd frame of raw blocks, anything else into "flTx" behind a four-byte header. ReadKeptTexture
 * walks a PNG's chunks to the first of either kind, checks its CRC and unpacks it. Pixels are
 * turned into BGRA before hashing, so opaque RGB and RGBA input of the same colours hash alike.
 * Hashing and the BGRA conversion take a faster x86 path where the processor has one, with equal
 * results.
 */
#include "convert/texture_keep.h"

#include "convert/cpu_features.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace conv {

namespace {

// SHA-256's round constants, in round order; CompressBlocksSha loads them four at a time, so they
// must stay contiguous.
constexpr uint32_t kRounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Each byte is widened before its shift; as a promoted int, a first byte of 0x80 or more would be
// shifted into the sign bit.
inline uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Runs SHA-256's compression over `count` blocks of 64 bytes, updating `state` in place; a count
// of zero leaves it as it was.
void CompressBlocks(uint32_t state[8], const uint8_t* data, size_t count) {
    for (; count > 0; --count, data += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = Be32(data + 4 * i);
        // The 16 message words grow to 64, each from the words 16, 15, 7 and 2 places before it,
        // so they must be filled in ascending order.
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
                 g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRounds[i] + w[i];
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The working variables move down one place, last first, so that each is copied before
            // it is overwritten; only e and a take new values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state it began with, which chains each block to those
        // before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same through the SHA extensions: the state as the instructions want it (ABEF and CDGH), four rounds
// a step, the message schedule kept in four words of four.
__attribute__((target("sha,sse4.1"))) void CompressBlocksSha(uint32_t state[8], const uint8_t* data,
                                                             size_t count) {
    // Reverses the bytes within each 32-bit word, as the message words are big-endian.
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The two shuffles, the align and the blend regroup a..d and e..h into the register order
    // sha256rnds2 needs, with a and c in the top words.
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8), cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);
    for (; count > 0; --count, data += 64) {
        const __m128i savedAbef = abef, savedCdgh = cdgh;
        __m128i w[4];
        for (int g = 0; g < 16; ++g) {
            // w is a ring of the last 16 message words; this slot holds the oldest four, which the
            // next four replace.
            __m128i& words = w[g % 4];
            if (g < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)),
                                         bigEndian);
            } else {
                // msg1 adds the s0 terms to the words 16 back, and the align picks the four words
                // from 7 back across two slots. msg2 then adds the s1 terms, two of which depend
                // on words it is just producing.
                const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(g + 1) % 4]),
                                                _mm_alignr_epi8(w[(g + 3) % 4], w[(g + 2) % 4], 4));
                words = _mm_sha256msg2_epu32(x, w[(g + 3) % 4]);
            }
            const __m128i k =
                _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRounds + 4 * g)));
            // Each instruction does two rounds with the low two words of k and returns the new
            // ABEF, while the old ABEF becomes CDGH. The variables thus swap roles after the first
            // and are back in place after the second, which gets k's upper words through the 0x0E
            // shuffle.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
        }
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }
    // Undoes the regrouping, so that `state` is again a..h in memory, as CompressBlocks and Finish
    // read it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B), dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif

// Tables for taking a CRC-32 eight bytes at a time: t[k][n] is the effect of byte n followed by k
// zero bytes. Built at compile time.
struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Bits go lowest first, with the polynomial in reflected form. For n = 0x80, seven
            // steps shift it down to 1 and the eighth gives 0xEDB88320.
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        // Each table pushes the one before it through one more zero byte, so t[0] must be complete
        // first.
        for (int k = 1; k < 8; ++k)
            for (uint32_t n = 0; n < 256; ++n)
                t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};
constexpr CrcTables kCrc;

void AppendBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

void AppendLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The largest block the zstd format allows, so longer data has to be split.
constexpr size_t kMaxRawBlock = 128 * 1024;
constexpr uint8_t kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

// The DDS bytes of a "ddsz" chunk's zstd frame: raw blocks only.
bool ReadRawFrame(const uint8_t* p, size_t size, std::vector<uint8_t>& out, std::string& error) {
    const uint8_t* const end = p + size;
    if (size < 5 || std::memcmp(p, kZstdMagic, 4) != 0) {
        error = "ddsz chunk without a zstd frame";
        return false;
    }
    const uint8_t descriptor = p[4];
    p += 5;
    // The top two bits choose the width of the content size field. The 0xA0 that KeptTextureChunk
    // writes gives flag 2 with the single-segment bit: a four-byte size and no window byte.
    const int sizeFlag = descriptor >> 6;
    const bool single = (descriptor & 0x20) != 0, checksum = (descriptor & 0x04) != 0;
    if ((descriptor & 0x08) || (descriptor & 0x03)) {
        error = "ddsz zstd frame with a dictionary or reserved bit";
        return false;
    }
    // Flags 1, 2 and 3 mean 2, 4 and 8 bytes; flag 0 means one byte in a single-segment frame and
    // no size at all otherwise.
    const size_t sizeBytes = sizeFlag == 0 ? (single ? 1 : 0) : size_t(1) << sizeFlag;
    const size_t headerRest = (single ? 0 : 1) + sizeBytes;
    if (size_t(end - p) < headerRest) {
        error = "ddsz zstd frame header cut short";
        return false;
    }
    if (!single) ++p; // window descriptor
    uint64_t content = 0;
    for (size_t i = 0; i < sizeBytes; ++i)
        content |= uint64_t(p[i]) << (8 * i);
    // The format stores a two-byte size less 256, so stored 0 means 256.
    if (sizeFlag == 1) content += 256;
    p += sizeBytes;
    out.clear();
    for (bool last = false; !last;) {
        if (end - p < 3) {
            error = "ddsz zstd frame cut short";
            return false;
        }
        // A block header is three little-endian bytes: bit 0 marks the last block, bits 1 and 2
        // give the type (0 is raw), and the rest the size.
        const uint32_t header = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        p += 3;
        last = (header & 1) != 0;
        const uint32_t type = (header >> 1) & 3, blockSize = header >> 3;
        if (type != 0) {
            error = "ddsz zstd frame with compressed blocks (not read)";
            return false;
        }
        // Checked before the copy, since the size comes from the data; on any later failure `out`
        // may hold the blocks read so far.
        if (size_t(end - p) < blockSize) {
            error = "ddsz zstd block cut short";
            return false;
        }
        out.insert(out.end(), p, p + blockSize);
        p += blockSize;
    }
    // The frame checksum only has to be present; ReadKeptTexture has already compared the CRC of
    // the whole chunk.
    if (checksum && end - p < 4) {
        error = "ddsz zstd frame checksum cut short";
        return false;
    }
    if (sizeBytes > 0 && content != out.size()) {
        error = "ddsz zstd frame of another size than it declares";
        return false;
    }
    return true;
}

} // namespace

// The engine is settled here for the object's life: hardware needs both Engine::Best and a
// processor that has it. The state starts from SHA-256's standard initial values.
Sha256::Sha256(Engine engine)
    : m_hardware(engine == Engine::Best && Sha256::HasHardware()), m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                                           0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                                           0x1f83d9ab, 0x5be0cd19} {}

// Takes input in pieces of any size, with the same digest however it is split. Between calls fewer
// than 64 bytes are pending: with 60 pending, 70 more complete one block with 4, hash another 64
// and leave 2.
void Sha256::Add(const uint8_t* data, size_t size) {
    m_total += size;
    if (m_pendingSize > 0) {
        const size_t take = std::min(size, 64 - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, data, take);
        m_pendingSize += take;
        data += take;
        size -= take;
        // The input ran out before the block was full, so nothing may be hashed yet.
        if (m_pendingSize < 64) return;
        Blocks(m_pending, 1);
        m_pendingSize = 0;
    }
    Blocks(data, size / 64);
    std::memcpy(m_pending, data + size / 64 * 64, size % 64);
    m_pendingSize = size % 64;
}

bool Sha256::HasHardware() {
#if defined(__x86_64__) || defined(__i386__)
    return HasShaExtensions();
#else
    return false;
#endif
}

void Sha256::Blocks(const uint8_t* data, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (m_hardware) {
        CompressBlocksSha(m_state, data, count);
        return;
    }
#endif
    CompressBlocks(m_state, data, count);
}

std::array<uint8_t, 32> Sha256::Finish() {
    // Taken before the padding goes through Add, which would count it into m_total.
    const uint64_t bits = m_total * 8;
    uint8_t tail[72] = {0x80};
    // Pads to 56 bytes past a block boundary, leaving 8 for the bit length. With 3 bytes pending
    // that is 53; with 60 it is 60 and runs into a second block. The most is 64, at 56 pending, so
    // 72 bytes of tail suffice.
    const size_t padding = (m_pendingSize < 56 ? 56 : 120) - m_pendingSize;
    for (int i = 0; i < 8; ++i)
        tail[padding + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    // This ends exactly on a block boundary, so all data is in m_state. The padding is now part of
    // the state, so no more input can follow.
    Add(tail, padding + 8);
    std::array<uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k)
            digest[size_t(4 * i + k)] = uint8_t(m_state[i] >> (24 - 8 * k));
    return digest;
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// ToBgra's first pixels, four a shuffle while a 16-byte load stays inside them; how many were done.
__attribute__((target("ssse3"))) size_t ToBgraShuffled(const uint8_t* in, size_t count, size_t channels,
                                                       uint8_t* out) {
    // An index of -128 writes a zero byte, which leaves room for the alpha ORed in for RGB; RGBA
    // keeps its own alpha.
    const __m128i order = channels == 3
                              ? _mm_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128)
                              : _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const __m128i alpha = channels == 3 ? _mm_set1_epi32(int(0xFF000000u)) : _mm_setzero_si128();
    size_t i = 0;
    // An RGB step uses 12 bytes but loads 16, so it needs six pixels left. Of 8 RGB pixels the
    // first four are done here, and the other four, only 12 bytes, are left to ToBgra's loop.
    for (; i + 4 <= count && (count - i) * channels >= 16; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * channels));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i),
                         _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
    }
    return i;
}

#endif

// Pixels of `channels` bytes, RGB or RGBA, as BGRA (alpha 255 where there is none).
void ToBgra(const uint8_t* in, size_t count, size_t channels, uint8_t* out) {
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasSsse3()) i = ToBgraShuffled(in, count, channels, out);
#endif
    for (; i < count; ++i) {
        const uint8_t* p = in + i * channels;
        uint8_t* q = out + 4 * i;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = channels == 4 ? p[3] : 255;
    }
}

} // namespace

// Converts through a stack buffer, 1024 pixels at a time, so an image needs no second copy; the
// pieces do not affect the hash. `channels` must be 3 or 4.
void PixelFingerprinter::Add(const uint8_t* pixels, size_t count, size_t channels) {
    uint8_t bgra[4096];
    while (count > 0) {
        const size_t n = std::min(count, sizeof bgra / 4);
        ToBgra(pixels, n, channels, bgra);
        m_hash.Add(bgra, n * 4);
        pixels += n * channels;
        count -= n;
    }
}

PixelFingerprint FingerprintPixels(const RgbaImage& image) {
    PixelFingerprinter f;
    f.AddRgba(image.pixels.data(), image.pixels.size() / 4);
    return f.Finish();
}

// The PNG kind of CRC-32: starts from all ones and is inverted at the end, giving 0 for no data.
uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (; size >= 8; size -= 8, data += 8) {
        // The running CRC is folded into the first four bytes. The first byte has seven more after
        // it in the group, hence t[7], and the last has none, hence t[0].
        const uint32_t lo = c ^ Le32(data), hi = Le32(data + 4);
        c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
            kCrc.t[4][lo >> 24] ^ kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^
            kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
    }
    for (; size > 0; --size, ++data)
        c = kCrc.t[0][(c ^ *data) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Returns the complete chunk, from length to CRC, ready to be put into a PNG; empty when the data
// is too large for one.
std::vector<uint8_t> KeptTextureChunk(const uint8_t* original, size_t size, const PixelFingerprint& pixels) {
    const bool dds = IsDdsData(original, size);
    std::vector<uint8_t> chunk;
    // PNG limits a length to 0x7FFFFFFF. At this bound a ddsz chunk adds 16384 block headers of 3
    // bytes and 41 other bytes, 49193 in all, which fits in the 65535 left.
    if (size > 0x7FFF0000u) return chunk; // over a chunk's length
    const size_t blocks = std::max<size_t>(1, (size + kMaxRawBlock - 1) / kMaxRawBlock);
    // 12 for length, type and CRC, 36 for the larger of the two prefixes, 9 for the zstd frame
    // header: enough that the vector never reallocates.
    chunk.reserve(12 + 36 + 9 + 3 * blocks + size);
    AppendBe32(chunk, 0); // the length, set below
    const char* type = dds ? "ddsz" : "flTx";
    chunk.insert(chunk.end(), type, type + 4);
    if (dds) {
        chunk.insert(chunk.end(), pixels.begin(), pixels.end());
        chunk.insert(chunk.end(), kZstdMagic, kZstdMagic + 4);
        chunk.push_back(0xA0);
        AppendLe(chunk, uint32_t(size), 4);
        for (size_t k = 0, at = 0; k < blocks; ++k) {
            const size_t n = std::min(kMaxRawBlock, size - at);
            // 300000 bytes make blocks of 131072, 131072 and 37856; only the third has the
            // last-block bit set. Type bits of 0 mark them raw.
            AppendLe(chunk, uint32_t(n) << 3 | (k + 1 == blocks ? 1u : 0u), 3);
            chunk.insert(chunk.end(), original + at, original + at + n);
            at += n;
        }
    } else {
        // Version, format and two zero bytes, which put the fingerprint at offset 4, where
        // ReadKeptTexture looks for it.
        chunk.insert(chunk.end(), {1, uint8_t(KeptFormat::Targa), 0, 0});
        chunk.insert(chunk.end(), pixels.begin(), pixels.end());
        chunk.insert(chunk.end(), original, original + size);
    }
    // The length counts the data alone, without its own field and the type; it must be taken
    // before the CRC is appended.
    const uint32_t length = uint32_t(chunk.size() - 8);
    for (int i = 0; i < 4; ++i)
        chunk[size_t(i)] = uint8_t(length >> (24 - 8 * i));
    // The CRC covers type and data but not the length.
    AppendBe32(chunk, Crc32(chunk.data() + 4, chunk.size() - 4));
    return chunk;
}

// Finds the first ddsz or flTx chunk before IEND; chunks of other types are skipped without
// checking their CRC. The fingerprint is handed over, not compared with the PNG's pixels.
bool ReadKeptTexture(const uint8_t* png, size_t size, KeptTexture& kept, std::string& error) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(png, kSignature, 8) != 0) {
        error = "not PNG data";
        return false;
    }
    for (size_t at = 8;;) {
        // `at` never passes `size`, as each chunk is checked to fit before it is stepped over, so
        // the subtraction cannot wrap.
        if (size - at < 8) {
            error = "PNG without a kept texture chunk (cut short before IEND)";
            return false;
        }
        const uint32_t length = Be32(png + at);
        const uint8_t* type = png + at + 4;
        // The sum is made in 64 bits so that it cannot wrap where size_t has 32; the 4 is the CRC
        // after the data.
        if (length > 0x7FFFFFFFu || (size - at - 8) < uint64_t(length) + 4) {
            error = "PNG chunk cut short";
            return false;
        }
        const uint8_t* data = png + at + 8;
        if (std::memcmp(type, "IEND", 4) == 0) {
            error = "PNG without a kept texture chunk";
            return false;
        }
        const bool ddsz = std::memcmp(type, "ddsz", 4) == 0, ours = std::memcmp(type, "flTx", 4) == 0;
        if (!ddsz && !ours) {
            at += 12 + size_t(length);
            continue;
        }
        if (Crc32(type, size_t(length) + 4) != Be32(data + length)) {
            error = std::string(ddsz ? "ddsz" : "flTx") + " chunk fails its CRC";
            return false;
        }
        // 36 is the flTx header and fingerprint. For ddsz it leaves at least 4 bytes after the
        // fingerprint, and ReadRawFrame checks the rest.
        if (length < 36) {
            error = std::string(ddsz ? "ddsz" : "flTx") + " chunk too short for its fingerprint";
            return false;
        }
        if (ddsz) {
            std::memcpy(kept.fingerprint.data(), data, 32);
            kept.format = KeptFormat::Dds;
            return ReadRawFrame(data + 32, length - 32, kept.bytes, error);
        }
        // Either format is accepted here, though KeptTextureChunk writes flTx only for Targa.
        if (data[0] != 1 || (data[1] != uint8_t(KeptFormat::Dds) && data[1] != uint8_t(KeptFormat::Targa))) {
            error =
                "flTx chunk of version " + std::to_string(data[0]) + ", format " + std::to_string(data[1]);
            return false;
        }
        kept.format = KeptFormat(data[1]);
        std::memcpy(kept.fingerprint.data(), data + 4, 32);
        kept.bytes.assign(data + 36, data + length);
        return true;
    }
}

} // namespace conv
