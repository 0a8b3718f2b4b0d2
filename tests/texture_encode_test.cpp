// The DDS encoding of edited textures: read back by the converter's DXT decoder level by level, held to
// libsquish on quality, its header as the game's DDS files have it.
#include "convert/texture_decode.h"
#include "materials/material_writer.h"
#include "materials/materials.h"
#include "materials/texture_encode.h"
#include "model/load_options.h"
#include "tests/support/test_paths.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <squish.h>

namespace {

RgbaPixels Image(int width, int height, const std::function<void(int, int, uint8_t*)>& pixel) {
    RgbaPixels image;
    image.width = width;
    image.height = height;
    image.rgba.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixel(x, y, &image.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]);
    return image;
}

// A gradient between two colours (as DXT blocks hold them: colours on a line), alpha 255 or a gradient
// of its own.
RgbaPixels Pattern(int width, int height, bool alpha) {
    return Image(width, height, [=](int x, int y, uint8_t* p) {
        const double t = 0.5 * (double(x) / width + double(y * y) / (double(height) * height));
        p[0] = uint8_t(30 + 200 * t);
        p[1] = uint8_t(200 - 150 * t);
        p[2] = uint8_t(90 + 60 * t);
        p[3] = alpha ? uint8_t(255 * (width - x + y) / (width + height)) : 255;
    });
}

uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
    return LeafData(d.data(), d.size()).U32(at);
}

// The level's blocks as a DDS file of that one level, for the converter's decoder (it reads the first).
std::vector<uint8_t> OneLevel(const std::vector<uint8_t>& dds, size_t at, size_t size, int width,
                              int height) {
    std::vector<uint8_t> one(dds.begin(), dds.begin() + long(kDdsHeaderSize));
    const auto put = [&](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            one[offset + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(12, uint32_t(height));
    put(16, uint32_t(width));
    put(28, 1);
    one.insert(one.end(), dds.begin() + long(at), dds.begin() + long(at + size));
    return one;
}

// The mean of the original's pixels each pixel of a level covers (2^level a side, fewer at a side of 1).
double Reference(const RgbaPixels& image, int level, int x, int y, int c) {
    const int w = std::min(image.width, 1 << level), h = std::min(image.height, 1 << level);
    double sum = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            sum += image.rgba[(size_t(y * h + j) * size_t(image.width) + size_t(x * w + i)) * 4 + size_t(c)];
    return sum / (w * h);
}

double Psnr(const RgbaPixels& a, const conv::RgbaImage& b, int channels) {
    double squared = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
        if (int(i % 4) < channels) {
            const double d = double(a.rgba[i]) - double(b.pixels[i]);
            squared += d * d;
            ++count;
        }
    return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / squared);
}

conv::RgbaImage Decoded(const std::vector<uint8_t>& dds) {
    conv::RgbaImage image;
    std::string error;
    EXPECT_TRUE(conv::DecodeDds(dds.data(), dds.size(), image, error)) << error;
    return image;
}

} // namespace

// Each level of the chain, decoded by the converter, against the box-filtered original; DXT1 for opaque
// images, DXT5 where alpha varies; sides that are no multiple of four and a single pixel.
TEST(TextureEncode, EveryLevelReadsBackNearTheBoxFilteredImage) {
    struct Case {
        const char* what;
        RgbaPixels image;
        const char* fourcc;
        int levels;
    };
    const std::vector<Case> cases = {
        {"opaque 64x64", Pattern(64, 64, false), "DXT1", 7},
        {"alpha 32x128", Pattern(32, 128, true), "DXT5", 8},
        {"opaque 16x4", Pattern(16, 4, false), "DXT1", 5},
        {"one pixel of alpha 254",
         Image(1, 1, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 90, p[3] = 254; }), "DXT5", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> dds;
        std::string error;
        ASSERT_TRUE(EncodeDds(c.image, dds, error)) << error;
        ASSERT_GE(dds.size(), kDdsHeaderSize);
        EXPECT_EQ(std::string(dds.begin() + 84, dds.begin() + 88), c.fourcc);
        EXPECT_EQ(int(U32(dds, 28)), c.levels);
        const bool alpha = std::string(c.fourcc) == "DXT5";
        size_t at = kDdsHeaderSize;
        for (int level = 0, w = c.image.width, h = c.image.height; level < c.levels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const size_t size = size_t((w + 3) / 4) * size_t((h + 3) / 4) * (alpha ? 16 : 8);
            ASSERT_LE(at + size, dds.size());
            const conv::RgbaImage got = Decoded(OneLevel(dds, at, size, w, h));
            ASSERT_EQ(got.width, w);
            ASSERT_EQ(got.height, h);
            // DXT holds four colours a block: each block's mean kept, as the box filter keeps the mean of
            // what it covers, and the pixels held on average where the colours vary little within a block.
            double error = 0, worstMean = 0;
            for (int by = 0; by < h; by += 4)
                for (int bx = 0; bx < w; bx += 4)
                    for (int ch = 0; ch < 4; ++ch) {
                        double was = 0, is = 0, n = 0;
                        for (int y = by; y < std::min(h, by + 4); ++y)
                            for (int x = bx; x < std::min(w, bx + 4); ++x, ++n) {
                                const double r = Reference(c.image, level, x, y, ch);
                                error += std::abs(r - got.At(x, y)[ch]);
                                was += r;
                                is += got.At(x, y)[ch];
                            }
                        worstMean = std::max(worstMean, std::abs(was - is) / n);
                    }
            EXPECT_LE(worstMean, 8.0);
            if (level < 2) {
                EXPECT_LE(error / (double(w) * h * 4), 6.0);
            }
            if (!alpha) {
                for (size_t i = 3; i < got.pixels.size(); i += 4)
                    ASSERT_EQ(got.pixels[i], 255);
            }
            at += size;
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
        EXPECT_EQ(at, dds.size());
    }
}

// The header's flags, pixel format and caps are those of the game's DDS textures.
TEST(TextureEncode, HeaderIsTheGames) {
    SKIP_WITHOUT_REALDATA();
    const std::unique_ptr<UTFBuffer> buffer =
        ReadUTFFile(testpaths::RealFile("DATA/SHIPS/LIBERTY/li_playerships.mat"));
    const std::unique_ptr<UTFNodeTable> nodes = BuildNodeTable(buffer.get());
    const int32_t mips =
        FindNodeFrom(nodes.get(), "exture library\nmetal03.TGA\nMIPS", 0, kFindFirstComponentAnyCase);
    ASSERT_GE(mips, 0);
    const UTFNode& node = (*nodes)[size_t(mips)];
    const std::vector<uint8_t> game(node.data, node.data + node.size);
    const conv::RgbaImage pixels = Decoded(game);
    RgbaPixels image;
    image.width = pixels.width;
    image.height = pixels.height;
    image.rgba.assign(pixels.pixels.begin(), pixels.pixels.end());
    std::vector<uint8_t> dds;
    std::string error;
    ASSERT_TRUE(EncodeDds(image, dds, error)) << error;
    ASSERT_GE(game.size(), kDdsHeaderSize);
    // The same bytes but for the mip count: the game's chains stop at 4x4, ours go on to 1x1.
    for (size_t at = 0; at < kDdsHeaderSize; at += 4)
        if (at != 28) {
            EXPECT_EQ(U32(dds, at), U32(game, at)) << "header offset " << at;
        }
    EXPECT_EQ(U32(game, 28), 6u);
    EXPECT_EQ(U32(dds, 28), 8u);
}

// Quality within a few dB of libsquish's cluster fit, on a game texture that was never DXT-compressed (a
// Targa image; a pattern without the real data) as DXT1, and with an alpha gradient as DXT5.
TEST(TextureEncode, QualityNearLibsquish) {
    RgbaPixels image = Pattern(128, 128, false);
    std::string error;
    if (!testpaths::RealData().empty()) {
        const std::unique_ptr<UTFBuffer> buffer =
            ReadUTFFile(testpaths::RealFile("DATA/SHIPS/LIBERTY/li_capships.mat"));
        const std::unique_ptr<UTFNodeTable> nodes = BuildNodeTable(buffer.get());
        const int32_t mip0 =
            FindNodeFrom(nodes.get(), "exture library\nDamage_128.tga\nMIP0", 0, kFindFirstComponentAnyCase);
        ASSERT_GE(mip0, 0);
        const UTFNode& node = (*nodes)[size_t(mip0)];
        conv::RgbaImage game;
        ASSERT_TRUE(conv::DecodeTarga(node.data, node.size, game, error)) << error;
        image.width = game.width;
        image.height = game.height;
        image.rgba.assign(game.pixels.begin(), game.pixels.end());
    }
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "DXT5" : "DXT1");
        if (alpha)
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4 + 3] =
                        uint8_t(255 * (x + y) / (image.width + image.height));
        std::vector<uint8_t> ours;
        ASSERT_TRUE(EncodeDds(image, ours, error)) << error;
        const conv::RgbaImage ourImage = Decoded(ours);
        const int flags = alpha ? squish::kDxt5 : squish::kDxt1;
        std::vector<uint8_t> squished(
            kDdsHeaderSize + size_t(squish::GetStorageRequirements(image.width, image.height, flags)));
        std::copy(ours.begin(), ours.begin() + long(kDdsHeaderSize), squished.begin());
        squish::CompressImage(image.rgba.data(), image.width, image.height, squished.data() + kDdsHeaderSize,
                              flags | squish::kColourClusterFit);
        const conv::RgbaImage theirImage = Decoded(squished);
        const int channels = alpha ? 4 : 3;
        const double mine = Psnr(image, ourImage, channels), theirs = Psnr(image, theirImage, channels);
        EXPECT_GT(mine, theirs - 3.0) << "stb_dxt " << mine << " dB, libsquish " << theirs << " dB";
        EXPECT_GT(mine, 25.0);
        std::printf("%s: stb_dxt %.2f dB, libsquish %.2f dB\n", alpha ? "DXT5" : "DXT1", mine, theirs);
    }
}

// An edited texture in a library: the decoder takes the encoded MIPS for it, and the images it had are gone.
TEST(TextureEncode, EditedTextureReadsBackFromTheLibrary) {
    MaterialLibraryContent content;
    LibraryMaterial m;
    m.name = "hull";
    m.type = "DcDt";
    m.diffuse = {"hull.tga", 0x40u};
    content.materials.push_back(m);
    LibraryTexture t;
    t.name = "hull.tga";
    t.images.push_back(utfw::Leaf("MIP0", std::vector<uint8_t>(40, 7)));
    t.pixels = Pattern(64, 32, true);
    content.textures.push_back(t);
    std::string error;
    const std::vector<uint8_t> bytes = WriteMaterialLibrary(content, error);
    ASSERT_FALSE(bytes.empty()) << error;
    const std::unique_ptr<UTFBuffer> buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    const std::unique_ptr<UTFNodeTable> nodes = BuildNodeTable(buffer.get());
    EXPECT_LT(FindNodeFrom(nodes.get(), "exture library\nhull.tga\nMIP0", 0, kFindFirstComponentAnyCase), 0);
    CMPDocument d;
    d.options[kOptExtractTextures] = true;
    d.loadOptions.writeTextures = false;
    d.bookkeeping.inputBytes = bytes.size();
    std::vector<uint8_t> image;
    d.onTextureImage = [&](const std::string&, const uint8_t* data, size_t size) {
        image.assign(data, data + size);
    };
    EXPECT_NE(ExtractTexture(d, "hull.tga", nodes.get()), "");
    const conv::RgbaImage got = Decoded(image);
    ASSERT_EQ(got.width, 64);
    ASSERT_EQ(got.height, 32);
    EXPECT_GT(Psnr(t.pixels, got, 4), 30.0);
}
