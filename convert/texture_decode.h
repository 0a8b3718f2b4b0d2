// Decoding the game's texture images (DDS: DXT1, DXT3, DXT5 and uncompressed; Targa) into RGBA pixels,
// top row first, and encoding them as PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace conv {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height * 4 bytes, rows top to bottom
    const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Data that begins with "DDS" in any case, as texture extraction tells DDS from Targa images.
bool IsDdsData(const uint8_t* data, size_t size);

// The first (largest) image of a DDS file. False with a reason in `error` for anything else: cube maps and
// volumes, other compressions, a header or pixel data shorter than the image needs.
bool DecodeDds(const uint8_t* data, size_t size, RgbaImage& image, std::string& error);

// A Targa image through stb_image, in the orientation its descriptor gives (bottom-up unless the
// top-left bit is set).
bool DecodeTarga(const uint8_t* data, size_t size, RgbaImage& image, std::string& error);

// DDS or Targa, as IsDdsData tells.
bool DecodeTextureImage(const uint8_t* data, size_t size, RgbaImage& image, std::string& error);

// PNG bytes of the image: RGB when every pixel is opaque, else RGBA. Empty when it cannot be encoded.
std::vector<uint8_t> EncodePng(const RgbaImage& image);

} // namespace conv
