// Encoding RGBA pixels as the game's DDS textures: DXT1 when every pixel is opaque, else DXT5 (stb_dxt,
// high quality), with the whole chain of mip levels, each a box-filtered halving of the one before, down
// to 1x1.
//
// The header is the one the game's own DDS files carry: size 124; flags 0xA1006 (height, width, pixel
// format, mip count, linear size; no caps flag); the linear size of the first level; the number of levels;
// pixel format size 32, flags 4 (four-character code) and "DXT1" or "DXT5"; caps 0x401008 (complex,
// texture, mip map; 0x1000 alone for a single level). Levels follow largest first, each in 4x4 blocks
// (8 bytes for DXT1, 16 for DXT5) of rows top to bottom; a block past the image's edge repeats its last
// column and row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pixels as four bytes each (red, green, blue, alpha), rows top to bottom.
struct RgbaPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // 4 * width * height bytes
};

// Widest and highest image encoded, as the decoders take them.
constexpr int kMaxEncodedSide = 16384;
constexpr size_t kDdsHeaderSize = 128;

// The next mip level: each side halved (not below 1), each pixel the mean of the 2x2 pixels (fewer at a
// side of 1) it covers, rounded to nearest; a last odd row or column is dropped.
RgbaPixels HalvedImage(const RgbaPixels& image);

// Whether every pixel's alpha is 255.
bool IsOpaque(const RgbaPixels& image);

// The number of levels of the chain from width x height down to 1x1.
int MipLevelCount(int width, int height);

// DXT blocks of one level (DXT5 when `alpha`, else DXT1), in the layout above.
std::vector<uint8_t> EncodeDxtLevel(const RgbaPixels& image, bool alpha);

// The DDS file of the image. False with a reason for an image with no pixels, a side past
// kMaxEncodedSide, or a pixel buffer of another size than 4 * width * height.
bool EncodeDds(const RgbaPixels& image, std::vector<uint8_t>& dds, std::string& error);
