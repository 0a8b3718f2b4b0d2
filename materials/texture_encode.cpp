/*
 * Turns RGBA pixels into a complete DDS file in memory. EncodeDds checks the image, picks the
 * format once from its alpha, writes the header and then appends the blocks of each level.
 * HalvedImage makes each smaller level from the one before it, so levels must be produced in
 * order. The loop that halves, the level count and the size sum shrink a side by the same rule,
 * which keeps the header in step with the data.
 */
#include "materials/texture_encode.h"

// stb_dxt is compiled into this file alone, its functions static: the same encoder in both builds, and no
// symbol shared with a system copy of the library.
#include <cstring> // memcpy, which the implementation uses

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>

#include <algorithm>

namespace {

// Writes the low byte first whatever the host's byte order; the four bytes at `at` must already
// exist in `out`.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

size_t BlockBytes(bool alpha) {
    return alpha ? 16 : 8;
}

// Sides round up to whole blocks: 5x5 pixels take 2x2 blocks, 32 bytes without alpha and 64 with
// it, and a 1x1 level still takes one block.
size_t LevelBytes(int width, int height, bool alpha) {
    return size_t((width + 3) / 4) * size_t((height + 3) / 4) * BlockBytes(alpha);
}

} // namespace

RgbaPixels HalvedImage(const RgbaPixels& image) {
    RgbaPixels half;
    half.width = std::max(1, image.width / 2);
    half.height = std::max(1, image.height / 2);
    half.rgba.resize(size_t(half.width) * size_t(half.height) * 4);
    // A side of 1 has no second pixel to average, so its step is 0 and `count` drops to 2 or 1. An
    // 8x1 image averages pairs along the row and never reads a second row.
    const int dx = image.width > 1 ? 1 : 0;
    const int dy = image.height > 1 ? 1 : 0;
    const unsigned count = unsigned((1 + dx) * (1 + dy));
    const size_t stride = size_t(image.width) * 4;
    for (int y = 0; y < half.height; ++y) {
        const uint8_t* row0 = image.rgba.data() + size_t(y * (1 + dy)) * stride;
        const uint8_t* row1 = row0 + size_t(dy) * stride;
        uint8_t* out = half.rgba.data() + size_t(y) * size_t(half.width) * 4;
        for (int x = 0; x < half.width; ++x) {
            const size_t a = size_t(x * (1 + dx)) * 4;
            const size_t b = a + size_t(dx) * 4;
            for (size_t c = 0; c < 4; ++c) {
                unsigned sum = row0[a + c];
                if (dx) sum += row0[b + c];
                if (dy) sum += row1[a + c];
                if (dx && dy) sum += row1[b + c];
                // Adding half the divisor rounds to nearest: values 1, 2, 2, 2 sum to 7, and (7 +
                // 2) / 4 gives 2. The largest mean is 255, so the cast loses nothing.
                out[size_t(x) * 4 + c] = uint8_t((sum + count / 2) / count);
            }
        }
    }
    return half;
}

bool IsOpaque(const RgbaPixels& image) {
    for (size_t i = 3; i < image.rgba.size(); i += 4)
        if (image.rgba[i] != 255) return false;
    return true;
}

// 5x3 goes to 2x1 and then 1x1, so it has 3 levels. The halving must match HalvedImage, or the
// count would not end at 1x1.
int MipLevelCount(int width, int height) {
    int levels = 1;
    for (; width > 1 || height > 1; ++levels) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
    return levels;
}

std::vector<uint8_t> EncodeDxtLevel(const RgbaPixels& image, bool alpha) {
    std::vector<uint8_t> blocks(LevelBytes(image.width, image.height, alpha));
    uint8_t* out = blocks.data();
    uint8_t block[64];
    for (int by = 0; by < image.height; by += 4) {
        for (int bx = 0; bx < image.width; bx += 4) {
            for (int y = 0; y < 4; ++y) {
                // Clamping to the last row and column fills blocks that overhang the image: at
                // width 5 the second block reads column 4 four times.
                const int sy = std::min(by + y, image.height - 1);
                for (int x = 0; x < 4; ++x) {
                    const int sx = std::min(bx + x, image.width - 1);
                    const uint8_t* p =
                        image.rgba.data() + (size_t(sy) * size_t(image.width) + size_t(sx)) * 4;
                    std::copy(p, p + 4, block + (y * 4 + x) * 4);
                }
            }
            stb_compress_dxt_block(out, block, alpha ? 1 : 0, STB_DXT_HIGHQUAL);
            out += BlockBytes(alpha);
        }
    }
    return blocks;
}

bool EncodeDds(const RgbaPixels& image, std::vector<uint8_t>& dds, std::string& error) {
    dds.clear();
    // The sides are checked before they are multiplied: a negative side would turn into a huge
    // size_t, and at the limit the product is 2^30 bytes, which fits.
    if (image.width <= 0 || image.height <= 0 || image.width > kMaxEncodedSide ||
        image.height > kMaxEncodedSide) {
        error = "an image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " pixels cannot be encoded (1 to " + std::to_string(kMaxEncodedSide) + " a side)";
        return false;
    }
    if (image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) {
        error = "the pixels hold " + std::to_string(image.rgba.size()) + " bytes, not 4 x " +
                std::to_string(image.width) + " x " + std::to_string(image.height);
        return false;
    }
    // Decided once for the whole file, because the header names a single format for all levels.
    // Halving an opaque image keeps it opaque, as the mean of 255s is 255.
    const bool alpha = !IsOpaque(image);
    const int levels = MipLevelCount(image.width, image.height);
    size_t total = kDdsHeaderSize;
    for (int w = image.width, h = image.height, l = 0; l < levels; ++l) {
        total += LevelBytes(w, h, alpha);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    // The header starts as zeros, so fields not set below stay 0. Reserving the total spares
    // reallocation as levels are appended; an opaque 4x4 image needs 128 + 3 * 8 = 152 bytes.
    dds.assign(kDdsHeaderSize, 0);
    dds.reserve(total);
    std::copy_n("DDS ", 4, dds.begin());
    Put32(dds, 4, 124);
    Put32(dds, 8, 0xA1006);
    Put32(dds, 12, uint32_t(image.height));
    Put32(dds, 16, uint32_t(image.width));
    Put32(dds, 20, uint32_t(LevelBytes(image.width, image.height, alpha)));
    Put32(dds, 28, uint32_t(levels));
    Put32(dds, 76, 32);
    Put32(dds, 80, 4);
    std::copy_n(alpha ? "DXT5" : "DXT1", 4, dds.begin() + 84);
    Put32(dds, 108, levels > 1 ? 0x401008 : 0x1000);

    const std::vector<uint8_t> first = EncodeDxtLevel(image, alpha);
    dds.insert(dds.end(), first.begin(), first.end());
    RgbaPixels level;
    for (int l = 1; l < levels; ++l) {
        // HalvedImage returns a new image before the assignment replaces `level`, so reading from
        // `level` here is sound.
        level = HalvedImage(l == 1 ? image : level);
        const std::vector<uint8_t> blocks = EncodeDxtLevel(level, alpha);
        dds.insert(dds.end(), blocks.begin(), blocks.end());
    }
    return true;
}
