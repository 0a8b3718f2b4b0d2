/*
 * Keeps texture images by their bytes, turns each into a PNG on whichever thread claims it first,
 * and writes the PNG files. Add finds or makes an entry and, with a pool, queues its decoding;
 * Image and DecodeAll claim an entry that is still waiting or wait for the thread that did.
 * WritePng then settles, under a lock for each path, which image a file keeps. m_mutex guards both
 * maps and the counters, and is held neither while an image is decoded nor while a file is
 * written.
 */
#include "convert/texture_store.h"

#include "convert/file_write.h"
#include "convert/workers.h"
#include "fw/exceptions.h"
#include "fw/file_system.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

namespace conv {

namespace {

// A key for finding equal images: their size and their first and last bytes (equal images are told apart
// from others of the same key by comparing them whole).
uint64_t Fingerprint(const uint8_t* data, size_t size) {
    constexpr size_t kSampled = 4096;
    const char* bytes = reinterpret_cast<const char*>(data);
    // Head and tail never overlap: 5000 bytes give a head of 4096 and a tail of 904. Up to 4096
    // bytes the tail is empty and the head alone makes the key; past 8192 the middle is not
    // sampled, which is why Add compares whole images.
    const size_t head = std::min(size, kSampled), tail = std::min(size - head, kSampled);
    const std::hash<std::string_view> hash;
    const uint64_t key = hash(std::string_view(bytes, head)) ^ size;
    return tail == 0 ? key : key * 1099511628211ull ^ hash(std::string_view(bytes + size - tail, tail));
}

} // namespace

std::string PngFileName(const std::string& extractedPath) {
    std::string name = fw::FileNamePart(extractedPath);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    const size_t dot = name.rfind('.');
    // A dot in first place starts no extension, so ".DDS" keeps its capitals and gives ".DDS.png".
    if (dot == std::string::npos || dot == 0) return name + ".png";
    return name.substr(0, dot) + fw::LowerAscii(name.substr(dot)) + ".png";
}

uint32_t PngContentTag(const std::vector<uint8_t>& png) {
    // FNV-1a over the little-endian 64-bit words (then the last bytes), each word's product folded back:
    // eight bytes a step.
    uint64_t h = 14695981039346656037ull;
    const uint8_t* p = png.data();
    size_t left = png.size();
    for (; left >= 8; p += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        // Both byte orders must hash the same words, since the tag becomes part of file names.
        if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) word = __builtin_bswap64(word);
        h = (h ^ word) * 1099511628211ull;
        // A product carries only upwards, so without this shift the high bits of a word would
        // never reach the low bits of the hash.
        h ^= h >> 29;
    }
    for (; left > 0; ++p, --left)
        h = (h ^ *p) * 1099511628211ull;
    return uint32_t(h ^ (h >> 32));
}

std::string PngFileName(const std::string& extractedPath, const TextureImage& image) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "-%08x", unsigned(image.contentTag));
    // The other overload always ends its result in ".png", so the last 4 characters can be cut and
    // put back after the tag.
    const std::string plain = fw::LowerAscii(PngFileName(extractedPath));
    return plain.substr(0, plain.size() - 4) + tag + ".png";
}

TextureStore::Handle TextureStore::Add(const uint8_t* data, size_t size) {
    const uint64_t key = Fingerprint(data, size);
    Handle entry;
    {
        // The lock covers both the search and the insertion; otherwise two threads adding equal
        // bytes could each make an entry.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto range = m_images.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            if (it->second->bytes.size() == size && std::memcmp(it->second->bytes.data(), data, size) == 0)
                return it->second;
        entry = std::make_shared<Entry>();
        entry->bytes.assign(data, data + size);
        m_images.emplace(key, entry);
    }
    // The task holds the handle, so the entry outlives the caller's own. If Image or DecodeAll
    // claims the entry first, the task finds it no longer waiting and does nothing.
    if (TaskPool* pool = m_pool.load())
        pool->Submit(TaskPool::Kind::Urgent, [this, entry] { DecodeIfWaiting(*entry); });
    return entry;
}

bool TextureStore::DecodeIfWaiting(Entry& entry) {
    int waiting = kWaiting;
    // Only one thread can move the state from kWaiting to kDecoding, and it alone writes the image
    // until the state is kDone.
    if (!entry.state.compare_exchange_strong(waiting, kDecoding)) return false;
    TextureImage& image = entry.image;
    try {
        if (EncodeTextureImageAsPng(entry.bytes.data(), entry.bytes.size(), image.png, image.width,
                                    image.height, image.error)) {
            image.contentTag = PngContentTag(image.png);
            image.ok = !image.png.empty();
            if (!image.ok) image.error = "PNG not encoded";
        }
    } catch (const std::bad_alloc&) {
        // A half-made result is dropped, and the entry still goes on to kDone with ok false, so
        // waiting threads are released.
        image = TextureImage();
        image.error = "out of memory";
    }
    {
        // Await tests the state under this lock when there is no pool. Changing it under the same
        // lock keeps the change from falling between that test and the sleep, where the
        // notification would be lost.
        std::lock_guard<std::mutex> lock(m_mutex);
        entry.state = kDone;
        ++m_decoded;
    }
    m_decodedChanged.notify_all();
    // Threads waiting in RunUntil sleep on the pool's own condition variable, which the
    // notification above does not reach.
    if (TaskPool* pool = m_pool.load()) pool->Wake();
    return true;
}

void TextureStore::Await(const std::vector<Entry*>& entries) {
    auto done = [&] {
        for (const Entry* e : entries)
            if (e->state != kDone) return false;
        return true;
    };
    if (TaskPool* pool = m_pool.load()) {
        // Not idle while another thread decodes: a model waiting for its images converts the next one.
        pool->RunUntil(done, TaskPool::Meanwhile::AnyTask);
    } else {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_decodedChanged.wait(lock, done);
    }
}

std::shared_ptr<const TextureImage> TextureStore::Image(const Handle& entry) {
    if (entry->state != kDone && !DecodeIfWaiting(*entry)) Await({entry.get()});
    // The entry lives as long as a handle to it; the image is not changed after decoding.
    return std::shared_ptr<const TextureImage>(entry, &entry->image);
}

void TextureStore::DecodeAll(const std::vector<Handle>& handles, int threads) {
    if (!m_pool.load()) {
        // Image returns only once its entry is done, even when another thread is decoding it, so
        // nothing is left to wait for afterwards.
        RunOnThreads(handles.size(), threads, [&](size_t i) { Image(handles[i]); });
        return;
    }
    std::vector<Entry*> elsewhere; // begun by other threads
    // Everything still unclaimed is decoded before any waiting starts, so one busy entry does not
    // hold up the rest of the list.
    for (const Handle& h : handles)
        if (h->state != kDone && !DecodeIfWaiting(*h)) elsewhere.push_back(h.get());
    if (!elsewhere.empty()) Await(elsewhere);
}

void TextureStore::UsePool(TaskPool* pool) {
    m_pool = pool;
}

void TextureStore::WritePng(const std::string& path, const TextureImage& image) {
    std::shared_ptr<FileEntry> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<FileEntry>& slot = m_files[path];
        if (!slot) slot = std::make_shared<FileEntry>();
        entry = slot;
    }
    // Held through the comparison and the write, so two images for one path take turns, while
    // other paths are written in parallel.
    std::lock_guard<std::mutex> lock(entry->mutex);
    // A failed path is not tried again: each later call for it throws at once.
    if (entry->failed) throw CFileException("cannot write texture", path);
    if (entry->image) {
        const std::vector<uint8_t>&now = entry->image->png, &png = image.png;
        // A PNG of 900 bytes replaces one of 1000, never the reverse. Equal bytes do not order
        // first, so writing the same image again returns without touching the file.
        const bool first = png.size() != now.size() ? png.size() < now.size()
                                                    : std::memcmp(png.data(), now.data(), png.size()) < 0;
        if (!first) return;
    }
    try {
        WriteFileReplacing(path, image.png.data(), image.png.size());
    } catch (const CFileException&) {
        entry->failed = true;
        throw CFileException("cannot write texture", path);
    }
    // The image is still null only at the path's first successful write, so a later replacement is
    // not counted again.
    if (!entry->image) {
        std::lock_guard<std::mutex> count(m_mutex);
        ++m_written;
    }
    entry->image = &image;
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
