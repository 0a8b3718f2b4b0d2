#include "convert/texture_store.h"

#include "convert/file_write.h"
#include "convert/workers.h"
#include "fw/exceptions.h"
#include "fw/file_system.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <string_view>

namespace conv {

namespace {

uint64_t Fingerprint(const uint8_t* data, size_t size) {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(data), size)) ^ size;
}

} // namespace

std::string PngFileName(const std::string& extractedPath) {
    std::string name = fw::FileNamePart(extractedPath);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + ".png";
    return name.substr(0, dot) + fw::LowerAscii(name.substr(dot)) + ".png";
}

TextureStore::Handle TextureStore::Add(const uint8_t* data, size_t size) {
    const uint64_t key = Fingerprint(data, size);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto range = m_images.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->bytes.size() == size && std::memcmp(it->second->bytes.data(), data, size) == 0)
            return it->second;
    Handle entry = std::make_shared<Entry>();
    entry->bytes.assign(data, data + size);
    m_images.emplace(key, entry);
    return entry;
}

std::shared_ptr<const TextureImage> TextureStore::Image(const Handle& entry) {
    std::call_once(entry->decoded, [&] {
        RgbaImage rgba;
        TextureImage& image = entry->image;
        if (DecodeTextureImage(entry->bytes.data(), entry->bytes.size(), rgba, image.error)) {
            image.width = rgba.width;
            image.height = rgba.height;
            image.png = EncodePng(rgba);
            image.ok = !image.png.empty();
            if (!image.ok) image.error = "PNG not encoded";
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_decoded;
    });
    // The entry lives as long as a handle to it; the image is not changed after decoding.
    return std::shared_ptr<const TextureImage>(entry, &entry->image);
}

void TextureStore::DecodeAll(const std::vector<Handle>& handles, int threads) {
    RunOnThreads(handles.size(), threads, [&](size_t i) { Image(handles[i]); });
}

void TextureStore::WritePng(const std::string& path, const TextureImage& image) {
    std::shared_ptr<FileEntry> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<FileEntry>& slot = m_files[path];
        if (!slot) slot = std::make_shared<FileEntry>();
        entry = slot;
    }
    std::call_once(entry->written, [&] {
        try {
            WriteFileReplacing(path, image.png.data(), image.png.size());
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_written;
        } catch (const CFileException& e) {
            entry->error = e.what();
        }
    });
    if (!entry->error.empty()) throw CFileException("cannot write texture", path);
}

int TextureStore::imagesDecoded() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoded;
}

int TextureStore::filesWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

} // namespace conv
