// The texture images of one conversion run: each distinct image decoded and encoded as PNG once, and each
// PNG file written once per run, whatever the order of the models that want it.
#pragma once

#include "convert/texture_decode.h"

#include <atomic>
#include <condition_variable>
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
    uint32_t contentTag = 0; // PngContentTag of png, set with it
};

// A hash of the PNG bytes, the same on every platform and run.
uint32_t PngContentTag(const std::vector<uint8_t>& png);

// Name of the PNG file made from an extracted texture file: its stem and its extension in small letters,
// so that a DDS and a Targa image of one stem stay apart ("metal03.DDS" gives "metal03.dds.png"), with
// every character but letters, digits, '.', '_' and '-' made '_' ('#' starts a comment in OBJ
// material files, a space ends a name there).
std::string PngFileName(const std::string& extractedPath);

// The PNG file of an image in a converted model: that name in small letters with a tag of the image's
// content ("metal03.dds-1a2b3c4d.png"), so that different images never share a file, whichever models are
// converted into one folder, and one image is one file whatever the case its materials spell it in. The tag
// is the image's contentTag.
std::string PngFileName(const std::string& extractedPath, const TextureImage& image);

class TaskPool;

class TextureStore {
    struct Entry;

  public:
    // An image registered by its bytes (as a texture library stores it); equal bytes give the same one.
    // With a pool, a new image's decoding is queued on it at once as an urgent task.
    using Handle = std::shared_ptr<Entry>;
    Handle Add(const uint8_t* data, size_t size);

    // The image decoded and encoded as PNG: decoded on this thread unless another one has begun it, else
    // waited for, running the pool's tasks meanwhile (another model's conversion among them: call these
    // holding no lock that a conversion takes).
    std::shared_ptr<const TextureImage> Image(const Handle& handle);
    // Makes sure the images are decoded. With a pool this thread decodes those that no thread has begun,
    // then runs the pool's tasks (urgent ones first) until the others are done; without one it decodes them
    // on up to `threads` threads.
    void DecodeAll(const std::vector<Handle>& handles, int threads);

    // The pool of a folder run (the store must outlive its tasks), or none.
    void UsePool(TaskPool* pool);

    // Writes the PNG of an image of this store at the path unless this run has written it there already.
    // When different images want one path, the file holds the one whose PNG orders first (shorter, else
    // bytewise smaller), in whatever order they come. Throws CFileException when it cannot be written.
    void WritePng(const std::string& path, const TextureImage& image);

    int imagesDecoded() const;
    int filesWritten() const; // paths written

  private:
    enum State { kWaiting, kDecoding, kDone };
    struct Entry {
        std::vector<uint8_t> bytes;
        std::atomic<int> state{kWaiting};
        TextureImage image; // set before state becomes kDone, not changed after
    };
    struct FileEntry {
        std::mutex mutex;
        const TextureImage* image = nullptr; // the one written (entries live as long as the store)
        bool failed = false;
    };

    // Decodes the entry if no thread has begun it; true if this call did.
    bool DecodeIfWaiting(Entry& entry);
    void Await(const std::vector<Entry*>& entries);

    mutable std::mutex m_mutex;
    std::condition_variable m_decodedChanged;
    std::atomic<TaskPool*> m_pool{nullptr};
    std::unordered_multimap<uint64_t, Handle> m_images;
    std::unordered_map<std::string, std::shared_ptr<FileEntry>> m_files;
    int m_decoded = 0;
    int m_written = 0;
};

} // namespace conv
