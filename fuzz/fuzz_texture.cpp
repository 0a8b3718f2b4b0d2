// libFuzzer entry: each input is a texture image as the converter takes it (DDS, else Targa). Its PNG is
// made both ways, straight into the rows where the image allows it and through the RGBA image, and the two
// must be the same bytes; a decoded image must have a size and, within the encoder's bounds, a PNG. A
// Targa image the converter decodes (colour-mapped ones by its own code) must be what stb_image gives.
#include "convert/texture_decode.h"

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
    if (png != conv::EncodePng(image)) Fail("the two ways give different PNG bytes");
    if (png.empty()) Fail("a decoded image without a PNG");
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
