// Decoding the game's texture images (DDS: DXT1, DXT3, DXT5 and uncompressed; Targa) into RGBA pixels,
// top row first, and encoding them as PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace conv {

// An allocator whose resize leaves new bytes unset, for buffers that are written whole after it.
template <class T> struct UnsetOnResize : std::allocator<T> {
    template <class U> struct rebind {
        using other = UnsetOnResize<U>;
    };
    UnsetOnResize() = default;
    template <class U> UnsetOnResize(const UnsetOnResize<U>&) {}
    template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using PixelBytes = std::vector<uint8_t, UnsetOnResize<uint8_t>>;

struct RgbaImage {
    int width = 0;
    int height = 0;
    PixelBytes pixels; // width * height * 4 bytes, rows top to bottom; every decoder writes each byte
    const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Data that begins with "DDS" in any case, as texture extraction tells DDS from Targa images.
bool IsDdsData(const uint8_t* data, size_t size);

// The first (largest) image of a DDS file. False with a reason in `error` for anything else: cube maps and
// volumes, other compressions, a header or pixel data shorter than the image needs.
bool DecodeDds(const uint8_t* data, size_t size, RgbaImage& image, std::string& error);

// A Targa image as stb_image decodes it, in the orientation its descriptor gives (bottom-up unless the
// top-left bit is set): colour-mapped and run-length images of the kinds the game stores by our own code,
// straight into the image, the rest through stb_image. A run-length image may declare no more pixels than
// its data gives in packets of the densest kind (128 pixels for a byte and one pixel); no image may be wider
// or higher than 16384 pixels, as for DDS.
bool DecodeTarga(const uint8_t* data, size_t size, RgbaImage& image, std::string& error);

// DDS or Targa, as IsDdsData tells.
bool DecodeTextureImage(const uint8_t* data, size_t size, RgbaImage& image, std::string& error);

// PNG bytes of the image: RGB when every pixel is opaque, else RGBA. Empty when it cannot be encoded.
std::vector<uint8_t> EncodePng(const RgbaImage& image);
// The same with the texture file the image was decoded from kept in a chunk (texture_keep.h) before IEND.
std::vector<uint8_t> EncodePng(const RgbaImage& image, const uint8_t* original, size_t size);

// A PNG image's pixels, as stb_image decodes them (natively the kind EncodePng writes by a faster inflate);
// false with a reason when it cannot be decoded.
bool DecodePng(const uint8_t* data, size_t size, RgbaImage& image, std::string& error);

// A texture image (as DecodeTextureImage takes it) as PNG bytes that keep it, the same as EncodePng of its
// decoding and its bytes gives; an opaque DXT1 image is decoded straight into the PNG's rows. False with a
// reason when it cannot be decoded; true with `png` empty when it cannot be encoded.
bool EncodeTextureImageAsPng(const uint8_t* data, size_t size, std::vector<uint8_t>& png, int& width,
                             int& height, std::string& error);

} // namespace conv
