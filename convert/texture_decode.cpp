// DDS layout: "DDS " then a 124-byte header (flags 8, height 12, width 16, mip count 28, pixel format at
// 76: flags 80, four-character code 84, bit count 88, red/green/blue/alpha masks 92..104; caps2 112), an
// optional 20-byte DX10 header (format at 128), then the images, largest first.
#include "convert/texture_decode.h"

#include "convert/cpu_features.h"
#include "convert/texture_keep.h"
#include "fw/file_source.h"

#ifndef FL_PNG_WITH_STB
#include "convert/zlib_stream.h"
#endif
#include <stb_image.h>
#ifdef FL_PNG_WITH_STB
#include <stb_image_write.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace conv {

namespace {

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
           uint32_t(uint8_t(code[3])) << 24;
}

constexpr uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCC = 0x4, kRgb = 0x40, kLuminance = 0x20000;
constexpr uint32_t kCubeMap = 0x200, kVolume = 0x200000;
constexpr int kMaxSide = 16384;

struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    uint8_t widened[256] = {}; // each value of a channel of at most 8 bits, widened
    explicit Channel(uint32_t m) : mask(m) {
        if (!mask) return;
        while (!((mask >> shift) & 1))
            ++shift;
        max = mask >> shift;
        if (max <= 255)
            for (uint32_t v = 0; v <= max; ++v)
                widened[v] = Widen(v);
    }
    uint8_t Widen(uint32_t v) const { return uint8_t((uint64_t(v) * 255 + max / 2) / max); }
    uint8_t Get(uint32_t pixel, uint8_t absent) const {
        if (!mask) return absent;
        const uint32_t v = (pixel & mask) >> shift;
        return max <= 255 ? widened[v] : Widen(v);
    }
};

bool DecodeUncompressed(const uint8_t* pixels, size_t available, int width, int height, uint32_t flags,
                        uint32_t bits, const uint32_t masks[4], RgbaImage& image, std::string& error) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        error = "DDS with " + std::to_string(bits) + " bits per pixel";
        return false;
    }
    const size_t bytesPerPixel = bits / 8;
    const size_t rowBytes = size_t(width) * bytesPerPixel;
    if (available / rowBytes < size_t(height)) {
        error = "DDS pixel data shorter than its image";
        return false;
    }
    const bool luminance = (flags & kLuminance) != 0;
    const bool alphaOnly = (flags & kAlphaOnly) != 0 && !(flags & (kRgb | kLuminance));
    if (!(flags & (kRgb | kLuminance)) && !alphaOnly) {
        error = "DDS pixel format without colour masks";
        return false;
    }
    const Channel red(alphaOnly ? 0 : masks[0]), green(luminance || alphaOnly ? 0 : masks[1]),
        blue(luminance || alphaOnly ? 0 : masks[2]);
    const Channel alpha((flags & (kAlphaPixels | kAlphaOnly)) ? masks[3] : 0);
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height) * 4);
    uint8_t* out = image.pixels.data();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + size_t(y) * rowBytes;
        for (int x = 0; x < width; ++x, out += 4) {
            const uint8_t* p = row + size_t(x) * bytesPerPixel;
            uint32_t v = 0;
            for (size_t b = 0; b < bytesPerPixel; ++b)
                v |= uint32_t(p[b]) << (8 * b);
            if (alphaOnly) {
                out[0] = out[1] = out[2] = 255;
            } else {
                out[0] = red.Get(v, 0);
                out[1] = luminance ? out[0] : green.Get(v, 0);
                out[2] = luminance ? out[0] : blue.Get(v, 0);
            }
            out[3] = alpha.Get(v, 255);
        }
    }
    return true;
}

enum class BlockFormat { Dxt1, Dxt3, Dxt5 };

uint32_t Rgba(int r, int g, int b, int a) {
    const uint8_t bytes[4] = {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// A block's four colours as 24-bit words (red in the low byte) from its two 5:6:5 end points: the points
// between them a third and two thirds of the way (integer division), or in three-colour mode (DXT1 when
// the first end point is not above the second) the half way point and black. The three channels are
// worked on at once in 21-bit lanes of a 64-bit word: (x * 683) >> 11 is x / 3 for every x up to 765, and
// no lane's product reaches the next lane.
inline uint64_t Lanes565(uint32_t packed) {
    const uint64_t red = packed >> 11, green = (packed >> 5) & 0x3F, blue = packed & 0x1F;
    return ((red << 3) | (red >> 2)) | ((green << 2) | (green >> 4)) << 21 |
           ((blue << 3) | (blue >> 2)) << 42;
}

inline uint32_t LanesRgb(uint64_t lanes) {
    return uint32_t((lanes & 0xFF) | ((lanes >> 13) & 0xFF00) | ((lanes >> 26) & 0xFF0000));
}

void ColourPoints(uint32_t endpoints, bool dxt1, uint32_t palette[4]) {
    const uint32_t a = endpoints & 0xFFFF, b = endpoints >> 16;
    const uint64_t c0 = Lanes565(a), c1 = Lanes565(b);
    palette[0] = LanesRgb(c0);
    palette[1] = LanesRgb(c1);
    if (dxt1 && a <= b) {
        palette[2] = LanesRgb((c0 + c1) >> 1);
        palette[3] = 0;
    } else {
        palette[2] = LanesRgb((2 * c0 + c1) * 683 >> 11);
        palette[3] = LanesRgb((c0 + 2 * c1) * 683 >> 11);
    }
}

// A 24-bit colour word and an alpha as a pixel word (its bytes red, green, blue, alpha in memory).
uint32_t WithAlpha(uint32_t rgb, int alpha) {
    return Rgba(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF), alpha);
}

// One 4x4 block into `pixels` (16 RGBA values, row by row). Colour: two 5:6:5 end points and 2-bit indices
// into the four colours of ColourPoints, the fourth transparent in DXT1's three-colour mode. DXT3
// alpha: 4 bits a pixel, widened by repetition. DXT5 alpha: two end points and 3-bit indices into six
// points between them (a0 > a1), else four between them and 0 and 255.
void DecodeBlock(const uint8_t* block, BlockFormat format, uint32_t pixels[16]) {
    const bool dxt1 = format == BlockFormat::Dxt1;
    const uint8_t* colour = dxt1 ? block : block + 8;
    const uint32_t endpoints = U32(colour);
    uint32_t palette[4];
    ColourPoints(endpoints, dxt1, palette);
    // In DXT3 and DXT5 the colour words leave alpha 0, for the alpha words to be OR-ed in; DXT1's
    // three-colour mode makes its fourth colour transparent.
    const int opaque = dxt1 ? 255 : 0;
    const bool transparentFourth = dxt1 && (endpoints & 0xFFFF) <= (endpoints >> 16);
    for (int k = 0; k < 4; ++k)
        palette[k] = WithAlpha(palette[k], k == 3 && transparentFourth ? 0 : opaque);
    const uint32_t indices = U32(colour + 4);
    if (dxt1) {
        for (int i = 0; i < 16; ++i)
            pixels[i] = palette[(indices >> (2 * i)) & 3];
        return;
    }

    uint64_t bits = 0; // DXT3: 4 bits a pixel; DXT5: the two end points, then 3 bits a pixel
    for (int k = 7; k >= 0; --k)
        bits = bits << 8 | block[k];
    if (format == BlockFormat::Dxt3) {
        for (int i = 0; i < 16; ++i)
            pixels[i] = palette[(indices >> (2 * i)) & 3] | Rgba(0, 0, 0, int((bits >> (4 * i)) & 0xF) * 17);
        return;
    }
    const int a0 = block[0], a1 = block[1];
    uint32_t codes[8] = {Rgba(0, 0, 0, a0), Rgba(0, 0, 0, a1)};
    if (a0 <= a1) {
        for (int i = 1; i < 5; ++i)
            codes[1 + i] = Rgba(0, 0, 0, ((5 - i) * a0 + i * a1) / 5);
        codes[6] = Rgba(0, 0, 0, 0);
        codes[7] = Rgba(0, 0, 0, 255);
    } else {
        for (int i = 1; i < 7; ++i)
            codes[1 + i] = Rgba(0, 0, 0, ((7 - i) * a0 + i * a1) / 7);
    }
    bits >>= 16;
    for (int i = 0; i < 16; ++i)
        pixels[i] = palette[(indices >> (2 * i)) & 3] | codes[(bits >> (3 * i)) & 7];
}

size_t BlockBytes(BlockFormat format) {
    return format == BlockFormat::Dxt1 ? 8 : 16;
}

// Whether the image's blocks fit in the data.
bool BlocksFit(size_t available, int width, int height, BlockFormat format) {
    const size_t blocksWide = size_t(width + 3) / 4, blocksHigh = size_t(height + 3) / 4;
    return available / BlockBytes(format) / blocksWide >= blocksHigh;
}

void Store32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, 4);
}

// A DXT1 block's palette: kept from the block before while the end points stay the same (false), else
// made for `points` (true).
bool RefreshPalette(uint32_t points, uint32_t& endpoints, uint32_t palette[4]) {
    if (points == endpoints) return false;
    endpoints = points;
    ColourPoints(points, true, palette);
    return true;
}

// A whole DXT1 block as RGB into four rows `stride` bytes apart: each row's four pixels as three
// little-endian words.
void Dxt1BlockRgb(const uint8_t* block, uint8_t* at, size_t stride, uint32_t& endpoints,
                  uint32_t palette[4]) {
    RefreshPalette(U32(block), endpoints, palette);
    const uint32_t indices = U32(block + 4);
    for (int py = 0; py < 4; ++py, at += stride) {
        const uint32_t row = indices >> (8 * py);
        const uint32_t p0 = palette[row & 3], p1 = palette[(row >> 2) & 3], p2 = palette[(row >> 4) & 3],
                       p3 = palette[(row >> 6) & 3];
        Store32(at, p0 | p1 << 24);
        Store32(at + 4, p1 >> 8 | p2 << 16);
        Store32(at + 8, p2 >> 16 | p3 << 8);
    }
}

// Whole DXT1 blocks [0, count) of a strip four rows high as RGB, left to right.
void Dxt1StripRgb(const uint8_t* blocks, size_t count, uint8_t* top, size_t stride, uint32_t& endpoints,
                  uint32_t palette[4]) {
    for (size_t bx = 0; bx < count; ++bx)
        Dxt1BlockRgb(blocks + bx * 8, top + bx * 12, stride, endpoints, palette);
}

#if defined(__x86_64__) || defined(__i386__)
// For the four 2-bit indices of a block's row, the byte shuffle that takes each pixel's red, green and blue
// from a palette of four 32-bit words; the last four bytes are left zero.
struct RowShuffles {
    alignas(16) uint8_t masks[256][16];
    constexpr RowShuffles() : masks() {
        for (int row = 0; row < 256; ++row)
            for (int px = 0; px < 4; ++px) {
                const int index = (row >> (2 * px)) & 3;
                for (int c = 0; c < 3; ++c)
                    masks[row][3 * px + c] = uint8_t(4 * index + c);
                masks[row][12 + px] = 0x80;
            }
    }
};
constexpr RowShuffles kRowShuffles;

// As Dxt1StripRgb, a row of a block in one shuffle: 16 bytes are stored, the last four of them into the
// next block's first pixel, which that block writes afterwards; the strip's last block is written as 12.
__attribute__((target("ssse3"))) void Dxt1StripRgbShuffled(const uint8_t* blocks, size_t count, uint8_t* top,
                                                           size_t stride, uint32_t& endpoints,
                                                           uint32_t palette[4]) {
    if (count == 0) return;
    __m128i colours = _mm_loadu_si128(reinterpret_cast<const __m128i*>(palette));
    for (size_t bx = 0; bx + 1 < count; ++bx) {
        const uint8_t* block = blocks + bx * 8;
        if (RefreshPalette(U32(block), endpoints, palette))
            colours = _mm_loadu_si128(reinterpret_cast<const __m128i*>(palette));
        const uint32_t indices = U32(block + 4);
        uint8_t* at = top + bx * 12;
        for (int py = 0; py < 4; ++py, at += stride) {
            const __m128i mask = _mm_load_si128(
                reinterpret_cast<const __m128i*>(kRowShuffles.masks[(indices >> (8 * py)) & 0xFF]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_shuffle_epi8(colours, mask));
        }
    }
    Dxt1BlockRgb(blocks + (count - 1) * 8, top + (count - 1) * 12, stride, endpoints, palette);
}

#endif

// The blocks' pixels into rows `stride` bytes apart from `first`: kChannels bytes a pixel, RGBA or (3) RGB
// with alpha left out. The blocks fit in the data (BlocksFit).
template <size_t kChannels>
void DecodeBlocksInto(const uint8_t* blocks, int width, int height, BlockFormat format, uint8_t* first,
                      size_t stride) {
    const size_t blockBytes = BlockBytes(format);
    const size_t blocksWide = size_t(width + 3) / 4, blocksHigh = size_t(height + 3) / 4;
    const size_t w = size_t(width), h = size_t(height);
    constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    uint32_t endpoints = 0, palette[4];
    ColourPoints(endpoints, true, palette);
    for (size_t by = 0; by < blocksHigh; ++by) {
        const size_t rows = std::min<size_t>(4, h - by * 4);
        uint8_t* top = first + by * 4 * stride;
        const uint8_t* block = blocks + by * blocksWide * blockBytes;
        size_t bx = 0;
        if (kChannels == 3 && kLittleEndian && format == BlockFormat::Dxt1 && rows == 4) {
            bx = w / 4; // the whole blocks; a last one cut by the image's edge below
#if defined(__x86_64__) || defined(__i386__)
            if (HasSsse3())
                Dxt1StripRgbShuffled(block, bx, top, stride, endpoints, palette);
            else
#endif
                Dxt1StripRgb(block, bx, top, stride, endpoints, palette);
            block += bx * blockBytes;
        }
        for (; bx < blocksWide; ++bx, block += blockBytes) {
            uint32_t pixels[16];
            DecodeBlock(block, format, pixels);
            uint8_t* at = top + bx * 4 * kChannels;
            const size_t columns = std::min<size_t>(4, w - bx * 4);
            if (columns == 4 && rows == 4) {
                for (size_t py = 0; py < 4; ++py) {
                    uint8_t* row = at + py * stride;
                    const uint32_t* p = &pixels[py * 4];
                    if (kChannels == 4) {
                        std::memcpy(row, p, 16);
                        continue;
                    }
                    // Four bytes a pixel, the fourth overwritten by the next; the last pixel's three.
                    std::memcpy(row, p, 4);
                    std::memcpy(row + 3, p + 1, 4);
                    std::memcpy(row + 6, p + 2, 4);
                    std::memcpy(row + 9, p + 3, 3);
                }
                continue;
            }
            // A pixel word's bytes are red, green, blue, alpha in memory (Rgba).
            for (size_t py = 0; py < rows; ++py)
                for (size_t px = 0; px < columns; ++px)
                    std::memcpy(at + py * stride + px * kChannels, &pixels[py * 4 + px], kChannels);
        }
    }
}

bool DecodeBlocks(const uint8_t* blocks, size_t available, int width, int height, BlockFormat format,
                  RgbaImage& image, std::string& error) {
    if (!BlocksFit(available, width, height, format)) {
        error = "DDS block data shorter than its image";
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height) * 4); // every pixel is written below
    DecodeBlocksInto<4>(blocks, width, height, format, image.pixels.data(), size_t(width) * 4);
    return true;
}

// Where a DDS file's first image lies and how it is stored.
struct DdsLayout {
    int width = 0;
    int height = 0;
    size_t offset = 128; // of the pixel data
    bool blocks = false;
    BlockFormat format = BlockFormat::Dxt1; // when blocks
    // When not blocks: the pixel format's flags, bits a pixel and red, green, blue and alpha masks.
    uint32_t flags = 0;
    uint32_t bits = 0;
    uint32_t masks[4] = {};
};

bool ReadDdsLayout(const uint8_t* data, size_t size, DdsLayout& layout, std::string& error) {
    if (size < 128) {
        error = "DDS header is cut short";
        return false;
    }
    const uint32_t height = U32(data + 12), width = U32(data + 16);
    const uint32_t formatFlags = U32(data + 80), fourCC = U32(data + 84);
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        error = "DDS of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return false;
    }
    if (U32(data + 112) & (kCubeMap | kVolume)) {
        error = "DDS cube map or volume";
        return false;
    }
    layout.width = int(width);
    layout.height = int(height);
    layout.offset = 128;
    if (!(formatFlags & kFourCC)) {
        layout.flags = formatFlags;
        layout.bits = U32(data + 88);
        for (int k = 0; k < 4; ++k)
            layout.masks[k] = U32(data + 92 + 4 * k);
        return true;
    }
    uint32_t code = fourCC;
    if (code == FourCC("DX10")) {
        if (size < 148) {
            error = "DDS DX10 header is cut short";
            return false;
        }
        layout.offset = 148;
        static const uint32_t kRgba[4] = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
        static const uint32_t kBgra[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        switch (U32(data + 128)) {
        case 70:
        case 71:
        case 72:
            code = FourCC("DXT1");
            break;
        case 73:
        case 74:
        case 75:
            code = FourCC("DXT3");
            break;
        case 76:
        case 77:
        case 78:
            code = FourCC("DXT5");
            break;
        case 28:
        case 29:
        case 87:
        case 91:
            layout.flags = kRgb | kAlphaPixels;
            layout.bits = 32;
            std::memcpy(layout.masks, U32(data + 128) < 80 ? kRgba : kBgra, sizeof layout.masks);
            return true;
        default:
            error = "DDS DX10 format " + std::to_string(U32(data + 128));
            return false;
        }
    }
    layout.blocks = true;
    if (code == FourCC("DXT1")) {
        layout.format = BlockFormat::Dxt1;
    } else if (code == FourCC("DXT2") || code == FourCC("DXT3")) {
        layout.format = BlockFormat::Dxt3;
    } else if (code == FourCC("DXT4") || code == FourCC("DXT5")) {
        layout.format = BlockFormat::Dxt5;
    } else {
        char text[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
        for (int i = 0; i < 4; ++i)
            if (text[i] < 32 || text[i] > 126) text[i] = '?';
        error = std::string("DDS compression ") + text;
        return false;
    }
    return true;
}

// The image as stb_image decodes it, as RGBA; false with the reason, which names the `kind` of image, when
// it cannot.
bool DecodeWithStb(const uint8_t* data, size_t size, const char* kind, RgbaImage& image, std::string& error) {
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, int(size), &width, &height, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        error = std::string(kind) + " image not decoded: " + (reason ? reason : "unknown reason");
        return false;
    }
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.pixels.assign(pixels, pixels + size_t(image.width) * size_t(image.height) * 4);
    stbi_image_free(pixels);
    return true;
}

} // namespace

bool IsDdsData(const uint8_t* data, size_t size) {
    auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; };
    return size >= 3 && upper(data[0]) == 'D' && upper(data[1]) == 'D' && upper(data[2]) == 'S';
}

bool DecodeDds(const uint8_t* data, size_t size, RgbaImage& image, std::string& error) {
    DdsLayout layout;
    if (!ReadDdsLayout(data, size, layout, error)) return false;
    if (layout.blocks)
        return DecodeBlocks(data + layout.offset, size - layout.offset, layout.width, layout.height,
                            layout.format, image, error);
    return DecodeUncompressed(data + layout.offset, size - layout.offset, layout.width, layout.height,
                              layout.flags, layout.bits, layout.masks, image, error);
}

namespace {

// An uncompressed colour-mapped Targa image of 8-bit indices into a 24- or 32-bit map (how the game stores
// them), decoded as stb_image decodes it: the map's first-entry field skips that many bytes, an index past
// the map's end takes entry 0, rows run bottom up unless bit 5 of the descriptor is set. False, nothing
// done, for any other image or one whose bytes are not all there: stb_image reads those.
bool DecodeColourMappedTarga(const uint8_t* data, size_t size, RgbaImage& image) {
    const unsigned mapBits = data[7], entries = data[5] | data[6] << 8;
    if (data[1] != 1 || data[2] != 1 || data[16] != 8 || (mapBits != 24 && mapBits != 32) || entries == 0)
        return false;
    const size_t entryBytes = mapBits / 8, width = data[12] | data[13] << 8,
                 height = data[14] | data[15] << 8;
    const size_t map = 18 + size_t(data[0]) + size_t(data[3] | data[4] << 8);
    const size_t pixelsAt = map + entries * entryBytes;
    if (width == 0 || height == 0 || pixelsAt > size || (size - pixelsAt) / width < height) return false;
    uint32_t colours[256];
    for (size_t k = 0; k < 256; ++k) {
        const uint8_t* e = data + map + (k < entries ? k : 0) * entryBytes;
        colours[k] = Rgba(e[2], e[1], e[0], entryBytes == 4 ? e[3] : 255);
    }
    image.width = int(width);
    image.height = int(height);
    image.pixels.resize(width * height * 4);
    const bool bottomUp = (data[17] & 0x20) == 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* in = data + pixelsAt + y * width;
        uint8_t* out = image.pixels.data() + (bottomUp ? height - 1 - y : y) * width * 4;
        for (size_t x = 0; x < width; ++x, out += 4)
            std::memcpy(out, &colours[in[x]], 4);
    }
    return true;
}

// Rows reversed in place, for images stored bottom up.
void ReverseRows(RgbaImage& image) {
    const size_t rowBytes = size_t(image.width) * 4;
    uint8_t* p = image.pixels.data();
    for (size_t top = 0, bottom = size_t(image.height) - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(p + top * rowBytes, p + (top + 1) * rowBytes, p + bottom * rowBytes);
}

// A run-length Targa image, decoded as stb_image decodes it but straight into the image: type 9 of 8-bit
// indices into a 24- or 32-bit map (an index past the map's end takes entry 0), or type 10 or 11 of 8-bit
// grey, 24-bit or 32-bit pixels (blue, green, red, alpha) right after the image ID. Packets of a byte then
// pixels run through the rows: bit 7 set, one pixel repeated, else that many pixels stored; bits 0-6 the
// count less one. Bytes past the data's end read as 0; rows run bottom up unless bit 5 of the descriptor is
// set. False, nothing done, for other images (stb_image reads those).
bool DecodeRunLengthTarga(const uint8_t* data, size_t size, RgbaImage& image) {
    const unsigned type = data[2], bits = data[16];
    const size_t width = data[12] | data[13] << 8, height = data[14] | data[15] << 8;
    if (width == 0 || height == 0) return false;
    size_t at = 18 + size_t(data[0]);
    uint32_t colours[256];
    if (data[1] == 1) {
        const unsigned mapBits = data[7], entries = data[5] | data[6] << 8;
        if (type != 9 || bits != 8 || (mapBits != 24 && mapBits != 32) || entries == 0) return false;
        const size_t entryBytes = mapBits / 8, map = at + size_t(data[3] | data[4] << 8);
        at = map + entries * entryBytes;
        if (at > size) return false;
        for (size_t k = 0; k < 256; ++k) {
            const uint8_t* e = data + map + (k < entries ? k : 0) * entryBytes;
            colours[k] = Rgba(e[2], e[1], e[0], entryBytes == 4 ? e[3] : 255);
        }
    } else if (data[1] != 0 || (type != 10 && type != 11) || (bits != 8 && bits != 24 && bits != 32)) {
        return false;
    }
    const uint8_t* p = data + std::min(at, size);
    const uint8_t* const end = data + size;
    auto next = [&]() -> uint32_t { return p < end ? *p++ : 0; };
    auto pixel = [&]() -> uint32_t {
        if (data[1] == 1) return colours[next()];
        if (bits == 8) {
            const uint32_t v = next();
            return Rgba(int(v), int(v), int(v), 255);
        }
        const uint32_t b = next(), g = next(), r = next();
        return Rgba(int(r), int(g), int(b), bits == 32 ? int(next()) : 255);
    };
    const size_t total = width * height;
    image.width = int(width);
    image.height = int(height);
    image.pixels.resize(total * 4); // every pixel is written below
    uint8_t* out = image.pixels.data();
    for (size_t i = 0; i < total;) {
        const uint32_t packet = next();
        const size_t count = std::min<size_t>(1 + (packet & 127), total - i);
        if (packet & 0x80) {
            const uint32_t v = pixel();
            for (size_t k = 0; k < count; ++k, out += 4)
                std::memcpy(out, &v, 4);
        } else {
            for (size_t k = 0; k < count; ++k, out += 4) {
                const uint32_t v = pixel();
                std::memcpy(out, &v, 4);
            }
        }
        i += count;
    }
    if ((data[17] & 0x20) == 0) ReverseRows(image);
    return true;
}

// The most pixels a run-length Targa image of `size` bytes can give: 128 for each packet of the densest
// kind (a run: its byte and one pixel) that the bytes after the header, image ID and colour map can hold,
// counting a packet cut short (its pixels read as 0) as one.
uint64_t RunLengthTargaCapacity(const uint8_t* data, size_t size) {
    const bool indexed = data[1] == 1;
    const unsigned bits = data[16], mapBits = data[7];
    const unsigned pixelBits = indexed && bits != 16 ? 8 : bits == 15 ? 16 : std::max(8u, bits);
    const uint64_t pixelBytes = (pixelBits + 7) / 8;
    uint64_t start = 18 + uint64_t(data[0]);
    if (indexed) {
        const uint64_t entryBytes = mapBits == 15 || mapBits == 16 ? 2 : std::max(1u, (mapBits + 7) / 8);
        start += uint64_t(data[3] | data[4] << 8) + uint64_t(data[5] | data[6] << 8) * entryBytes;
    }
    const uint64_t available = size > start ? size - start : 0;
    return 128 * ((available + pixelBytes) / (1 + pixelBytes));
}

} // namespace

bool DecodeTarga(const uint8_t* data, size_t size, RgbaImage& image, std::string& error) {
    if (size < 18 || size > size_t(INT32_MAX)) {
        error = "Targa image is cut short";
        return false;
    }
    // Width at 12, height at 14. A run-length packet of two bytes gives at most 128 pixels, so no image holds
    // more than 64 pixels a byte after its header; stb_image would make and fill the whole image first. A
    // run-length image is held to what its packets of the densest kind give after the image ID and map (a
    // byte of grey pixels or indices gives 256 bytes of RGBA). No side may pass a DDS image's limit.
    const unsigned declaredWidth = data[12] | data[13] << 8, declaredHeight = data[14] | data[15] << 8;
    const uint64_t declared = uint64_t(declaredWidth) * declaredHeight;
    const std::string sizes = std::to_string(declaredWidth) + " x " + std::to_string(declaredHeight) +
                              " pixels in " + std::to_string(size) + " bytes";
    if (declaredWidth > kMaxSide || declaredHeight > kMaxSide) {
        error = "Targa image of " + sizes + ": over " + std::to_string(kMaxSide) + " a side";
        return false;
    }
    const uint64_t capacity = data[2] >= 8 ? RunLengthTargaCapacity(data, size) : 64 * uint64_t(size - 18);
    if (declared > capacity) {
        error = (data[2] >= 8 ? "Targa run-length image of " : "Targa image of ") + sizes;
        if (data[2] >= 8) error += ", which hold at most " + std::to_string(capacity);
        return false;
    }
    // Uncompressed true-colour and grey images but 15- and 16-bit colour are read by stb_image a row at a
    // time right after the image ID, and rows past the data's end are left unset: they must all be there.
    const unsigned type = data[2], bits = data[16];
    const bool rgb16 = type == 2 && (bits == 15 || bits == 16);
    if ((type == 2 || type == 3) && !rgb16 && 18 + uint64_t(data[0]) + declared * ((bits + 7) / 8) > size) {
        error = "Targa image shorter than its pixels";
        return false;
    }
    // The Targa image types (colour-mapped, true-colour, grey; plain or run-length): stb_image would take any
    // other bytes for whatever format they look like (a "P5" at the start for a grey PNM image).
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) {
        error = "Targa image of type " + std::to_string(type) + ", which holds no image the game draws";
        return false;
    }
    if (type >= 8 && DecodeRunLengthTarga(data, size, image)) return true;
    if (DecodeColourMappedTarga(data, size, image)) return true;
    RgbaImage decoded;
    if (!DecodeWithStb(data, size, "Targa", decoded, error)) return false;
    if (decoded.width <= 0 || decoded.height <= 0 || unsigned(decoded.width) != declaredWidth ||
        unsigned(decoded.height) != declaredHeight) {
        error = "Targa image of " + sizes + " decoded as another format";
        return false;
    }
    image = std::move(decoded);
    return true;
}

bool DecodeTextureImage(const uint8_t* data, size_t size, RgbaImage& image, std::string& error) {
    return IsDdsData(data, size) ? DecodeDds(data, size, image, error)
                                 : DecodeTarga(data, size, image, error);
}

namespace {

// Width, height and pixels that fit together.
bool HasPixels(const RgbaImage& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == size_t(image.width) * size_t(image.height) * 4;
}

// Every alpha byte 255: written as RGB. The pixels are AND-ed together a run at a time, so that the
// loop has no branch a pixel and a translucent image is known early.
bool IsOpaque(const RgbaImage& image) {
    static const uint8_t kAlphaBytes[4] = {0, 0, 0, 255};
    uint32_t alphaMask;
    std::memcpy(&alphaMask, kAlphaBytes, 4);
    const uint8_t* p = image.pixels.data();
    const size_t count = image.pixels.size() / 4;
    constexpr size_t kRun = 1024;
    for (size_t i = 0; i < count; i += kRun) {
        const size_t end = std::min(count, i + kRun);
        uint32_t all = 0xFFFFFFFFu;
        for (size_t k = i; k < end; ++k) {
            uint32_t v;
            std::memcpy(&v, p + k * 4, 4);
            all &= v;
        }
        if ((all & alphaMask) != alphaMask) return false;
    }
    return true;
}

} // namespace

#ifdef FL_PNG_WITH_STB

// Without libpng (the Windows build): stb_image_write's encoder, filtered and compressed its own way.
std::vector<uint8_t> EncodePng(const RgbaImage& image) {
    std::vector<uint8_t> png;
    if (!HasPixels(image)) return png;
    const bool opaque = IsOpaque(image);
    std::vector<uint8_t> rgb;
    if (opaque) {
        rgb.reserve(image.pixels.size() / 4 * 3);
        for (size_t i = 0; i < image.pixels.size(); i += 4)
            rgb.insert(rgb.end(), image.pixels.begin() + long(i), image.pixels.begin() + long(i + 3));
    }
    const int channels = opaque ? 3 : 4;
    const int ok = stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<uint8_t>*>(context);
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            out->insert(out->end(), bytes, bytes + size);
        },
        &png, image.width, image.height, channels, opaque ? rgb.data() : image.pixels.data(),
        image.width * channels);
    if (!ok) png.clear();
    return png;
}

namespace {

// The PNG of the image with the chunk put before IEND (stb_image_write's last 12 bytes).
std::vector<uint8_t> PngKeeping(const RgbaImage& image, const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> png = EncodePng(image);
    if (png.size() >= 12) png.insert(png.end() - 12, chunk.begin(), chunk.end());
    return png;
}

} // namespace

#else

namespace {

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void AppendChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
    AppendU32(out, uint32_t(size));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    AppendU32(out, PngCrc32(out.data() + typeAt, size + 4));
}

// The PNG around the rows (each a filter byte and the pixels) as a zlib stream, with the chunk given (whole)
// before IEND; empty when the stream cannot be made.
std::vector<uint8_t> PngOfRows(const fw::ByteBuffer& rows, size_t width, size_t height, bool opaque,
                               const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> png;
    size_t streamSize = 0;
    const fw::ByteBuffer stream = ZlibCompressor().Compress(rows.data(), rows.size(), streamSize);
    if (streamSize == 0 || streamSize > 0x7FFFFFFFu) return png;

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png.reserve(8 + 25 + 12 + streamSize + chunk.size() + 12);
    png.insert(png.end(), kSignature, kSignature + 8);
    std::vector<uint8_t> header;
    AppendU32(header, uint32_t(width));
    AppendU32(header, uint32_t(height));
    // bit depth 8, colour type 2 (RGB) or 6 (RGBA), deflate, adaptive filtering, no interlace
    header.insert(header.end(), {8, uint8_t(opaque ? 2 : 6), 0, 0, 0});
    AppendChunk(png, "IHDR", header.data(), header.size());
    AppendChunk(png, "IDAT", stream.data(), streamSize);
    png.insert(png.end(), chunk.begin(), chunk.end());
    AppendChunk(png, "IEND", nullptr, 0);
    return png;
}

// No DXT1 block in the data has a transparent pixel: none has its first end point at most the second and
// an index 3. (Pixels past the image's edge count too: a block may be taken for transparent that is not.)
bool Dxt1BlocksOpaque(const uint8_t* blocks, size_t count) {
    for (size_t k = 0; k < count; ++k, blocks += 8) {
        const uint32_t a = uint32_t(blocks[0]) | uint32_t(blocks[1]) << 8;
        const uint32_t b = uint32_t(blocks[2]) | uint32_t(blocks[3]) << 8;
        const uint32_t indices = U32(blocks + 4);
        if (a <= b && (indices & (indices >> 1) & 0x55555555u) != 0) return false;
    }
    return true;
}

// An opaque DXT1 image's PNG, its blocks decoded straight into the RGB rows; false (nothing made) for any
// other image.
bool EncodeOpaqueDxt1(const uint8_t* data, size_t size, std::vector<uint8_t>& png, int& width, int& height) {
    DdsLayout layout;
    std::string ignored;
    if (!IsDdsData(data, size) || !ReadDdsLayout(data, size, layout, ignored) || !layout.blocks ||
        layout.format != BlockFormat::Dxt1 ||
        !BlocksFit(size - layout.offset, layout.width, layout.height, layout.format))
        return false;
    const uint8_t* blocks = data + layout.offset;
    const size_t w = size_t(layout.width), h = size_t(layout.height);
    if (!Dxt1BlocksOpaque(blocks, ((w + 3) / 4) * ((h + 3) / 4))) return false;
    const size_t rowBytes = 1 + w * 3;
    fw::ByteBuffer rows(rowBytes * h);
    DecodeBlocksInto<3>(blocks, layout.width, layout.height, layout.format, rows.data() + 1, rowBytes);
    PixelFingerprinter fingerprint;
    for (size_t y = 0; y < h; ++y) {
        rows.data()[y * rowBytes] = 0; // no filter
        fingerprint.AddRgb(rows.data() + y * rowBytes + 1, w);
    }
    png = PngOfRows(rows, w, h, true, KeptTextureChunk(data, size, fingerprint.Finish()));
    width = layout.width;
    height = layout.height;
    return true;
}

} // namespace

namespace {

std::vector<uint8_t> PngWithChunk(const RgbaImage& image, const std::vector<uint8_t>& chunk) {
    if (!HasPixels(image)) return std::vector<uint8_t>();
    const bool opaque = IsOpaque(image);
    const size_t channels = opaque ? 3 : 4;
    const size_t width = size_t(image.width), height = size_t(image.height);
    const size_t rowBytes = 1 + width * channels;
    fw::ByteBuffer rows(rowBytes * height);
    const uint8_t* from = image.pixels.data();
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + y * rowBytes;
        row[0] = 0; // no filter
        if (!opaque) {
            std::memcpy(row + 1, from + y * width * 4, width * 4);
            continue;
        }
        // Four bytes stored a pixel, the fourth overwritten by the next pixel; the last pixel's three.
        const uint8_t* p = from + y * width * 4;
        uint8_t* q = row + 1;
        for (size_t x = 1; x < width; ++x, p += 4, q += 3)
            std::memcpy(q, p, 4);
        std::memcpy(q, p, 3);
    }
    return PngOfRows(rows, width, height, opaque, chunk);
}

std::vector<uint8_t> PngKeeping(const RgbaImage& image, const std::vector<uint8_t>& chunk) {
    return PngWithChunk(image, chunk);
}

} // namespace

// The PNG container written here around ISA-L's zlib stream at level 1 (twice libdeflate's fastest level
// on these images, four times zlib's, a tenth larger than the first): one IDAT chunk of rows without
// filtering (filter byte 0), RGB when every pixel is opaque, else RGBA.
std::vector<uint8_t> EncodePng(const RgbaImage& image) {
    return PngWithChunk(image, std::vector<uint8_t>());
}

#endif

std::vector<uint8_t> EncodePng(const RgbaImage& image, const uint8_t* original, size_t size) {
    if (!HasPixels(image)) return std::vector<uint8_t>();
    return PngKeeping(image, KeptTextureChunk(original, size, FingerprintPixels(image)));
}

bool EncodeTextureImageAsPng(const uint8_t* data, size_t size, std::vector<uint8_t>& png, int& width,
                             int& height, std::string& error) {
#ifndef FL_PNG_WITH_STB
    if (EncodeOpaqueDxt1(data, size, png, width, height)) return true;
#endif
    RgbaImage image;
    if (!DecodeTextureImage(data, size, image, error)) return false;
    width = image.width;
    height = image.height;
    png = EncodePng(image, data, size);
    return true;
}

namespace {

#ifndef FL_PNG_WITH_STB
uint32_t BigU32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The kind of PNG the converter writes (8-bit RGB or RGBA, not interlaced, no palette or transparency
// chunk) by ISA-L's inflate, which is several times faster than stb_image's. False, nothing decoded, for
// any other file or one whose bytes are not as they should be: stb_image reads those (and gives the same
// pixels where this decodes).
bool DecodePngFast(const uint8_t* data, size_t size, RgbaImage& image) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 + 25 || std::memcmp(data, kSignature, 8) != 0) return false;
    if (BigU32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
    const uint8_t* h = data + 16;
    const uint32_t width = BigU32(h), height = BigU32(h + 4);
    const int channels = h[9] == 6 ? 4 : h[9] == 2 ? 3 : 0;
    if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24) || h[8] != 8 ||
        channels == 0 || h[10] != 0 || h[11] != 0 || h[12] != 0)
        return false;
    // The chunks after the header: the image data's, IEND last.
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    bool ended = false;
    for (size_t at = 8 + 25; !ended;) {
        if (size - at < 12) return false;
        const uint64_t length = BigU32(data + at);
        if (length > size - at - 12) return false;
        const uint8_t* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            parts.emplace_back(type + 4, size_t(length));
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            ended = true;
        } else if (!(type[0] & 0x20) || std::memcmp(type, "tRNS", 4) == 0 ||
                   std::memcmp(type, "CgBI", 4) == 0) {
            return false; // a critical chunk, or one stb_image reads
        }
        at += 12 + size_t(length);
    }
    if (parts.empty()) return false;
    // The zlib stream: in place when in one chunk, else gathered.
    std::vector<uint8_t> gathered;
    if (parts.size() > 1)
        for (const auto& [p, n] : parts)
            gathered.insert(gathered.end(), p, p + n);
    const uint8_t* stream = parts.size() > 1 ? gathered.data() : parts[0].first;
    const size_t streamSize = parts.size() > 1 ? gathered.size() : parts[0].second;
    // Deflate gives at most 1032 bytes a byte of its stream: a larger image is not all there.
    const uint64_t rowBytes = uint64_t(width) * uint64_t(channels), rawBytes = (rowBytes + 1) * height;
    if (rawBytes > 1032 * uint64_t(streamSize) + 64 || rawBytes > (uint64_t(1) << 31)) return false;
    PixelBytes raw(static_cast<size_t>(rawBytes));
    if (!InflateZlib(stream, streamSize, raw.data(), raw.size())) return false;
    // Filters undone in place, the row above the first one taken as zeros.
    const size_t stride = size_t(rowBytes) + 1, bpp = size_t(channels);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = &raw[y * stride + 1];
        const uint8_t* up = y ? &raw[(y - 1) * stride + 1] : nullptr;
        const size_t n = size_t(rowBytes);
        switch (raw[y * stride]) {
        case 0:
            break;
        case 1:
            for (size_t i = bpp; i < n; ++i)
                row[i] = uint8_t(row[i] + row[i - bpp]);
            break;
        case 2:
            if (up)
                for (size_t i = 0; i < n; ++i)
                    row[i] = uint8_t(row[i] + up[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i)
                row[i] = uint8_t(row[i] + (((i >= bpp ? row[i - bpp] : 0) + (up ? up[i] : 0)) >> 1));
            break;
        case 4:
            for (size_t i = 0; i < n; ++i)
                row[i] = uint8_t(row[i] + Paeth(i >= bpp ? row[i - bpp] : 0, up ? up[i] : 0,
                                                i >= bpp && up ? up[i - bpp] : 0));
            break;
        default:
            return false;
        }
    }
    image.width = int(width);
    image.height = int(height);
    image.pixels.resize(size_t(width) * height * 4);
    uint8_t* out = image.pixels.data();
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = &raw[y * stride + 1];
        if (channels == 4) {
            std::memcpy(out, row, size_t(rowBytes));
            out += rowBytes;
            continue;
        }
        for (size_t x = 0; x < width; ++x, row += 3, out += 4) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
            out[3] = 0xFF;
        }
    }
    return true;
}
#endif

} // namespace

bool DecodePng(const uint8_t* data, size_t size, RgbaImage& image, std::string& error) {
    if (size == 0 || size > size_t(INT32_MAX)) {
        error = "no PNG image";
        return false;
    }
#ifndef FL_PNG_WITH_STB
    if (DecodePngFast(data, size, image)) return true;
#endif
    return DecodeWithStb(data, size, "PNG", image, error);
}

} // namespace conv
