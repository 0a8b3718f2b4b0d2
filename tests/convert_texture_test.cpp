// Texture images to RGBA and PNG: DDS blocks and masks, Targa orientation and colour maps, the run-wide
// texture store with and without a task pool.
#include "convert/texture_decode.h"
#include "convert/texture_keep.h"
#include "convert/texture_store.h"
#include "convert/workers.h"
#include "convert/zlib_stream.h"
#include "fw/exceptions.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>
#include <isa-l/crc.h>
#include <png.h>
#include <squish.h>
#include <stb_image.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

using utfw::Bytes;

namespace {

using Rgba = std::array<int, 4>;

Rgba Pixel(const conv::RgbaImage& image, int x, int y) {
    const uint8_t* p = image.At(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// A DDS header for the pixel format given, then the payload.
std::vector<uint8_t> Dds(int width, int height, uint32_t formatFlags, const char* fourCC, uint32_t bits,
                         std::array<uint32_t, 4> masks, const std::vector<uint8_t>& payload,
                         uint32_t caps2 = 0) {
    Bytes b;
    b.Text("DDS ", 4).U32(124).U32(0x1007).U32(uint32_t(height)).U32(uint32_t(width)).U32(0).U32(0).U32(1);
    b.Zeros(44);
    b.U32(32).U32(formatFlags);
    if (fourCC)
        b.Text(fourCC, 4);
    else
        b.U32(0);
    b.U32(bits).U32(masks[0]).U32(masks[1]).U32(masks[2]).U32(masks[3]);
    b.U32(0x1000).U32(caps2).U32(0).U32(0).U32(0);
    b.Raw(payload);
    return b.bytes;
}

// A colour block: two 5-6-5 colours and sixteen 2-bit indices, row by row from the top.
std::vector<uint8_t> ColourBlock(uint16_t c0, uint16_t c1, const std::array<int, 16>& indices) {
    uint32_t bits = 0;
    for (int i = 0; i < 16; ++i)
        bits |= uint32_t(indices[size_t(i)]) << (2 * i);
    return Bytes().U16(c0).U16(c1).U32(bits).bytes;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& block, int times) {
    std::vector<uint8_t> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

conv::RgbaImage Decode(const std::vector<uint8_t>& bytes) {
    conv::RgbaImage image;
    std::string error;
    EXPECT_TRUE(conv::DecodeTextureImage(bytes.data(), bytes.size(), image, error)) << error;
    return image;
}

constexpr uint16_t kRed565 = 0xF800, kGreen565 = 0x07E0, kBlue565 = 0x001F;
constexpr std::array<int, 16> kAllFirst = {};

} // namespace

TEST(DecodeDds, CompressedBlocks) {
    // Row 0 alternates colour 0 and colour 1; the other rows use colour 0.
    const std::array<int, 16> checker = {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // DXT3: 64 bits of 4-bit alpha (0x8 everywhere: 136), then a colour block.
    const std::vector<uint8_t> dxt3 =
        Bytes().Raw(std::vector<uint8_t>(8, 0x88)).Raw(ColourBlock(kBlue565, 0, kAllFirst)).bytes;
    // DXT5: alpha 255 and 0 with every index 0 (alpha 255), then a green block.
    const std::vector<uint8_t> dxt5 =
        Bytes().U8(255).U8(0).Zeros(6).Raw(ColourBlock(kGreen565, 0, kAllFirst)).bytes;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int width, height;
        Rgba topLeft, second;
    };
    const Case cases[] = {
        {"fixture DXT1", fixtures::DdsImage(8, 8, true), 8, 8, {255, 0, 0, 255}, {255, 0, 0, 255}},
        {"DXT1 indices",
         Dds(4, 4, 0x4, "DXT1", 0, {}, ColourBlock(kRed565, kBlue565, checker)),
         4,
         4,
         {255, 0, 0, 255},
         {0, 0, 255, 255}},
        {"DXT1 of 6 x 5 pixels",
         Dds(6, 5, 0x4, "DXT1", 0, {}, Repeat(ColourBlock(kRed565, kBlue565, checker), 4)),
         6,
         5,
         {255, 0, 0, 255},
         {0, 0, 255, 255}},
        {"DXT3", Dds(4, 4, 0x4, "DXT3", 0, {}, dxt3), 4, 4, {0, 0, 255, 136}, {0, 0, 255, 136}},
        {"DXT5", Dds(8, 4, 0x4, "DXT5", 0, {}, Repeat(dxt5, 2)), 8, 4, {0, 255, 0, 255}, {0, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const conv::RgbaImage image = Decode(c.file);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        EXPECT_EQ(Pixel(image, 0, 0), c.topLeft);
        EXPECT_EQ(Pixel(image, 1, 0), c.second);
        EXPECT_EQ(Pixel(image, 1, 1), c.topLeft); // the second row uses colour 0 only
        EXPECT_EQ(Pixel(image, c.width - 1, c.height - 1),
                  Pixel(image, (c.width - 1) % 4, (c.height - 1) % 4));
    }
}

// The blocks decode to what libsquish (the reference the converter was first built on) gives, byte for
// byte: random blocks, and blocks whose end points are equal or in either order, in images whose sides are
// no multiple of four.
TEST(DecodeDds, BlocksAsLibsquishDecodesThem) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const struct {
        const char* fourCC;
        int squishFlags;
        size_t blockBytes;
    } formats[] = {{"DXT1", squish::kDxt1, 8}, {"DXT3", squish::kDxt3, 16}, {"DXT5", squish::kDxt5, 16}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.fourCC);
        const int width = 37, height = 22, blocks = ((width + 3) / 4) * ((height + 3) / 4);
        std::vector<uint8_t> payload(size_t(blocks) * f.blockBytes);
        for (uint8_t& b : payload)
            b = uint8_t(next() >> 24);
        // Every fourth block: equal colour end points (and equal alpha ones), every fourth the first above.
        for (int k = 0; k < blocks; k += 4) {
            uint8_t* block = payload.data() + size_t(k) * f.blockBytes;
            uint8_t* colour = f.blockBytes == 16 ? block + 8 : block;
            colour[2] = colour[0];
            colour[3] = colour[1];
            block[1] = block[0];
        }
        const conv::RgbaImage image = Decode(Dds(width, height, 0x4, f.fourCC, 0, {}, payload));
        std::vector<uint8_t> expected(size_t(width) * size_t(height) * 4);
        squish::DecompressImage(expected.data(), width, height, payload.data(), f.squishFlags);
        ASSERT_EQ(image.pixels.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            differing += image.pixels[i] != expected[i];
        EXPECT_EQ(differing, 0u);
    }
}

// A texture image's PNG is the same bytes whether its blocks go straight into the PNG's rows (opaque DXT1)
// or through the RGBA image: random DXT1 blocks whose three-colour blocks use index 3 (transparent) in
// none, in one edge block only (past the image's edge, or inside it), or in every fourth block; DXT5 and an
// uncompressed image, which take the RGBA way; and images that cannot be decoded.
TEST(EncodeTextureImageAsPng, GivesTheBytesOfDecodingThenEncoding) {
    uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // Blocks without index 3 in three-colour mode: the first end point above the second.
    auto opaqueBlocks = [&](int width, int height) {
        const int blocks = ((width + 3) / 4) * ((height + 3) / 4);
        std::vector<uint8_t> payload;
        for (int k = 0; k < blocks; ++k) {
            uint16_t a = uint16_t(next() >> 16), b = uint16_t(next() >> 16);
            if (a == b) ++a;
            if (a < b) std::swap(a, b);
            const std::vector<uint8_t> block = Bytes().U16(a).U16(b).U32(next()).bytes;
            payload.insert(payload.end(), block.begin(), block.end());
        }
        return payload;
    };
    // Three-colour blocks (the first end point not above the second) that use no index 3: opaque too.
    auto threeColourBlocks = [&](int width, int height) {
        const int blocks = ((width + 3) / 4) * ((height + 3) / 4);
        std::vector<uint8_t> payload;
        for (int k = 0; k < blocks; ++k) {
            uint16_t a = uint16_t(next() >> 16), b = uint16_t(next() >> 16);
            if (a > b) std::swap(a, b);
            uint32_t indices = 0;
            for (int i = 0; i < 16; ++i)
                indices |= (next() >> 24) % 3 << (2 * i);
            const std::vector<uint8_t> block = Bytes().U16(a).U16(b).U32(indices).bytes;
            payload.insert(payload.end(), block.begin(), block.end());
        }
        return payload;
    };
    // Block k made three-colour with index 3 (transparent black) for every pixel but the first `kept`.
    auto transparent = [](std::vector<uint8_t> payload, int k, int kept = 0) {
        std::array<int, 16> indices;
        for (int i = 0; i < 16; ++i)
            indices[size_t(i)] = i < kept ? 0 : 3;
        const std::vector<uint8_t> block = ColourBlock(0x0001, 0xFFFF, indices);
        std::copy(block.begin(), block.end(), payload.begin() + 8 * k);
        return payload;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool decodes;
    };
    std::vector<Case> cases = {
        {"opaque 4 x 4", Dds(4, 4, 0x4, "DXT1", 0, {}, opaqueBlocks(4, 4)), true},
        {"opaque 37 x 22", Dds(37, 22, 0x4, "DXT1", 0, {}, opaqueBlocks(37, 22)), true},
        {"opaque 1 x 1", Dds(1, 1, 0x4, "DXT1", 0, {}, opaqueBlocks(1, 1)), true},
        {"opaque three-colour 12 x 8", Dds(12, 8, 0x4, "DXT1", 0, {}, threeColourBlocks(12, 8)), true},
        // Many end points, of both kinds.
        {"opaque 256 x 64", Dds(256, 64, 0x4, "DXT1", 0, {}, opaqueBlocks(256, 64)), true},
        {"opaque three-colour 256 x 64", Dds(256, 64, 0x4, "DXT1", 0, {}, threeColourBlocks(256, 64)), true},
        // 5 x 5: the last block has only its first pixel inside the image.
        {"index 3 past the edge 5 x 5", Dds(5, 5, 0x4, "DXT1", 0, {}, transparent(opaqueBlocks(5, 5), 3, 1)),
         true},
        {"index 3 at the corner 5 x 5", Dds(5, 5, 0x4, "DXT1", 0, {}, transparent(opaqueBlocks(5, 5), 3)),
         true},
        {"transparent first block 40 x 8",
         Dds(40, 8, 0x4, "DXT1", 0, {}, transparent(opaqueBlocks(40, 8), 0)), true},
        {"DXT5 8 x 4", Dds(8, 4, 0x4, "DXT5", 0, {}, Repeat(opaqueBlocks(4, 4), 4)), true},
        {"uncompressed", fixtures::DdsImage(4, 3), true},
        {"blocks cut short", Dds(8, 8, 0x4, "DXT1", 0, {}, opaqueBlocks(8, 4)), false},
        {"not an image", Bytes().Text("DDS ", 4).bytes, false},
    };
    // Random DXT1 blocks as they come: some three-colour blocks use index 3.
    std::vector<uint8_t> noise(size_t(((19 + 3) / 4) * ((13 + 3) / 4)) * 8);
    for (uint8_t& b : noise)
        b = uint8_t(next() >> 24);
    cases.push_back({"random 19 x 13", Dds(19, 13, 0x4, "DXT1", 0, {}, noise), true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> png;
        int width = 0, height = 0;
        std::string error;
        const bool decoded =
            conv::EncodeTextureImageAsPng(c.file.data(), c.file.size(), png, width, height, error);
        ASSERT_EQ(decoded, c.decodes) << error;
        if (!decoded) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        const conv::RgbaImage image = Decode(c.file);
        EXPECT_EQ(width, image.width);
        EXPECT_EQ(height, image.height);
        const std::vector<uint8_t> expected = conv::EncodePng(image, c.file.data(), c.file.size());
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(png == expected);
    }
}

TEST(DecodeDds, UncompressedMasks) {
    // The fixture's 32-bit image: bytes blue x*16, green y*16, red 0x80, alpha 0xFF.
    const conv::RgbaImage bgra = Decode(fixtures::DdsImage(4, 3));
    ASSERT_EQ(bgra.width, 4);
    ASSERT_EQ(bgra.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel(bgra, x, y), (Rgba{0x80, y * 16, x * 16, 255})) << x << "," << y;

    struct Case {
        const char* name;
        uint32_t flags, bits;
        std::array<uint32_t, 4> masks;
        std::vector<uint8_t> pixel; // the first pixel; the second is zero bytes
        Rgba expected;
    };
    const Case cases[] = {
        {"24-bit RGB", 0x40, 24, {0xFF0000, 0xFF00, 0xFF, 0}, {0x10, 0x20, 0x30}, {0x30, 0x20, 0x10, 255}},
        {"5-6-5", 0x40, 16, {0xF800, 0x07E0, 0x001F, 0}, Bytes().U16(0xF800).bytes, {255, 0, 0, 255}},
        {"1-5-5-5 with alpha",
         0x41,
         16,
         {0x7C00, 0x03E0, 0x001F, 0x8000},
         Bytes().U16(0x03E0).bytes,
         {0, 255, 0, 0}},
        {"luminance", 0x20000, 8, {0xFF, 0, 0, 0}, {0x7F}, {0x7F, 0x7F, 0x7F, 255}},
        {"alpha only", 0x2, 8, {0, 0, 0, 0xFF}, {0x40}, {255, 255, 255, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> payload = c.pixel;
        payload.resize(c.pixel.size() * 2, 0);
        const conv::RgbaImage image = Decode(Dds(2, 1, c.flags, nullptr, c.bits, c.masks, payload));
        ASSERT_EQ(image.width, 2);
        EXPECT_EQ(Pixel(image, 0, 0), c.expected);
        EXPECT_EQ(Pixel(image, 1, 0)[0], c.name == std::string("alpha only") ? 255 : 0);
    }
}

TEST(DecodeDds, RejectsWhatItCannotRead) {
    std::vector<uint8_t> shortBlocks = fixtures::DdsImage(8, 8, true);
    shortBlocks.resize(shortBlocks.size() - 1);
    std::vector<uint8_t> shortPixels = fixtures::DdsImage(4, 4);
    shortPixels.resize(shortPixels.size() - 4);
    std::vector<uint8_t> headerOnly = fixtures::DdsImage(4, 4);
    headerOnly.resize(100);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    const Case cases[] = {
        {"header only", headerOnly, "cut short"},
        {"block data", shortBlocks, "shorter"},
        {"pixel data", shortPixels, "shorter"},
        {"other compression", Dds(4, 4, 0x4, "ATI2", 0, {}, std::vector<uint8_t>(16)), "ATI2"},
        {"cube map", Dds(4, 4, 0x4, "DXT1", 0, {}, std::vector<uint8_t>(8), 0x200), "cube"},
        {"no size", Dds(0, 4, 0x4, "DXT1", 0, {}, {}), "0 x 4"},
        {"odd bit count", Dds(1, 1, 0x40, nullptr, 12, {0xF00, 0xF0, 0xF, 0}, {0, 0}), "12 bits"},
    };
    for (const Case& c : cases) {
        conv::RgbaImage image;
        std::string error;
        EXPECT_FALSE(conv::DecodeDds(c.file.data(), c.file.size(), image, error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}

TEST(DecodeTarga, OrientationFromTheDescriptor) {
    // TargaImage: stored row y, pixel x holds blue x*10, green y*10, red 0x42 (alpha 0x43 at 32 bits); its
    // descriptor leaves the top-left bit clear, so the first stored row is the bottom one.
    struct Case {
        int bits;
        uint16_t yOrigin;
        bool topLeft;
    };
    const Case cases[] = {{24, 0, false}, {32, 0, false}, {24, 3, false}, {32, 0, true}, {24, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << " bits, y origin " << c.yOrigin << ", top-left " << c.topLeft);
        std::vector<uint8_t> file = fixtures::TargaImage(4, 3, c.bits, c.yOrigin);
        if (c.topLeft) file[17] |= 0x20;
        const conv::RgbaImage image = Decode(file);
        ASSERT_EQ(image.width, 4);
        ASSERT_EQ(image.height, 3);
        for (int y = 0; y < 3; ++y) {
            const int stored = c.topLeft ? y : 2 - y;
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(Pixel(image, x, y), (Rgba{0x42, stored * 10, x * 10, c.bits == 32 ? 0x43 : 255}));
        }
    }
}

TEST(DecodeTarga, ColourMappedAsTheGameStoresThem) {
    // Type 1, a colour map of two 24-bit entries (blue-green-red), one index byte per pixel, bottom-up.
    Bytes b;
    b.U8(0).U8(1).U8(1).U16(0).U16(2).U8(24).U16(0).U16(0).U16(2).U16(2).U8(8).U8(0);
    b.U8(0xFF).U8(0).U8(0);    // entry 0: blue
    b.U8(0).U8(0).U8(0xFF);    // entry 1: red
    b.U8(0).U8(1).U8(1).U8(1); // bottom row: blue, red; top row: red, red
    const conv::RgbaImage image = Decode(b.bytes);
    ASSERT_EQ(image.width, 2);
    EXPECT_EQ(Pixel(image, 0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(image, 0, 1), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(Pixel(image, 1, 1), (Rgba{255, 0, 0, 255}));

    conv::RgbaImage none;
    std::string error;
    EXPECT_FALSE(conv::DecodeTarga(b.bytes.data(), 10, none, error));
    EXPECT_FALSE(error.empty());
}

// DecodeTarga gives the pixels stb_image decodes of the file.
void ExpectAsStbImage(const std::vector<uint8_t>& file) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* expected = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &channels, 4);
    ASSERT_NE(expected, nullptr) << stbi_failure_reason();
    const std::vector<uint8_t> pixels(expected, expected + size_t(w) * size_t(h) * 4);
    stbi_image_free(expected);
    conv::RgbaImage image;
    std::string error;
    ASSERT_TRUE(conv::DecodeTarga(file.data(), file.size(), image, error)) << error;
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin(), image.pixels.end()), pixels);
}

// Colour-mapped images of 8-bit indices are decoded by our own code and the rest by stb_image: both give
// what stb_image gives, over the fields that vary: map entry size and count (indices past the map's end),
// the first-entry field (which stb_image skips as bytes), an image ID, the row order, odd sizes, and images
// cut short or of other kinds that are left to stb_image.
TEST(DecodeTarga, ColourMappedAsStbImageDecodesThem) {
    struct Case {
        const char* name;
        int mapBits, entries, firstEntry, idLength, width, height, descriptor, type = 1, indexBits = 8;
        int cut = 0; // bytes left out at the end
    };
    const Case cases[] = {
        {"24-bit map, bottom up", 24, 256, 0, 0, 7, 5, 0x00},
        {"32-bit map, top down", 32, 256, 0, 0, 5, 3, 0x28},
        {"short map: indices past its end", 24, 3, 0, 0, 6, 6, 0x20},
        {"first entry 2, image ID 5", 24, 16, 2, 5, 3, 4, 0x00},
        {"one pixel", 32, 1, 0, 0, 1, 1, 0x00},
        {"right to left bit", 24, 8, 0, 0, 4, 2, 0x10},
        {"pixels cut short", 24, 8, 0, 0, 4, 4, 0x00, 1, 8, 5},
        {"16-bit map", 16, 8, 0, 0, 4, 4, 0x00},
        {"run-length indices", 24, 8, 0, 0, 4, 4, 0x00, 9},
    };
    uint32_t seed = 4242;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b;
        b.U8(uint8_t(c.idLength))
            .U8(1)
            .U8(uint8_t(c.type))
            .U16(uint16_t(c.firstEntry))
            .U16(uint16_t(c.entries));
        b.U8(uint8_t(c.mapBits)).U16(0).U16(0).U16(uint16_t(c.width)).U16(uint16_t(c.height));
        b.U8(uint8_t(c.indexBits)).U8(uint8_t(c.descriptor));
        for (int i = 0; i < c.idLength + c.firstEntry + c.entries * c.mapBits / 8; ++i)
            b.U8(uint8_t(next() >> 24));
        // Indices mostly into the map, a few just past its end.
        auto index = [&] { return uint8_t((next() >> 16) % uint32_t(c.entries + 2)); };
        if (c.type == 9) {
            for (int i = 0; i < c.width * c.height; i += 2)
                b.U8(0x81).U8(index()); // runs of two
        } else {
            for (int i = 0; i < c.width * c.height; ++i)
                b.U8(index());
        }
        std::vector<uint8_t> file = b.bytes;
        file.resize(file.size() - size_t(c.cut));
        ASSERT_NO_FATAL_FAILURE(ExpectAsStbImage(file));
    }
}

// A run-length Targa image: header (colour-mapped when mapBits is not 0, with a map of `entries` noisy
// entries), then the packets given.
std::vector<uint8_t> RunLengthTarga(int width, int height, int bits, int descriptor,
                                    const std::vector<uint8_t>& packets, int mapBits = 0, int entries = 0) {
    Bytes b;
    b.U8(0).U8(mapBits ? 1 : 0).U8(mapBits ? 9 : bits == 8 ? 11 : 10).U16(0).U16(uint16_t(entries));
    b.U8(uint8_t(mapBits)).U16(0).U16(0).U16(uint16_t(width)).U16(uint16_t(height));
    b.U8(uint8_t(bits)).U8(uint8_t(descriptor));
    for (int i = 0; i < entries * mapBits / 8; ++i)
        b.U8(uint8_t(i * 37 + 11));
    b.Raw(packets);
    return b.bytes;
}

// Run-length images of grey, 24-bit, 32-bit pixels and of indices, decoded by our own code straight into
// the image: what stb_image gives, over runs and stored packets that cross rows, a packet that outruns
// the image, an index past the map's end, both row orders, and data that ends inside a packet or a pixel
// (the rest reads as 0).
TEST(DecodeTarga, RunLengthAsStbImageDecodesThem) {
    struct Case {
        const char* name;
        int width, height, bits, descriptor;
        std::vector<uint8_t> packets;
        int mapBits = 0, entries = 0;
    };
    auto stored = [](int count, int bytesPerPixel, int seed) {
        std::vector<uint8_t> p = {uint8_t(count - 1)};
        for (int i = 0; i < count * bytesPerPixel; ++i)
            p.push_back(uint8_t(seed + i * 29));
        return p;
    };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        {"grey runs across rows, bottom up", 5, 3, 8, 0x00, {0x86, 0x40, 0x87, 0x90, 0x80, 0x10}},
        {"grey stored then run, top down", 4, 2, 8, 0x20, join({stored(3, 1, 5), {0x84, 0xEE}})},
        {"24-bit stored across rows", 3, 3, 24, 0x00, join({stored(5, 3, 1), stored(4, 3, 77)})},
        {"32-bit run past the image's end", 3, 2, 32, 0x28, {0xFF, 1, 2, 3, 4}},
        {"32-bit ends inside a pixel", 4, 2, 32, 0x20, join({stored(2, 4, 9), {0x83, 7, 8}})},
        {"24-bit ends after a packet byte", 4, 4, 24, 0x00, {0x82, 9, 9, 9, 0x05}},
        {"indices into a 24-bit map", 4, 3, 8, 0x00, join({{0x83, 2}, stored(5, 1, 0), {0x82, 6}}), 24, 6},
        {"indices into a 32-bit map, top down", 3, 3, 8, 0x20, join({stored(6, 1, 3), {0x82, 1}}), 32, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file =
            RunLengthTarga(c.width, c.height, c.bits, c.descriptor, c.packets, c.mapBits, c.entries);
        ASSERT_NO_FATAL_FAILURE(ExpectAsStbImage(file));
    }
}

// A run-length image gives at most 128 pixels for each run packet (its byte and one pixel) that its data
// holds: the densest file of each kind decodes, held to 4 * 128 / (1 + pixel bytes) bytes of pixels per
// byte of data (256 for grey or indices), and one that declares a row more is refused before any pixel is
// made (stb_image would make and fill the whole image, then we would copy it). A 16-bit one (which
// stb_image decodes) is held to the same bound. An uncompressed one must hold all its pixels.
TEST(DecodeTarga, NoMorePixelsThanTheBytesCanHold) {
    struct Case {
        const char* name;
        int bits, mapBits, entries;
    };
    const Case cases[] = {
        {"grey", 8, 0, 0},    {"24-bit", 24, 0, 0},   {"32-bit", 32, 0, 0},
        {"16-bit", 16, 0, 0}, {"indices", 8, 24, 16},
    };
    constexpr int kRuns = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int pixelBytes = c.mapBits ? 1 : (c.bits + 7) / 8;
        std::vector<uint8_t> runs;
        for (int k = 0; k < kRuns; ++k) {
            runs.push_back(0xFF);
            for (int i = 0; i < pixelBytes; ++i)
                runs.push_back(uint8_t(k * 5 + i));
        }
        const size_t dataBytes = runs.size();
        for (int extraRows : {0, 1}) {
            SCOPED_TRACE(extraRows);
            const std::vector<uint8_t> file =
                RunLengthTarga(128, kRuns + extraRows, c.bits, 0x20, runs, c.mapBits, c.entries);
            conv::RgbaImage image;
            std::string error;
            const bool decoded = conv::DecodeTarga(file.data(), file.size(), image, error);
            if (extraRows > 0) {
                EXPECT_FALSE(decoded);
                EXPECT_NE(error.find("at most " + std::to_string(128 * kRuns)), std::string::npos) << error;
                continue;
            }
            ASSERT_TRUE(decoded) << error;
            EXPECT_EQ(image.height, kRuns);
            EXPECT_EQ(image.pixels.size() * size_t(1 + pixelBytes), 4 * 128 * dataBytes);
            EXPECT_LE(image.pixels.size(), 256 * file.size());
        }
    }

    // Files refused before any pixel is made, with what their error names.
    Bytes huge;
    huge.U8(0).U8(0).U8(11).U16(0).U16(0).U8(0).U16(0).U16(0).U16(16383).U16(16383).U8(8).U8(0x20);
    huge.U8(0xFF).U8(0x40).U8(0xFF).U8(0x80);
    // Bytes of another format (a grey PNM image's "P5" where a Targa header's first bytes are): a Targa type
    // that holds no image is refused, not handed to stb_image, which took it for the PNM image (the texture
    // fuzzer found it).
    std::vector<uint8_t> pnm(53, 0);
    pnm[0] = 'P';
    pnm[1] = '5';
    pnm[4] = 1;
    pnm[5] = 1;
    pnm[8] = 4;
    pnm[51] = 0x2B;
    pnm[52] = 1;
    // An uncompressed image cut short: stb_image would leave the missing rows unset.
    std::vector<uint8_t> cut = fixtures::TargaImage(8, 8, 24, 0);
    cut.resize(18 + 8 * 5 * 3);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* error;
    } refused[] = {
        {"two runs for 16383 x 16383 pixels", huge.bytes, "16383 x 16383"},
        // wider than a DDS image may be, however many bytes there are
        {"16385 wide", RunLengthTarga(16385, 1, 8, 0x20, std::vector<uint8_t>(1000, 0xFF)),
         "over 16384 a side"},
        {"PNM bytes", pnm, "type 0"},
        {"uncompressed, cut short", cut, "shorter"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        conv::RgbaImage image;
        std::string error;
        EXPECT_FALSE(conv::DecodeTarga(r.file.data(), r.file.size(), image, error));
        EXPECT_NE(error.find(r.error), std::string::npos) << error;
    }
}

TEST(EncodePng, PixelsComeBackWithTheirChannels) {
    // Odd sizes, and one whose rows outgrow the encoder's compression buffer; noisy pixels so that the
    // compressed data spans many blocks.
    const std::pair<int, int> sizes[] = {{1, 1}, {5, 3}, {257, 131}};
    for (const auto& [width, height] : sizes) {
        for (bool withAlpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << (withAlpha ? " RGBA" : " RGB"));
            conv::RgbaImage image;
            image.width = width;
            image.height = height;
            uint32_t noise = 12345;
            for (int i = 0; i < width * height; ++i) {
                noise = noise * 1103515245u + 12345u;
                const uint8_t alpha = withAlpha && i % 7 == 0 ? uint8_t(noise >> 8) & 0x7F : 255;
                image.pixels.insert(image.pixels.end(), {uint8_t(noise >> 24), uint8_t(i % width * 40),
                                                         uint8_t(i / width), alpha});
            }
            const std::vector<uint8_t> png = conv::EncodePng(image);
            ASSERT_GT(png.size(), 33u);
            EXPECT_EQ(png[25], withAlpha ? 6 : 2); // IHDR colour type: RGBA or RGB
            int w = 0, h = 0, channels = 0;
            stbi_uc* back = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &channels, 4);
            ASSERT_NE(back, nullptr) << stbi_failure_reason();
            EXPECT_EQ(channels, withAlpha ? 4 : 3);
            EXPECT_EQ(w, width);
            EXPECT_EQ(h, height);
            EXPECT_EQ(std::memcmp(back, image.pixels.data(), image.pixels.size()), 0);
            stbi_image_free(back);
        }
    }
    conv::RgbaImage cut;
    cut.width = 2;
    cut.height = 2;
    cut.pixels.assign(12, 255); // three pixels for four
    EXPECT_TRUE(conv::EncodePng(cut).empty());
    EXPECT_TRUE(conv::EncodePng(conv::RgbaImage()).empty());
}

std::string Hex(const std::array<uint8_t, 32>& digest) {
    std::string out;
    char two[3];
    for (uint8_t b : digest) {
        std::snprintf(two, sizeof two, "%02x", unsigned(b));
        out += two;
    }
    return out;
}

// The published digests, the data fed in pieces of several sizes (across the 64-byte blocks), by the
// portable code and by the processor's SHA extensions where it has them.
// A PNG image of raw (filtered) rows: IHDR, the extra chunks, the zlib stream of the rows split over
// `parts` IDAT chunks (its Adler-32 spoilt when asked), IEND.
std::vector<uint8_t> PngOfRows(int width, int height, int colourType, int depth,
                               const std::vector<uint8_t>& rows, int parts,
                               const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra,
                               bool badAdler) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto be32 = [&](uint32_t v) {
        for (int shift : {24, 16, 8, 0})
            png.push_back(uint8_t(v >> shift));
    };
    auto chunk = [&](const std::string& type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> typed(type.begin(), type.end());
        typed.insert(typed.end(), body.begin(), body.end());
        be32(uint32_t(body.size()));
        png.insert(png.end(), typed.begin(), typed.end());
        be32(conv::Crc32(typed.data(), typed.size()));
    };
    Bytes header;
    for (uint32_t v : {uint32_t(width), uint32_t(height)})
        header.U8(uint8_t(v >> 24)).U8(uint8_t(v >> 16)).U8(uint8_t(v >> 8)).U8(uint8_t(v));
    header.U8(uint8_t(depth)).U8(uint8_t(colourType)).U8(0).U8(0).U8(0);
    chunk("IHDR", header.bytes);
    for (const auto& [type, body] : extra)
        chunk(type, body);
    conv::ZlibCompressor compressor;
    size_t streamSize = 0;
    const fw::ByteBuffer stream = compressor.Compress(rows.data(), rows.size(), streamSize);
    std::vector<uint8_t> zlib(stream.data(), stream.data() + streamSize);
    if (badAdler) zlib.back() ^= 0x5A;
    for (int k = 0; k < parts; ++k)
        chunk("IDAT", std::vector<uint8_t>(zlib.begin() + long(zlib.size() * size_t(k) / size_t(parts)),
                                           zlib.begin() + long(zlib.size() * size_t(k + 1) / size_t(parts))));
    chunk("IEND", {});
    return png;
}

// DecodePng gives what stb_image gives: for the kind of PNG the converter writes (decoded by its own faster
// path), with every row filter, the data over several chunks and chunks it skips, and for the kinds it
// leaves to stb_image (grey, palette, 16-bit, transparency, a stream whose checksum is wrong); both refuse a
// row filter that does not exist.
TEST(DecodePng, GivesWhatStbImageGives) {
    const struct Case {
        const char* name;
        int colourType, depth, parts = 1;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> extra = {};
        bool badAdler = false;
        int filters = 5; // row y has filter y % filters
    } cases[] = {
        {"RGB", 2, 8},
        {"RGBA over three chunks", 6, 8, 3},
        {"RGB with a text chunk", 2, 8, 1, {{"tEXt", {'a', 0, 'b'}}}},
        {"RGB, Adler-32 spoilt", 2, 8, 1, {}, true},
        {"RGB with transparency", 2, 8, 1, {{"tRNS", {0, 1, 0, 2, 0, 3}}}},
        {"grey", 0, 8},
        {"grey and alpha", 4, 8},
        {"16-bit RGBA", 6, 16},
        {"palette", 3, 8, 1, {{"PLTE", std::vector<uint8_t>(768, 0x35)}}},
        {"a sixth row filter", 6, 8, 1, {}, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = 37, height = 23;
        const int channels = c.colourType == 6 ? 4 : c.colourType == 2 ? 3 : c.colourType == 4 ? 2 : 1;
        const int rowBytes = width * channels * c.depth / 8;
        std::vector<uint8_t> rows;
        uint32_t noise = 777;
        for (int y = 0; y < height; ++y) {
            rows.push_back(uint8_t(y % c.filters));
            for (int i = 0; i < rowBytes; ++i) {
                noise = noise * 1103515245u + 12345u;
                rows.push_back(uint8_t(noise >> 24));
            }
        }
        const std::vector<uint8_t> png =
            PngOfRows(width, height, c.colourType, c.depth, rows, c.parts, c.extra, c.badAdler);
        int w = 0, h = 0, n = 0;
        stbi_uc* expected = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
        conv::RgbaImage image;
        std::string error;
        const bool decoded = conv::DecodePng(png.data(), png.size(), image, error);
        EXPECT_EQ(decoded, expected != nullptr) << error;
        if (!expected || !decoded) {
            stbi_image_free(expected);
            continue;
        }
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_EQ(std::vector<uint8_t>(image.pixels.begin(), image.pixels.end()),
                  std::vector<uint8_t>(expected, expected + size_t(w) * size_t(h) * 4));
        stbi_image_free(expected);
    }
    // Each image EncodePng writes comes back.
    conv::RgbaImage image;
    image.width = 19;
    image.height = 7;
    for (int i = 0; i < image.width * image.height; ++i)
        image.pixels.insert(image.pixels.end(),
                            {uint8_t(i * 3), uint8_t(i * 5), uint8_t(i), uint8_t(i % 2 ? 255 : i)});
    for (bool opaque : {false, true}) {
        if (opaque)
            for (size_t i = 3; i < image.pixels.size(); i += 4)
                image.pixels[i] = 255;
        const std::vector<uint8_t> png = conv::EncodePng(image);
        conv::RgbaImage back;
        std::string error;
        ASSERT_TRUE(conv::DecodePng(png.data(), png.size(), back, error)) << error;
        EXPECT_EQ(back.width, image.width);
        EXPECT_EQ(back.height, image.height);
        EXPECT_EQ(back.pixels, image.pixels) << opaque;
    }
}

TEST(Sha256, KnownDigests) {
    std::printf("SHA extensions: %s\n", conv::Sha256::HasHardware() ? "used" : "absent, portable code only");
    struct Case {
        std::string data;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 10));
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.data.data());
        for (size_t piece : {size_t(1), size_t(55), size_t(64), size_t(65), size_t(130), c.data.size() + 1}) {
            for (conv::Sha256::Engine engine : {conv::Sha256::Engine::Portable, conv::Sha256::Engine::Best}) {
                conv::Sha256 hash(engine);
                for (size_t at = 0; at < c.data.size(); at += piece)
                    hash.Add(bytes + at, std::min(piece, c.data.size() - at));
                EXPECT_EQ(Hex(hash.Finish()), c.digest)
                    << piece << (engine == conv::Sha256::Engine::Best ? " best" : "");
            }
        }
    }
}

TEST(Crc32, AsZlibAndIsaL) {
    EXPECT_EQ(conv::Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(conv::Crc32(reinterpret_cast<const uint8_t*>("IEND"), 4), 0xAE426082u);
    std::vector<uint8_t> noise(300);
    uint32_t seed = 99;
    for (uint8_t& b : noise)
        b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    for (size_t size = 0; size <= noise.size(); ++size)
        ASSERT_EQ(conv::Crc32(noise.data(), size), crc32_gzip_refl(0, noise.data(), size)) << size;
}

// PNG bytes through libpng's own decoder, RGBA; empty (with the reason) when it fails or warns.
std::vector<uint8_t> LibpngPixels(const std::vector<uint8_t>& png, int& width, int& height,
                                  std::string& why) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> pixels;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        why = image.message;
        return pixels;
    }
    image.format = PNG_FORMAT_RGBA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) || image.warning_or_error != 0) {
        why = image.message;
        pixels.clear();
    }
    width = int(image.width);
    height = int(image.height);
    png_image_free(&image);
    return pixels;
}

// LancerEdit's check of a "ddsz" chunk: the SHA-256 of the PNG's pixels as it decodes them (RGBA, then
// red and blue swapped).
conv::PixelFingerprint LancerEditFingerprint(const std::vector<uint8_t>& png) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &channels, 4);
    if (!rgba) return conv::PixelFingerprint{};
    std::vector<uint8_t> bgra(rgba, rgba + size_t(w) * size_t(h) * 4);
    stbi_image_free(rgba);
    for (size_t i = 0; i < bgra.size(); i += 4)
        std::swap(bgra[i], bgra[i + 2]);
    conv::Sha256 hash;
    hash.Add(bgra.data(), bgra.size());
    return hash.Finish();
}

// Every kind of texture keeps its file and its pixels' fingerprint in its PNG: DDS in LancerEdit's "ddsz"
// (one over 128 KiB in several raw blocks), Targa in "flTx". libpng decodes the PNG to the same pixels
// without a warning, and the fingerprint is what LancerEdit computes from the PNG.
TEST(KeptTexture, TheFileAndTheFingerprintComeBack) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        conv::KeptFormat format;
        const char* chunk;
    };
    std::vector<uint8_t> noise(size_t(200) * 180 * 4);
    uint32_t seed = 5;
    for (uint8_t& b : noise)
        b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    const Case cases[] = {
        {"opaque DXT1", fixtures::DdsImage(8, 8, true), conv::KeptFormat::Dds, "ddsz"},
        {"opaque DXT1 of odd size", fixtures::DdsImage(13, 7, true), conv::KeptFormat::Dds, "ddsz"},
        {"DXT5", Dds(8, 4, 0x4, "DXT5", 0, {}, Repeat(std::vector<uint8_t>(16, 0x5A), 2)),
         conv::KeptFormat::Dds, "ddsz"},
        {"uncompressed 200 x 180 RGBA",
         Dds(200, 180, 0x41, nullptr, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, noise), conv::KeptFormat::Dds,
         "ddsz"},
        {"Targa 24-bit", fixtures::TargaImage(5, 3, 24, 0), conv::KeptFormat::Targa, "flTx"},
        {"Targa 32-bit", fixtures::TargaImage(3, 4, 32, 0), conv::KeptFormat::Targa, "flTx"},
        {"Targa run-length", RunLengthTarga(4, 2, 8, 0x20, {0x87, 0x33}), conv::KeptFormat::Targa, "flTx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> png;
        int width = 0, height = 0;
        std::string error;
        ASSERT_TRUE(conv::EncodeTextureImageAsPng(c.file.data(), c.file.size(), png, width, height, error))
            << error;
        const conv::RgbaImage image = Decode(c.file);
        conv::KeptTexture kept;
        ASSERT_TRUE(conv::ReadKeptTexture(png.data(), png.size(), kept, error)) << error;
        EXPECT_EQ(kept.format, c.format);
        EXPECT_TRUE(kept.bytes == c.file);
        EXPECT_EQ(Hex(kept.fingerprint), Hex(conv::FingerprintPixels(image)));
        EXPECT_EQ(Hex(kept.fingerprint), Hex(LancerEditFingerprint(png)));
        // The chunk just before IEND.
        const std::vector<uint8_t> chunk =
            conv::KeptTextureChunk(c.file.data(), c.file.size(), kept.fingerprint);
        ASSERT_GT(png.size(), chunk.size() + 12);
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), png.end() - 12 - long(chunk.size())));
        EXPECT_EQ(std::string(chunk.begin() + 4, chunk.begin() + 8), c.chunk);

        int w = 0, h = 0;
        std::string why;
        const std::vector<uint8_t> pixels = LibpngPixels(png, w, h, why);
        ASSERT_FALSE(pixels.empty()) << why;
        EXPECT_EQ(w, image.width);
        EXPECT_EQ(h, image.height);
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image.pixels.begin(), image.pixels.end()));
    }
}

// A kept texture that is damaged is refused with a reason, never read past its bytes: the PNG cut at every
// length (what lies before the chunk's end cannot give it), a byte of the chunk or of its CRC changed,
// a length past the data's end, a zstd block that is not raw, a version of ours not known, data that is
// no PNG or a PNG without the chunk.
TEST(KeptTexture, DamagedChunksAreRefused) {
    const std::vector<uint8_t> dds = fixtures::DdsImage(8, 8, true), tga = fixtures::TargaImage(3, 2, 24, 0);
    const conv::RgbaImage ddsImage = Decode(dds);
    const std::vector<uint8_t> png = conv::EncodePng(ddsImage, dds.data(), dds.size());
    const std::vector<uint8_t> ours = conv::EncodePng(Decode(tga), tga.data(), tga.size());
    const size_t chunkEnd = png.size() - 12;
    conv::KeptTexture kept;
    std::string error;
    for (size_t cut = 0; cut < png.size(); ++cut) {
        const std::vector<uint8_t> part(png.begin(), png.begin() + long(cut));
        const bool read = conv::ReadKeptTexture(part.data(), part.size(), kept, error);
        ASSERT_EQ(read, cut >= chunkEnd) << cut;
        if (!read) {
            ASSERT_FALSE(error.empty());
        }
    }
    // Where the chunk begins: length, type, data, CRC, then IEND. Its CRC is made right after a change.
    auto chunkAt = [](const std::vector<uint8_t>& file, const std::vector<uint8_t>& texture) {
        const std::vector<uint8_t> chunk =
            conv::KeptTextureChunk(texture.data(), texture.size(), conv::FingerprintPixels(Decode(texture)));
        return file.size() - 12 - chunk.size();
    };
    auto recrc = [](std::vector<uint8_t>& file, size_t at) {
        const size_t length = file.size() - 12 - at - 12;
        const uint32_t crc = conv::Crc32(file.data() + at + 4, length + 4);
        for (int i = 0; i < 4; ++i)
            file[at + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    };
    const size_t ddsz = chunkAt(png, dds), flTx = chunkAt(ours, tga);
    ASSERT_EQ(std::string(png.begin() + long(ddsz) + 4, png.begin() + long(ddsz) + 8), "ddsz");
    ASSERT_EQ(std::string(ours.begin() + long(flTx) + 4, ours.begin() + long(flTx) + 8), "flTx");
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    std::vector<Case> cases;
    auto edited = [&](const char* name, const std::vector<uint8_t>& from, size_t at, uint8_t value,
                      bool fixCrc, size_t chunk, const char* reason) {
        std::vector<uint8_t> file = from;
        file[at] = value;
        if (fixCrc) recrc(file, chunk);
        cases.push_back({name, file, reason});
    };
    edited("a byte of the DDS", png, ddsz + 8 + 50, uint8_t(png[ddsz + 58] ^ 1), false, ddsz, "CRC");
    edited("a byte of the CRC", png, chunkEnd - 1, uint8_t(png[chunkEnd - 1] ^ 0x80), false, ddsz, "CRC");
    edited("a length past the end", png, ddsz, 0x7F, false, ddsz, "cut short");
    // The first block header follows the fingerprint, the magic, the descriptor and the content size.
    edited("a compressed zstd block", png, ddsz + 8 + 32 + 9, uint8_t(png[ddsz + 49] | 0x04), true, ddsz,
           "compressed");
    edited("a zstd frame with a dictionary", png, ddsz + 8 + 32 + 4, 0xA1, true, ddsz, "dictionary");
    edited("flTx version 2", ours, flTx + 8, 2, true, flTx, "version 2");
    cases.push_back({"not PNG", dds, "not PNG"});
    cases.push_back({"no chunk", conv::EncodePng(ddsImage), "without"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(conv::ReadKeptTexture(c.file.data(), c.file.size(), kept, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The address hash is the one ISA-L's body takes: the crc32 instruction over bits 16 to 47 of the address.
__attribute__((target("sse4.2"))) uint32_t Crc32Instruction(uint32_t word) {
    return __builtin_ia32_crc32si(0, word);
}

TEST(ZlibCompressor, AddressHashIsTheCrc32Instruction) {
    if (!__builtin_cpu_supports("sse4.2")) GTEST_SKIP() << "no SSE 4.2 on this machine";
    uint64_t address = 0x7f3a12345678ull;
    for (int i = 0; i < 1000; ++i, address = address * 6364136223846793005ull + 1442695040888963407ull) {
        const void* state = reinterpret_cast<const void*>(uintptr_t(address >> 17));
        ASSERT_EQ(conv::IsalStateAddressHash(state), Crc32Instruction(uint32_t(uintptr_t(state) >> 16)))
            << state;
    }
}

// Held at once, compressors have states of their own, each where ISA-L's address-dependent hash is 0 in
// the bits the table's mask keeps; a state given back is handed out again.
TEST(ZlibCompressor, StatesLieWhereTheAddressHashIsZero) {
    std::vector<const void*> held;
    {
        conv::ZlibCompressor a, b, c;
        for (const conv::ZlibCompressor* z : {&a, &b, &c}) {
            EXPECT_TRUE(z->placed());
            EXPECT_EQ(conv::IsalStateAddressHash(z->state()) & conv::kIsalStateHashBits, 0u) << z->state();
            held.push_back(z->state());
        }
        EXPECT_NE(held[0], held[1]);
        EXPECT_NE(held[1], held[2]);
        EXPECT_NE(held[0], held[2]);
    }
    conv::ZlibCompressor again;
    EXPECT_NE(std::find(held.begin(), held.end(), again.state()), held.end());
}

// A stream's bytes depend on its input alone: not on the compressor, on what the compressor's work space
// held before, or on the thread. Each stream inflates back to its input.
TEST(ZlibCompressor, SameBytesForTheSameInput) {
    std::vector<std::vector<uint8_t>> inputs;
    // PNG rows of a red 4 x 4 image: the input whose matches moved with the state's address
    std::vector<uint8_t> rows;
    for (int y = 0; y < 4; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 4; ++x)
            rows.insert(rows.end(), {255, 0, 0});
    }
    inputs.push_back(rows);
    inputs.push_back({});
    std::vector<uint8_t> pattern(70000), noise(40000);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i % 193 == 0 ? 0 : (i * 7 / 5) % 11 * 20);
    uint32_t n = 99;
    for (uint8_t& b : noise)
        b = uint8_t((n = n * 1103515245u + 12345u) >> 24); // stored, not compressed
    inputs.push_back(pattern);
    inputs.push_back(noise);

    auto compress = [](conv::ZlibCompressor& z, const std::vector<uint8_t>& in) {
        size_t size = 0;
        const fw::ByteBuffer stream = z.Compress(in.data(), in.size(), size);
        return std::vector<uint8_t>(stream.data(), stream.data() + size);
    };
    std::vector<std::vector<uint8_t>> first;
    {
        conv::ZlibCompressor z;
        for (const auto& in : inputs)
            first.push_back(compress(z, in));
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "input " << i << ", " << inputs[i].size() << " bytes");
        ASSERT_GT(first[i].size(), 2u);
        int size = 0;
        char* back = stbi_zlib_decode_malloc(reinterpret_cast<const char*>(first[i].data()),
                                             int(first[i].size()), &size);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(back, back + size), inputs[i]);
        free(back);
        // in reverse order on one compressor, each work space left as the input before it left it
        conv::ZlibCompressor z;
        for (size_t k = inputs.size(); k-- > 0;)
            EXPECT_EQ(compress(z, inputs[k]), first[k])
                << "input " << k
                << (k + 1 < inputs.size() ? " after input " + std::to_string(k + 1) : " first");
    }
    // on eight threads at once, each with a compressor of its own
    std::vector<std::thread> threads;
    std::vector<int> differing(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                conv::ZlibCompressor z;
                for (size_t i = 0; i < inputs.size(); ++i)
                    differing[size_t(t)] += compress(z, inputs[i]) != first[i];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(differing, std::vector<int>(8, 0));
}

TEST(TextureStore, DecodesEachImageOnceAndWritesEachFileOnce) {
    conv::TextureStore store;
    const std::vector<uint8_t> red = fixtures::DdsImage(4, 4, true);
    const std::vector<uint8_t> pattern = fixtures::DdsImage(4, 4);
    std::vector<uint8_t> broken = red;
    broken.resize(120);
    std::vector<uint8_t> copy = red; // equal bytes elsewhere in memory
    const std::vector<conv::TextureStore::Handle> handles = {
        store.Add(red.data(), red.size()), store.Add(pattern.data(), pattern.size()),
        store.Add(copy.data(), copy.size()), store.Add(broken.data(), broken.size())};
    EXPECT_EQ(handles[0], handles[2]);
    EXPECT_EQ(store.imagesDecoded(), 0); // nothing decoded before it is asked for
    store.DecodeAll(handles, 3);
    EXPECT_EQ(store.imagesDecoded(), 3);
    auto a = store.Image(handles[0]), b = store.Image(handles[1]), c = store.Image(handles[2]),
         d = store.Image(handles[3]);
    EXPECT_EQ(store.imagesDecoded(), 3);
    EXPECT_EQ(a.get(), c.get());
    EXPECT_NE(a.get(), b.get());
    ASSERT_TRUE(a->ok);
    EXPECT_EQ(a->width, 4);
    EXPECT_FALSE(d->ok);
    EXPECT_NE(d->error.find("cut short"), std::string::npos) << d->error;

    testpaths::ScratchFolder folder;
    const std::string path = folder / "sub/red.dds.png";
    store.WritePng(path, *a);
    store.WritePng(path, *b); // the run wrote this path already: left as it is
    EXPECT_EQ(store.filesWritten(), 1);
    EXPECT_EQ(testpaths::ReadBytes(path), a->png);
    EXPECT_THROW(store.WritePng(folder / "sub/red.dds.png/inside.png", *a), CFileException);
}

TEST(TextureStore, OnAPoolEachImageIsDecodedOnceByWhoeverComesFirst) {
    // One thread in all: the queued decodes wait, and a model's own call decodes its images.
    {
        conv::TaskPool pool(1);
        conv::TextureStore store;
        store.UsePool(&pool);
        const std::vector<uint8_t> red = fixtures::DdsImage(4, 4, true), pattern = fixtures::DdsImage(4, 4);
        const std::vector<conv::TextureStore::Handle> handles = {store.Add(red.data(), red.size()),
                                                                 store.Add(pattern.data(), pattern.size())};
        EXPECT_EQ(store.imagesDecoded(), 0);
        store.DecodeAll(handles, 1);
        EXPECT_EQ(store.imagesDecoded(), 2);
        pool.Run(); // the queued decodes find their images done
        EXPECT_EQ(store.imagesDecoded(), 2);
        EXPECT_TRUE(store.Image(handles[1])->ok);
        store.UsePool(nullptr);
    }
    // Models on several threads sharing three images, each with one of its own.
    conv::TaskPool pool(4);
    conv::TextureStore store;
    store.UsePool(&pool);
    std::vector<std::vector<uint8_t>> shared;
    for (int side : {4, 8, 12})
        shared.push_back(fixtures::DdsImage(side, side));
    constexpr int kModels = 16;
    std::atomic<int> good{0};
    for (int m = 0; m < kModels; ++m)
        pool.Submit(conv::TaskPool::Kind::Normal, [&, m] {
            const std::vector<uint8_t> own = fixtures::DdsImage(3, 1 + m); // no shared one is 3 wide
            std::vector<conv::TextureStore::Handle> handles = {store.Add(own.data(), own.size())};
            for (const std::vector<uint8_t>& image : shared)
                handles.push_back(store.Add(image.data(), image.size()));
            store.DecodeAll(handles, 1);
            int ok = 0;
            for (const auto& h : handles)
                ok += store.Image(h)->ok ? 1 : 0;
            if (ok == int(handles.size()) && store.Image(handles[0])->height == 1 + m) ++good;
        });
    pool.Run();
    store.UsePool(nullptr);
    EXPECT_EQ(good, kModels);
    EXPECT_EQ(store.imagesDecoded(), kModels + 3);
}

TEST(TextureStore, OnePathHoldsTheSameImageWhicheverModelWritesFirst) {
    const std::vector<uint8_t> small = fixtures::DdsImage(4, 4, true), large = fixtures::DdsImage(16, 16);
    for (bool smallFirst : {true, false}) {
        SCOPED_TRACE(smallFirst ? "small first" : "large first");
        conv::TextureStore store;
        auto a = store.Image(store.Add(small.data(), small.size()));
        auto b = store.Image(store.Add(large.data(), large.size()));
        ASSERT_NE(a->png, b->png);
        testpaths::ScratchFolder folder;
        const std::string path = folder / "paint.dds.png";
        store.WritePng(path, smallFirst ? *a : *b);
        store.WritePng(path, smallFirst ? *b : *a);
        store.WritePng(path, *a);
        EXPECT_EQ(store.filesWritten(), 1);
        ASSERT_LT(a->png.size(), b->png.size());
        EXPECT_EQ(testpaths::ReadBytes(path), a->png); // the shorter PNG, in either order
    }
}

TEST(PngFileName, StemAndSmallExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/t/metal03.DDS", "metal03.dds.png"},
        {"/t/metal03.TGA", "metal03.tga.png"},
        {"k_e#2_01.DDS", "k_e_2_01.dds.png"},
        {"/t/a b.DDS", "a_b.dds.png"},
        {"/t/noext", "noext.png"},
        {"/t.x/name.Tga", "name.tga.png"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(conv::PngFileName(path), name) << path;
}
