// libFuzzer entry: each input is a texture image as the converter takes it (DDS, else Targa). Its PNG is
// made both ways, straight into the rows where the image allows it and through the RGBA image, and the two
// must be the same bytes; a decoded image must have a size and, within the encoder's bounds, a PNG that
// keeps the input and the fingerprint of the pixels. A Targa image the converter decodes (colour-mapped
// and run-length ones by its own code) must be what stb_image gives. The input is also read as a PNG
// that may keep a texture.
#include "convert/texture_decode.h"
#include "convert/texture_keep.h"

#include <stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "flfuzz_texture: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    conv::KeptTexture kept;
    std::string keptError;
    if (conv::ReadKeptTexture(data, size, kept, keptError)) {
        if (kept.bytes.size() > size) Fail("a kept texture larger than its PNG");
    } else if (keptError.empty()) {
        Fail("a kept texture not read without a reason");
    }
    std::vector<uint8_t> png;
    int width = 0, height = 0;
    std::string error;
    const bool encoded = conv::EncodeTextureImageAsPng(data, size, png, width, height, error);
    conv::RgbaImage image;
    std::string decodeError;
    const bool decoded = conv::DecodeTextureImage(data, size, image, decodeError);
    if (encoded != decoded) Fail("the two ways disagree on whether the image decodes");
    if (!decoded) {
        if (error.empty() || decodeError.empty()) Fail("an image not decoded without a reason");
        return 0;
    }
    if (width != image.width || height != image.height) Fail("the two ways give different sizes");
    if (width <= 0 || height <= 0 || image.pixels.size() != size_t(width) * size_t(height) * 4)
        Fail("a decoded image without its pixels");
    if (png != conv::EncodePng(image, data, size)) Fail("the two ways give different PNG bytes");
    if (png.empty()) Fail("a decoded image without a PNG");
    if (!conv::ReadKeptTexture(png.data(), png.size(), kept, keptError)) Fail(keptError.c_str());
    if (kept.bytes != std::vector<uint8_t>(data, data + size)) Fail("a PNG that keeps other bytes");
    if (kept.fingerprint != conv::FingerprintPixels(image)) Fail("a PNG that keeps another fingerprint");
    if (!conv::IsDdsData(data, size)) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &channels, 4);
        if (!pixels) Fail("a Targa image that stb_image does not decode");
        const bool same =
            w == width && h == height && std::equal(image.pixels.begin(), image.pixels.end(), pixels);
        stbi_image_free(pixels);
        if (!same) Fail("a Targa image decoded otherwise than stb_image decodes it");
    }
    return 0;
}
