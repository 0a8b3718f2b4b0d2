// The texture images of one conversion run: each distinct image decoded and encoded as PNG once, and each
// PNG file written once per run.
#pragma once

#include "convert/texture_decode.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace conv {

struct TextureImage {
    bool ok = false;
    std::string error; // why it could not be decoded, when not ok
    int width = 0;
    int height = 0;
    std::vector<uint8_t> png;
};

// Name of the PNG file made from an extracted texture file: its stem and its extension in small letters,
// so that a DDS and a Targa image of one stem stay apart ("metal03.DDS" gives "metal03.dds.png"), with
// every character but letters, digits, '.', '_' and '-' made '_' ('#' starts a comment in OBJ
// material files, a space ends a name there).
std::string PngFileName(const std::string& extractedPath);

class TextureStore {
    struct Entry;

  public:
    // An image registered by its bytes (as a texture library stores it); equal bytes give the same one.
    using Handle = std::shared_ptr<Entry>;
    Handle Add(const uint8_t* data, size_t size);

    // The image decoded and encoded as PNG, the first time it is asked for.
    std::shared_ptr<const TextureImage> Image(const Handle& handle);
    // Decodes the images not yet decoded on up to `threads` threads.
    void DecodeAll(const std::vector<Handle>& handles, int threads);

    // Writes the image's PNG at the path unless this run has written that path already. Throws
    // CFileException when it cannot be written.
    void WritePng(const std::string& path, const TextureImage& image);

    int imagesDecoded() const;
    int filesWritten() const;

  private:
    struct Entry {
        std::vector<uint8_t> bytes;
        std::once_flag decoded;
        TextureImage image;
    };
    struct FileEntry {
        std::once_flag written;
        std::string error;
    };

    mutable std::mutex m_mutex;
    std::unordered_multimap<uint64_t, Handle> m_images;
    std::unordered_map<std::string, std::shared_ptr<FileEntry>> m_files;
    int m_decoded = 0;
    int m_written = 0;
};

} // namespace conv
