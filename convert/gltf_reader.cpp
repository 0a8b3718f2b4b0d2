/*
 * Turns the bytes of a .glb or .gltf file into a Scene. Load first bounds the container and the
 * likely cost of its JSON, then lets tinygltf parse it with callbacks that read external files
 * within a limit and keep images undecoded. Reader then checks the node tree and fills the scene
 * in a fixed order: textures, materials, default pose, nodes with their meshes, layout,
 * animations, since the later steps look things up in index tables the earlier ones fill. Errors
 * below ReadGltfScene are thrown as Failure; it turns them into a status and message and resets
 * the scene.
 */
#include "convert/gltf_reader.h"

#include "convert/gltf_json.h"
#include "convert/gltf_writer.h"
#include "convert/texture_store.h"
#include "fw/file_source.h"
#include "fw/file_system.h"
#include "fw/paths.h"
#include "fw/utf8_text.h"
#include "model/decoders.h"
#include "model/records.h"
#include "utf/node_path.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>

namespace conv {

namespace {

// The deepest nesting accepted: 64 open containers pass, the 65th stops ScanJson and makes Load
// refuse the file.
constexpr int kMaxJsonDepth = 64;
// How far a node's scales may differ from each other (relatively) for it to count as uniform.
constexpr double kUniformScale = 1e-3;
// How near extras "frame" must place a node to its transform (per entry, relative to 1 and its
// translation) to be taken for it.
constexpr double kFrameTolerance = 1e-4;
// How far "<Default>"'s first keys may be from a node's own rotation and translation to be single-precision
// copies of them.
constexpr double kSameKey = 1e-6;

// What Fail throws. It does not derive from std::exception, so ReadGltfScene needs a catch of its
// own for it to keep the status.
struct Failure {
    GltfReadStatus status;
    std::string message;
};

// Does not return, so callers go on after a failed check as if the condition held, with no error
// code to pass up.
[[noreturn]] void Fail(GltfReadStatus status, std::string message) {
    throw Failure{status, std::move(message)};
}

// For files whose bytes or references do not fit together, such as an index out of range or a
// chunk that is cut short.
[[noreturn]] void Malformed(std::string message) {
    Fail(GltfReadStatus::Malformed, std::move(message));
}

// For files that may be sound glTF but that this reader does not take. Most of these messages tell
// the user what to change before exporting again.
[[noreturn]] void NotOurs(std::string message) {
    Fail(GltfReadStatus::NotOurs, std::move(message));
}

// Puts a little-endian number together byte by byte, so p needs no alignment. The caller makes
// sure that four bytes are there.
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// What reading JSON text costs tinygltf at most: the bytes of its JSON tree and of its own structures
// (a material or camera about 2.5 KB, any other object 600 bytes), a value 64 bytes, or 256 in extras
// (tinygltf's Value); and its nesting, which its recursive reading of extras follows. Strings are skipped.
struct JsonCost {
    // ScanJson stops at the first container past its limit, so with a limit of 64 this is at most
    // 65.
    int depth = 0; // the deepest, or just more than the limit once passed
    uint64_t bytes = 0;
};

// Estimates the cost in one pass without building a tree or checking the syntax. Objects are
// charged at their '{', values at each ':' and ','. For example {"a":1,"b":2} costs 600 for the
// object, then 64 each for two colons and a comma: 792 bytes at depth 1.
JsonCost ScanJson(const uint8_t* text, size_t size, int depthLimit) {
    struct Container {
        bool heavyElements = false; // the top-level array of materials, cameras or lights
        bool extras = false;
    };
    // The first 16 characters of a string, escapes left out.
    struct Head {
        // Sixteen characters are enough for the keys compared below, the longest being
        // "materials". A longer string keeps its first 16 and so cannot equal one of those shorter
        // keys.
        char c[16] = {};
        size_t n = 0;
        bool Is(const char* s) const { return std::strlen(s) == n && std::memcmp(c, s, n) == 0; }
    };
    // The containers open at the current character, outermost first. The room reserved covers one
    // container past the limit, where the scan ends, so the vector never has to grow.
    std::vector<Container> open;
    open.reserve(size_t(depthLimit) + 1);
    JsonCost cost;
    Head key, lastString;
    bool keyPending = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = text[i];
        switch (c) {
        case '"':
            // Up to the closing quote, an escaped character skipped with its backslash.
            lastString.n = 0;
            // The inner loop leaves i on the closing quote and the outer loop steps past it.
            // Brackets, colons and commas inside strings are therefore not counted, and an escaped
            // quote does not end the string.
            for (++i; i < size && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
                else if (lastString.n < sizeof lastString.c)
                    lastString.c[lastString.n++] = char(text[i]);
            }
            break;
        case ':':
            // The string read last before a colon is the member's key. It stays pending until the
            // value turns out to be a container, or a comma or closing bracket ends it.
            key = lastString;
            keyPending = true;
            cost.bytes += open.empty() || !open.back().extras ? 64 : 256;
            break;
        case ',':
            // The member ended with a plain value, so a container that follows must not be taken
            // for the value of the old key.
            keyPending = false;
            cost.bytes += open.empty() || !open.back().extras ? 64 : 256;
            break;
        case '[':
        case '{': {
            Container k;
            const bool parentExtras = !open.empty() && open.back().extras;
            // Everything nested inside extras is charged as extras too, because tinygltf turns the
            // whole subtree into its Value type.
            k.extras = parentExtras || (keyPending && key.Is("extras"));
            // With one container open the key belongs to the root object, so an array of the same
            // name further down does not count as heavy.
            k.heavyElements = c == '[' && open.size() == 1 && keyPending &&
                              (key.Is("materials") || key.Is("cameras") || key.Is("lights"));
            // The higher price is for objects that are direct elements of a heavy array; objects
            // nested in them cost 600 again. {"materials":[{}]} comes to 600 + 64 + 2560 = 3224
            // bytes.
            if (c == '{') cost.bytes += !open.empty() && open.back().heavyElements ? 2560 : 600;
            open.push_back(k);
            keyPending = false;
            cost.depth = std::max(cost.depth, int(open.size()));
            // The container is already pushed, so the depth returned is above the limit, which is
            // what Load tests. The byte count is then only that of the part scanned.
            if (int(open.size()) > depthLimit) return cost;
            break;
        }
        case ']':
        case '}':
            // A closing bracket without an opening one is passed over; judging the syntax is left
            // to tinygltf.
            if (!open.empty()) open.pop_back();
            keyPending = false;
            break;
        default:
            break;
        }
    }
    return cost;
}

// The memory allowed for reading a file's JSON.
uint64_t JsonMemoryAllowed(size_t fileSize) {
    // Computed in 64 bits, so a large file cannot wrap it where size_t has 32. A file of 1 MB is
    // allowed 32 + 32 = 64 MB; the fixed part keeps small files from being refused.
    return 32 * uint64_t(fileSize) + (uint64_t(32) << 20);
}

// The JSON chunk of a .glb container after checking the header and both chunks against the bytes.
void CheckGlb(const uint8_t* data, size_t size, const uint8_t*& json, size_t& jsonSize) {
    // Twenty bytes are the 12-byte file header and the 8-byte head of the first chunk. Once they
    // are there, the reads at offsets 4 to 16 below are in range. The magic was matched by Load
    // before the call.
    if (size < 20) Malformed("the .glb file is cut short: " + std::to_string(size) + " bytes, no header");
    const uint32_t version = U32(data + 4), length = U32(data + 8);
    if (version != 2) Malformed("the .glb file is of glTF version " + std::to_string(version) + ", not 2");
    // Bytes after the stated length are tolerated. From here on the chunks are measured against
    // length, which is now known not to exceed size.
    if (length > size)
        Malformed("the .glb file is cut short: its header gives " + std::to_string(length) + " bytes, it has " +
                  std::to_string(size));
    // Held in 64 bits so that adding 20 cannot wrap: a stated length of 0xFFFFFFFF would otherwise
    // become 19 and pass the test below.
    const uint64_t jsonLength = U32(data + 12);
    if (U32(data + 16) != 0x4E4F534A) Malformed("the .glb file's first chunk is not JSON");
    if (20 + jsonLength > length)
        Malformed("the .glb file's JSON chunk (" + std::to_string(jsonLength) + " bytes) runs past its end");
    const uint64_t binAt = 20 + jsonLength;
    // The binary chunk is optional. When bytes remain after the JSON, they must hold a full 8-byte
    // chunk head before its length can be read.
    if (binAt < length) {
        if (binAt + 8 > length) Malformed("the .glb file's second chunk is cut short");
        const uint64_t binLength = U32(data + binAt);
        if (binAt + 8 + binLength > length)
            Malformed("the .glb file's BIN chunk (" + std::to_string(binLength) + " bytes) runs past its end");
    }
    // Points into the caller's data; nothing is copied, so data must stay alive while the JSON is
    // scanned.
    json = data + 20;
    jsonSize = size_t(jsonLength);
}

// ---- What tinygltf reads besides the JSON: external files, images ----

struct LoadContext {
    // One context serves all the callbacks, which get it through tinygltf's user pointer. Its two
    // running totals are what limits the sum over many files or images rather than each one alone.
    std::string baseFolder; // empty: no external file is read
    // The model tinygltf is still filling. KeepImageBytes looks at its buffers and buffer views,
    // which are in place by the time an image is handed over.
    const tinygltf::Model* model = nullptr;
    uint64_t inputSize = 0;
    uint64_t externalRead = 0; // bytes of the files it refers to, read so far
    uint64_t imagesKept = 0;   // bytes of the images kept so far
};

// Bytes of the files a .gltf refers to that are read at most (tinygltf reads a file once a reference).
constexpr uint64_t kExternalBytes = uint64_t(1) << 30;

// With no base folder the answer is false before the disk is touched, so data read from memory
// alone cannot probe for files.
bool ExternalFileExists(const std::string& path, void* user) {
    const LoadContext& context = *static_cast<const LoadContext*>(user);
    return !context.baseFolder.empty() && fw::FileExists(path);
}

// Takes the place of tinygltf's path expansion. The path comes back unchanged, so a "~" or a
// variable in a file's reference is not replaced.
std::string SamePath(const std::string& path, void*) {
    return path;
}

// Gives tinygltf a whole external file. On failure it appends the reason to err, which Load later
// puts into the message of the Malformed failure, and leaves out untouched.
bool ReadExternalFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    LoadContext& context = *static_cast<LoadContext*>(user);
    if (context.baseFolder.empty()) {
        if (err) *err += "the file refers to " + path + ", and no folder was given to find it in\n";
        return false;
    }
    fw::DiskFileSource disk;
    fw::ByteBuffer bytes;
    // Within what a 32-bit process can hold alongside the rest, all the files together.
    const fw::ReadError e = disk.Read(path, bytes, kExternalBytes - context.externalRead);
    // TooLarge gets its own words because the limit that was hit is what the earlier files left
    // over, not a limit on this one file.
    if (e.status != fw::ReadStatus::Ok) {
        if (err)
            *err += "cannot read " + path + ": " +
                    (e.status == fw::ReadStatus::TooLarge ? std::string("the files it refers to exceed 1 GB")
                                                          : fw::DescribeReadError(e)) +
                    "\n";
        return false;
    }
    // Charged on each read, so a file referred to ten times counts ten times. After 600 MB the
    // next read is allowed 1024 - 600 = 424 MB. The subtraction above counts on Read never giving
    // more than it was allowed.
    context.externalRead += bytes.size();
    out->assign(bytes.data(), bytes.data() + bytes.size());
    return true;
}

// Fills the write slot of the callbacks. Reading has nothing to write, so an attempt fails instead
// of reaching the disk.
bool RefuseWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "no file is written\n";
    return false;
}

// Keeps an image's bytes as they are (not decoded), after checking that a buffer view holding them lies in
// its buffer (tinygltf does not).
bool KeepImageBytes(tinygltf::Image* image, const int index, std::string* err, std::string*, int, int,
                    const unsigned char* bytes, int size, void* user) {
    LoadContext& context = *static_cast<LoadContext*>(user);
    // An image from a URI has no buffer view (a negative index) and needs no bounds check here.
    if (image->bufferView >= 0) {
        const tinygltf::Model& m = *context.model;
        const tinygltf::BufferView& view = m.bufferViews[size_t(image->bufferView)];
        if (view.buffer < 0 || size_t(view.buffer) >= m.buffers.size() ||
            uint64_t(view.byteOffset) + view.byteLength > m.buffers[size_t(view.buffer)].data.size()) {
            if (err) *err += "image " + std::to_string(index) + ": its buffer view lies outside its buffer\n";
            return false;
        }
    }
    // Must come before the casts to unsigned types below, where a negative size would turn into a
    // huge one.
    if (size < 0) return false;
    // Images that share their bytes over and over would take more than the file and its buffers hold.
    uint64_t held = context.inputSize + context.externalRead;
    // The buffers as loaded are added to the file itself, so the binary chunk of a .glb counts
    // twice. A 10 MB .glb with 9 MB of buffer may keep 19 MB of images: generous for real models,
    // yet in proportion to the input.
    for (const tinygltf::Buffer& b : context.model->buffers)
        held += b.data.size();
    // The total runs over all the images, since many small buffer views onto the same bytes would
    // each pass a test of their own.
    context.imagesKept += uint64_t(size);
    if (context.imagesKept > held) {
        if (err) *err += "image " + std::to_string(index) + ": the images repeat the same bytes over and over\n";
        return false;
    }
    // The image field now holds the encoded file, not pixels. Texture later reads the PNG header
    // from these bytes and stores them as the texture's PNG.
    image->image.assign(bytes, bytes + size);
    image->as_is = true;
    return true;
}

// ---- Reading accessors, every element checked against its view and buffer ----

struct Elements {
    // Where an accessor's elements lie, as Locate proved them. base points into the model's
    // buffer, so it lives no longer than the model, and it stays null when count is 0: no element
    // may then be asked for.
    const uint8_t* base = nullptr;
    size_t count = 0, stride = 0;
    int componentType = 0, components = 0;
    bool normalized = false;
};

// Bytes of one component, or 0 for a type that is not read, such as double. Locate relies on the 0
// to refuse such accessors, so a type added here needs a case in Component too.
size_t ComponentSize(int type) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// Follows accessor, buffer view and buffer, checking each index before it is used and the view
// against the buffer before the elements against the view. Whoever holds the result may read
// elements 0 to count - 1 without further tests. The parameter what begins the error message.
Elements Locate(const tinygltf::Model& m, int index, const std::string& what) {
    const std::string name = what + " (accessor " + std::to_string(index) + ")";
    if (index < 0 || size_t(index) >= m.accessors.size()) Malformed(what + ": accessor " + std::to_string(index) + " does not exist");
    const tinygltf::Accessor& a = m.accessors[size_t(index)];
    if (a.sparse.isSparse) NotOurs(name + " is sparse, which is not read: export again without sparse storage");
    // glTF lets an accessor without a buffer view stand for zeros; here it is refused, as there
    // are no bytes to point at.
    if (a.bufferView < 0 || size_t(a.bufferView) >= m.bufferViews.size())
        Malformed(name + " has no buffer view");
    const tinygltf::BufferView& view = m.bufferViews[size_t(a.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= m.buffers.size()) Malformed(name + ": its view has no buffer");
    const std::vector<unsigned char>& buffer = m.buffers[size_t(view.buffer)].data;
    // Added in 64 bits so that a large offset and length cannot wrap to a small sum where size_t
    // has 32 bits.
    if (uint64_t(view.byteOffset) + view.byteLength > buffer.size())
        Malformed(name + ": its buffer view lies outside its buffer (" + std::to_string(buffer.size()) + " bytes)");
    Elements e;
    e.componentType = a.componentType;
    // Gives a negative count for a type it does not know, hence the test for <= 0 below before the
    // count is used in a product.
    e.components = tinygltf::GetNumComponentsInType(uint32_t(a.type));
    e.normalized = a.normalized;
    const size_t componentSize = ComponentSize(a.componentType);
    if (componentSize == 0 || e.components <= 0) Malformed(name + " is of an unknown type");
    const uint64_t elementSize = uint64_t(componentSize) * uint64_t(e.components);
    // A stride of 0 means tightly packed elements: three floats are then 12 bytes apart.
    e.stride = view.byteStride ? view.byteStride : size_t(elementSize);
    if (e.stride < elementSize) Malformed(name + ": its elements overlap (stride " + std::to_string(e.stride) + ")");
    e.count = a.count;
    if (e.count > 0) {
        // The last element needs its own size, not a full stride. Ten elements of three floats at
        // offset 12 and stride 32 end at 12 + 32 * 9 + 12 = 312 bytes into the view.
        const uint64_t end = uint64_t(a.byteOffset) + uint64_t(e.stride) * (uint64_t(e.count) - 1) + elementSize;
        // An element takes at least one byte, so there cannot be more elements than bytes in the
        // view. The count is tested by itself because a huge one could wrap the product in end and
        // make it look small.
        if (uint64_t(e.count) > view.byteLength || end > view.byteLength)
            Malformed(name + ": " + std::to_string(e.count) + " elements run past its buffer view (" +
                      std::to_string(view.byteLength) + " bytes)");
    }
    if (e.count > 0) e.base = buffer.data() + view.byteOffset + a.byteOffset;
    return e;
}

// One component as a float, with normalized integers scaled to 0..1 or -1..1. The element must be
// below count and the component below components; neither is tested here.
float Component(const Elements& e, size_t element, int component) {
    const uint8_t* p = e.base + element * e.stride + size_t(component) * ComponentSize(e.componentType);
    switch (e.componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        // Infinities and NaN become 0, so the geometry and keys read through here are finite from
        // the start.
        return std::isfinite(f) ? f : 0.0f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return e.normalized ? float(p[0]) / 255.0f : float(p[0]);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const float v = float(int8_t(p[0]));
        // The signed range has one more value below zero than above: -128 / 127 would be about
        // -1.008, and the clamp brings it to -1.
        return e.normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        // Built from two bytes, low one first, since the stride may put elements at odd addresses.
        const float v = float(uint16_t(p[0] | p[1] << 8));
        return e.normalized ? v / 65535.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        const float v = float(int16_t(uint16_t(p[0] | p[1] << 8)));
        return e.normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    default:
        // Unsigned int is the one type left, as Locate has refused unknown ones. A float holds
        // whole numbers exactly up to 16777216; larger ones are rounded.
        return float(U32(p));
    }
}

// The accessor's elements as floats, `components` each (one of `allowed` counts).
std::vector<float> FloatsOf(const tinygltf::Model& m, int index, std::initializer_list<int> allowed,
                            const std::string& what, int* components) {
    const Elements e = Locate(m, index, what);
    if (std::find(allowed.begin(), allowed.end(), e.components) == allowed.end())
        Malformed(what + " (accessor " + std::to_string(index) + ") has " + std::to_string(e.components) +
                  " components an element");
    // The width is handed back for callers that allow several, as the colours do with 3 or 4.
    // Others pass null.
    if (components) *components = e.components;
    std::vector<float> out;
    // The count is known to fit the buffer view by now, so this cannot ask for memory out of
    // proportion to a single accessor.
    out.reserve(e.count * size_t(e.components));
    for (size_t i = 0; i < e.count; ++i)
        for (int c = 0; c < e.components; ++c)
            out.push_back(Component(e, i, c));
    return out;
}

// Reads integers directly and not through Component, because a float cannot tell 16777217 from
// 16777216. Every index returned is below vertices, so users of the mesh can look up positions
// without testing again.
std::vector<uint32_t> IndicesOf(const tinygltf::Model& m, int index, size_t vertices, const std::string& what) {
    const Elements e = Locate(m, index, what);
    if (e.components != 1 || e.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT ||
        e.componentType == TINYGLTF_COMPONENT_TYPE_BYTE || e.componentType == TINYGLTF_COMPONENT_TYPE_SHORT)
        Malformed(what + " (accessor " + std::to_string(index) + ") are not unsigned integers");
    std::vector<uint32_t> out;
    out.reserve(e.count);
    for (size_t i = 0; i < e.count; ++i) {
        const uint8_t* p = e.base + i * e.stride;
        const uint32_t v = e.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? p[0]
                           : e.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? uint32_t(p[0] | p[1] << 8)
                                                                                        : U32(p);
        // Of 4 vertices, indices 0 to 3 pass and 4 is refused. With no vertices at all, any index
        // fails.
        if (v >= vertices)
            Malformed(what + ": index " + std::to_string(v) + " of " + std::to_string(vertices) + " vertices");
        out.push_back(v);
    }
    return out;
}

// ---- Extras, as the converter writes them and as Blender exports them (numbers for flags) ----

const tinygltf::Value* Extra(const tinygltf::Value& extras, const char* key) {
    // Null when the extras are not an object or lack the key, so the readers below need one test
    // for both cases. The pointer refers into the model and is valid as long as the model is.
    if (!extras.IsObject() || !extras.Has(key)) return nullptr;
    return &extras.Get(key);
}

// Takes true and also any number other than 0. Text is no flag: "true" in quotes gives false, as
// does a missing key.
bool Flag(const tinygltf::Value& extras, const char* key) {
    const tinygltf::Value* v = Extra(extras, key);
    if (!v) return false;
    if (v->IsBool()) return v->Get<bool>();
    if (v->IsNumber()) return v->GetNumberAsDouble() != 0;
    return false;
}

bool Number(const tinygltf::Value& extras, const char* key, double& out) {
    const tinygltf::Value* v = Extra(extras, key);
    if (!v || !v->IsNumber()) return false;
    // Written before the finiteness test, so out may have changed even when the result is false.
    // Callers use it only after true.
    out = v->GetNumberAsDouble();
    return std::isfinite(out);
}

// The default also stands in for a value that is not a number or not finite.
float NumberOr(const tinygltf::Value& extras, const char* key, double otherwise) {
    double v;
    return float(Number(extras, key, v) ? v : otherwise);
}

// `count` numbers of an array property into `out`; false (out unchanged) unless it has exactly as many.
bool Numbers(const tinygltf::Value& extras, const char* key, float* out, int count) {
    const tinygltf::Value* v = Extra(extras, key);
    if (!v || !v->IsArray() || v->ArrayLen() != size_t(count)) return false;
    // Room for 16 values, so count must not exceed that; the callers ask for 3, 4 or 12.
    float values[16];
    for (int i = 0; i < count; ++i) {
        const tinygltf::Value& e = v->Get(i);
        if (!e.IsNumber() || !std::isfinite(e.GetNumberAsDouble())) return false;
        values[i] = float(e.GetNumberAsDouble());
    }
    // Copied only once every entry has passed. Callers rely on this by filling out with their
    // defaults first and ignoring the result.
    std::copy(values, values + count, out);
    return true;
}

// Empty both for a missing key and for a value that is no string; callers treat the two alike.
std::string Text(const tinygltf::Value& extras, const char* key) {
    const tinygltf::Value* v = Extra(extras, key);
    return v && v->IsString() ? v->Get<std::string>() : std::string();
}

// The comparison is case-sensitive, and a string shorter than the tail is simply no match.
bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// "$lod" and one digit at the end of the name.
bool IsLevelName(const std::string& name) {
    // In "body$lod1" the last five characters are "$lod1", of which the first four are compared
    // and the last must be a digit. The length must exceed 5, so "$lod1" alone, with nothing
    // before it, is not a level name.
    return name.size() > 5 && std::isdigit(static_cast<unsigned char>(name.back())) &&
           name.compare(name.size() - 5, 4, "$lod") == 0;
}

// ---- Colours ----

double LinearToSrgb(double c) {
    // Clamped first: the result stays in 0..1, which ColourByte needs, and pow is not given a
    // negative base.
    c = c < 0 ? 0 : c > 1 ? 1 : c;
    // The sRGB curve: a straight line near black, a power above it. Linear 0.5 gives about 0.735.
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// Rounds to the nearest step: 0 gives 0, 0.5 gives 188 (0.7354 * 255 = 187.5, rounded up) and 1
// gives 255. The clamp in LinearToSrgb keeps the cast from wrapping.
uint8_t ColourByte(float linear) {
    return uint8_t(std::lround(LinearToSrgb(linear) * 255.0));
}

// ---- Transforms ----

struct Trs {
    // Translation, rotation (x, y, z, w) and scale in double precision, as tinygltf holds them.
    // The defaults are the identity, so parts a node leaves out need no special case.
    double t[3] = {0, 0, 0};
    double r[4] = {0, 0, 0, 1};
    double s[3] = {1, 1, 1};
};

// Writes a row-major matrix for column vectors: the translation ends up in entries 3, 7 and 11 and
// the last row is 0, 0, 0, 1.
void Compose(const Trs& trs, float out[16]) {
    double x = trs.r[0], y = trs.r[1], z = trs.r[2], w = trs.r[3];
    const double n = std::sqrt(x * x + y * y + z * z + w * w);
    // The rotation formula below holds for unit quaternions only. One of almost no length has no
    // direction to normalize and becomes the identity instead of a division by zero.
    if (n > 1e-12) x /= n, y /= n, z /= n, w /= n;
    else x = y = z = 0, w = 1;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    for (int row = 0; row < 3; ++row) {
        // The scale multiplies whole columns, which means that it is applied before the rotation.
        for (int col = 0; col < 3; ++col)
            out[row * 4 + col] = float(r[row * 3 + col] * trs.s[col]);
        out[row * 4 + 3] = float(trs.t[row]);
    }
    out[12] = out[13] = out[14] = 0;
    out[15] = 1;
}

// q * conj(rest): the key that turns after the rest rotation to give q (x, y, z, w).
void RelativeRotation(const float q[4], const double rest[4], float out[4]) {
    // The conjugate undoes the rest rotation if that has unit length. A key equal to the rest pose
    // gives (0, 0, 0, 1). With a rest of 90 degrees about Y, (0, 0.707, 0, 0.707), a key of 180
    // degrees, (0, 1, 0, 0), gives (0, 0.707, 0, 0.707): the 90 degrees still to turn.
    const double bx = -rest[0], by = -rest[1], bz = -rest[2], bw = rest[3];
    out[0] = float(q[3] * bx + bw * q[0] + q[1] * bz - q[2] * by);
    out[1] = float(q[3] * by + bw * q[1] + q[2] * bx - q[0] * bz);
    out[2] = float(q[3] * bz + bw * q[2] + q[0] * by - q[1] * bx);
    out[3] = float(q[3] * bw - q[0] * bx - q[1] * by - q[2] * bz);
}

// Converts one loaded model. It keeps references to the model, scene and warnings, which must
// outlive it. Read appends to the scene and spends the accessor budget, so an instance is for one
// call of Read and the scene should come in empty.
class Reader {
  public:
    Reader(const tinygltf::Model& model, size_t inputSize, Scene& scene, std::vector<std::string>& warnings)
        : m(model), m_inputSize(inputSize), m_scene(scene), m_warnings(warnings) {}

    void Read() {
        const std::vector<int> roots = Roots();
        // Checked before the test for no roots: in a file without scenes where every node is a
        // child, the nodes form a loop, and that is then the error reported.
        CheckTree(roots);
        if (roots.empty()) NotOurs("the scene has no objects");
        if (roots.size() > 1) {
            // At most four names are listed, so a scene with hundreds of loose objects still gives
            // a readable message.
            std::string names;
            for (size_t i = 0; i < roots.size() && i < 4; ++i)
                names += (i ? ", " : "") + Quoted(m.nodes[size_t(roots[i])].name);
            if (roots.size() > 4) names += ", ...";
            NotOurs("the scene has " + std::to_string(roots.size()) + " root objects (" + names +
                    "): parent them to the root mesh in Blender");
        }
        // The order matters from here on. ReadMaterials maps textures through m_textureOf, AddNode
        // needs the materials, the default pose and the scene indices from Order, and AddAnimation
        // needs the rest poses that AddNode stores.
        ReadTextures();
        ReadMaterials();
        FindDefaultPose();
        Order(roots[0]);
        // Nodes are added in m_order, so scene node i is glTF node m_order[i], as m_sceneOf
        // assumes, and the root is scene node 0.
        for (size_t i = 0; i < m_order.size(); ++i)
            AddNode(m_order[i]);
        CheckLayout();
        for (size_t i = 0; i < m.animations.size(); ++i)
            AddAnimation(m.animations[i]);
    }

  private:
    // Accessors as read by FloatsOf and IndicesOf, the values they give charged to a budget of four times
    // the buffers' and the file's bytes (and 1 MB): a file whose channels or meshes name a large accessor over and over is
    // refused before it takes memory out of proportion to its size.
    void Charge(int accessor, const std::string& what, size_t bytesPerComponent) {
        // UINT64_MAX marks a budget not worked out yet, so the sum over the buffers is made once.
        // A 10 MB .glb with 9 MB of buffers gets 1 + 40 + 36 = 77 MB. The factor of four leaves
        // room for single bytes that widen to four-byte floats.
        if (m_budget == UINT64_MAX) {
            m_budget = (uint64_t(1) << 20) + 4 * m_inputSize;
            for (const tinygltf::Buffer& b : m.buffers)
                m_budget += 4 * uint64_t(b.data.size());
        }
        // Locating the accessor first proves that its count fits the buffer view, so the product
        // below is one of checked numbers.
        const Elements e = Locate(m, accessor, what); // in bounds
        const uint64_t bytes = uint64_t(e.count) * uint64_t(e.components) * bytesPerComponent;
        if (bytes > m_budget)
            Malformed("the file's accessors are read over and over (accessor " + std::to_string(accessor) +
                      "): more values than its buffers hold");
        m_budget -= bytes;
    }

    // Charges first, so an accessor over the budget is refused before its vector is allocated.
    // Charge measures the accessor in m, so model has to be that same model.
    std::vector<float> Floats(const tinygltf::Model& model, int index, std::initializer_list<int> allowed,
                              const std::string& what, int* components = nullptr) {
        Charge(index, what, sizeof(float));
        return FloatsOf(model, index, allowed, what, components);
    }

    std::vector<uint32_t> Indices(const tinygltf::Model& model, int index, size_t vertices, const std::string& what) {
        Charge(index, what, sizeof(uint32_t));
        return IndicesOf(model, index, vertices, what);
    }

    // The nodes at the top of the scene, in the file's order. Without any scene, these are the
    // nodes that are nobody's child. The indices returned exist, which CheckTree relies on when it
    // looks up their parents.
    std::vector<int> Roots() const {
        if (!m.scenes.empty()) {
            // A missing or invalid default scene falls back to the first one.
            const int s = m.defaultScene >= 0 && size_t(m.defaultScene) < m.scenes.size() ? m.defaultScene : 0;
            if (m.scenes.size() > 1)
                m_warnings.push_back("the file has " + std::to_string(m.scenes.size()) + " scenes: scene " +
                                     std::to_string(s) + " read");
            for (int n : m.scenes[size_t(s)].nodes)
                if (n < 0 || size_t(n) >= m.nodes.size())
                    Malformed("the scene names node " + std::to_string(n) + ", which does not exist");
            // Sorted as a copy to bring equal indices side by side; the list returned keeps the
            // file's order.
            std::vector<int> roots = m.scenes[size_t(s)].nodes;
            std::sort(roots.begin(), roots.end());
            if (std::adjacent_find(roots.begin(), roots.end()) != roots.end())
                Malformed("the scene names a node twice");
            return m.scenes[size_t(s)].nodes;
        }
        std::vector<bool> child(m.nodes.size(), false);
        // Child indices out of range are passed over here, because CheckTree, which runs next,
        // refuses them with a proper message.
        for (const tinygltf::Node& n : m.nodes)
            for (int c : n.children)
                if (c >= 0 && size_t(c) < child.size()) child[size_t(c)] = true;
        std::vector<int> roots;
        for (size_t i = 0; i < m.nodes.size(); ++i)
            if (!child[i]) roots.push_back(int(i));
        return roots;
    }

    // Every child exists and has one parent, no node is its own ancestor, and no root is a child.
    void CheckTree(const std::vector<int>& roots) {
        // Filled along the way; -1 stays for nodes without a parent. Order and AddNode use it
        // later.
        m_parent.assign(m.nodes.size(), -1);
        for (size_t i = 0; i < m.nodes.size(); ++i)
            for (int c : m.nodes[i].children) {
                if (c < 0 || size_t(c) >= m.nodes.size())
                    Malformed("node " + Quoted(m.nodes[i].name) + " has child " + std::to_string(c) +
                              ", which does not exist");
                if (size_t(c) == i) Malformed("node " + Quoted(m.nodes[i].name) + " is its own child");
                // Also catches one node that lists the same child twice; the message then names
                // the same parent twice.
                if (m_parent[size_t(c)] >= 0)
                    Malformed("node " + Quoted(m.nodes[size_t(c)].name) + " has two parents (nodes " +
                              std::to_string(m_parent[size_t(c)]) + " and " + std::to_string(i) + ")");
                m_parent[size_t(c)] = int(i);
            }
        for (int r : roots)
            if (m_parent[size_t(r)] >= 0)
                Malformed("root node " + Quoted(m.nodes[size_t(r)].name) + " is another node's child");
        // With one parent each, a node on a loop never reaches a node without parent.
        std::vector<uint8_t> state(m.nodes.size(), 0); // 1: on the walk, 2: reaches a root
        // Follows the parents up from each node until a node seen before or one without parent.
        // For A and B that are each other's parent, the walk marks A, then B, and comes back to A
        // in state 1 with a parent: a loop. Marking the walk with 2 afterwards lets later walks
        // stop there, so a node is walked over once.
        for (size_t i = 0; i < m.nodes.size(); ++i) {
            size_t n = i;
            std::vector<size_t> walk;
            while (state[n] == 0) {
                state[n] = 1;
                walk.push_back(n);
                // Stops with this node in state 1 but without a parent, which the test below tells
                // apart from a loop.
                if (m_parent[n] < 0) break;
                n = size_t(m_parent[n]);
            }
            if (state[n] == 1 && m_parent[n] >= 0)
                Malformed("the node tree has a loop through node " + Quoted(m.nodes[n].name));
            for (size_t w : walk)
                state[w] = 2;
        }
    }

    // The scene's nodes below the root: the file's order where every parent comes before its children and
    // the root first (as the converter writes them), else depth first from the root.
    void Order(int root) {
        // The depth-first list from the root, kept on an explicit stack so that a deep tree does
        // not use up the call stack. It ends because CheckTree has ruled out loops and second
        // parents.
        std::vector<int> reached;
        std::vector<int> stack = {root};
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            reached.push_back(n);
            const std::vector<int>& c = m.nodes[size_t(n)].children;
            // Pushed from last to first, so that the first child is popped first and siblings keep
            // the file's order.
            for (auto it = c.rbegin(); it != c.rend(); ++it)
                stack.push_back(*it);
        }
        if (reached.size() < m.nodes.size())
            m_warnings.push_back(std::to_string(m.nodes.size() - reached.size()) +
                                 " nodes outside the root's tree left out");
        std::vector<int> sorted = reached;
        std::sort(sorted.begin(), sorted.end());
        // File order is kept if the root has the lowest number and each parent a lower number than
        // its child. For root 0 with children 1 and 2, and 3 below 1, the result is 0, 1, 2, 3,
        // where depth first would give 0, 1, 3, 2. Either way a parent comes before its children,
        // which AddNode needs.
        bool fileOrder = sorted[0] == root;
        for (size_t i = 1; fileOrder && i < sorted.size(); ++i)
            fileOrder = m_parent[size_t(sorted[i])] < sorted[i];
        m_order = fileOrder ? sorted : reached;
        // Nodes outside the root's tree keep -1, by which AddAnimation recognizes channels to pass
        // over.
        m_sceneOf.assign(m.nodes.size(), -1);
        for (size_t i = 0; i < m_order.size(); ++i)
            m_sceneOf[size_t(m_order[i])] = int(i);
    }

    void ReadTextures() {
        // Textures without an image keep -1, which materials then see as no texture.
        m_textureOf.assign(m.textures.size(), -1);
        // The scene texture made for each glTF image, so that textures sharing an image become
        // one. If textures 0 and 1 both use image 3, its bytes are converted once and both map to
        // the same scene texture.
        std::vector<int> ofImage(m.images.size(), -1);
        for (size_t t = 0; t < m.textures.size(); ++t) {
            const int source = m.textures[t].source;
            if (source < 0 || size_t(source) >= m.images.size()) {
                m_warnings.push_back("texture " + std::to_string(t) + " has no image");
                continue;
            }
            if (ofImage[size_t(source)] < 0) {
                ofImage[size_t(source)] = int(m_scene.textures.size());
                m_scene.textures.push_back(Texture(m.images[size_t(source)]));
            }
            m_textureOf[t] = ofImage[size_t(source)];
        }
    }

    // Turns "my%20hull.png" into "my hull.png". A '%' without two hex digits after it stays as it
    // is; that test also means stoi always gets digits it can read and does not throw.
    static std::string PercentDecoded(const std::string& uri) {
        std::string out;
        for (size_t i = 0; i < uri.size(); ++i) {
            if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
                out += char(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += uri[i];
            }
        }
        return out;
    }

    // Keeps the PNG bytes as they are and takes just the size from the header. An image that is
    // missing or not PNG still gives a texture, with ok unset and a warning, so the indices held
    // by materials remain valid.
    SceneTexture Texture(const tinygltf::Image& source) {
        auto image = std::make_shared<TextureImage>();
        image->png = source.image;
        image->contentTag = PngContentTag(image->png);
        static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        const std::vector<unsigned char>& b = source.image;
        // The 24 bytes are the signature (8), the first chunk's length and type (4 + 4) and the
        // width and height (4 + 4), so both calls of be below stay in range.
        if (b.size() >= 24 && std::memcmp(b.data(), kPng, 8) == 0 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
            auto be = [&](size_t at) {
                return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
            };
            // PNG stores sizes big-endian in 32 bits. The cap keeps a value above the largest int
            // from turning negative.
            image->width = int(std::min<uint32_t>(be(16), 0x7FFFFFFF));
            image->height = int(std::min<uint32_t>(be(20), 0x7FFFFFFF));
            image->ok = true;
        } else {
            image->error = b.empty() ? "its image could not be read" : "its image is not PNG";
        }
        SceneTexture t;
        // A data URI carries the image itself, not a path, so no name can be taken from it.
        const std::string uri = source.uri.rfind("data:", 0) == 0 ? std::string() : PercentDecoded(source.uri);
        t.name = source.name.empty() ? fw::FileNamePart(uri) : source.name;
        if (!uri.empty()) {
            t.fileName = fw::FileNamePart(uri);
        } else {
            // As the converter names its PNG files: the texture's name and the image's content tag.
            std::string stem = fw::LowerAscii(t.name.empty() ? std::string("texture") : t.name);
            // Characters other than letters, digits, '.', '_' and '-' become '_', and an ending
            // ".png" is taken off before the tag goes on: "my tex.png" becomes "my_tex", a dash,
            // eight hex digits and ".png". The tag tells apart different images that share a name.
            for (char& c : stem)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
            if (EndsWith(stem, ".png")) stem.resize(stem.size() - 4);
            char tag[16];
            std::snprintf(tag, sizeof tag, "-%08x", unsigned(image->contentTag));
            t.fileName = stem + tag + ".png";
        }
        if (!image->ok) m_warnings.push_back("texture " + t.name + ": " + image->error);
        t.image = std::move(image);
        return t;
    }

    // -1 for a material without that texture, for an index out of range and for a texture without
    // an image.
    int TextureOf(int gltfTexture) const {
        return gltfTexture >= 0 && size_t(gltfTexture) < m_textureOf.size() ? m_textureOf[size_t(gltfTexture)] : -1;
    }

    // Adds exactly one scene material for each glTF material, in the same order, so Primitive can
    // use a glTF material index unchanged. Values in extras take precedence over the factors glTF
    // itself has.
    void ReadMaterials() {
        for (const tinygltf::Material& g : m.materials) {
            SceneMaterial s;
            s.name = g.name;
            const tinygltf::Value& e = g.extras;
            s.type = Text(e, "type");
            s.placeholder = Flag(e, "placeholder");
            const std::vector<double>& base = g.pbrMetallicRoughness.baseColorFactor;
            // The base colour is linear in glTF and is converted to sRGB when extras give no
            // diffuse colour. Its fourth entry is not copied here, as it is the fallback for the
            // opacity below.
            if (!Numbers(e, "diffuse", s.diffuse, 4) && base.size() == 4)
                for (int k = 0; k < 3; ++k)
                    s.diffuse[k] = float(LinearToSrgb(base[size_t(k)]));
            if (!Numbers(e, "emissive", s.emissive, 4) && g.emissiveFactor.size() == 3)
                for (int k = 0; k < 3; ++k)
                    s.emissive[k] = float(g.emissiveFactor[size_t(k)]);
            Numbers(e, "ambient", s.ambient, 4);
            Numbers(e, "specular", s.specular, 4);
            s.opacity = NumberOr(e, "opacity", base.size() == 4 ? base[3] : 1.0);
            // The id comes from the name, except for a placeholder that carries its own id in
            // extras, which replaces it below.
            s.id = NameHash(fw::AsFileBytes(s.name).c_str());
            const std::string id = Text(e, "id");
            if (s.placeholder && !id.empty()) {
                char* end = nullptr;
                const unsigned long v = std::strtoul(id.c_str(), &end, 16);
                // Accepted only if the whole text was a hexadecimal number. The upper bound
                // matters where unsigned long has 64 bits and the value would not fit the id.
                if (end && *end == 0 && v <= 0xFFFFFFFFul) s.id = uint32_t(v);
            }
            // The game's material records hold no shininess: the decoder's 1 for a material it found.
            s.shininess = s.placeholder ? 0.0f : 1.0f;
            s.doubleSided = g.doubleSided;
            s.blend = g.alphaMode == "BLEND";
            s.diffuseTexture = TextureOf(g.pbrMetallicRoughness.baseColorTexture.index);
            s.emissiveTexture = TextureOf(g.emissiveTexture.index);
            // The library's name of each texture, from the first material that gives one.
            const std::pair<const char*, int> named[] = {{"Dt_name", s.diffuseTexture}, {"Et_name", s.emissiveTexture}};
            for (const auto& n : named) {
                const std::string library = Text(e, n.first);
                // Textures are shared between materials; a name already set is kept, so the order
                // of the materials decides.
                if (n.second >= 0 && !library.empty() && m_scene.textures[size_t(n.second)].libraryName.empty())
                    m_scene.textures[size_t(n.second)].libraryName = library;
            }
            for (int k = 0; k < 3 && g.emissiveFactor.size() == 3; ++k)
                s.emissiveFactor[k] = float(g.emissiveFactor[size_t(k)]);
            m_scene.materials.push_back(std::move(s));
        }
    }

    // The first keys of "<Default>": the rest rotation and translation of the nodes it moves.
    void FindDefaultPose() {
        // One entry for each glTF node, left empty where the pose does not move it. Transform
        // tells the cases apart by the size.
        m_defaultRotation.assign(m.nodes.size(), {});
        m_defaultTranslation.assign(m.nodes.size(), {});
        for (const tinygltf::Animation& a : m.animations) {
            if (a.name != "<Default>") continue;
            for (const tinygltf::AnimationChannel& c : a.channels) {
                // Broken references are merely skipped here, because AddAnimation goes through the
                // same channels later and refuses them with a message.
                if (c.target_node < 0 || size_t(c.target_node) >= m.nodes.size()) continue;
                if (c.sampler < 0 || size_t(c.sampler) >= a.samplers.size()) continue;
                const bool rotation = c.target_path == "rotation";
                if (!rotation && c.target_path != "translation") continue;
                const tinygltf::AnimationSampler& s = a.samplers[size_t(c.sampler)];
                const int width = rotation ? 4 : 3;
                const std::vector<float> v = Floats(m, s.output, {width}, "<Default>'s keys");
                // A cubic spline stores an in-tangent, the value and an out-tangent for each key,
                // so the first value starts one width in: at float 4 for a rotation, at 3 for a
                // translation.
                const size_t first = s.interpolation == "CUBICSPLINE" ? size_t(width) : 0;
                if (v.size() < first + size_t(width)) continue;
                std::vector<double>& into = rotation ? m_defaultRotation[size_t(c.target_node)]
                                                     : m_defaultTranslation[size_t(c.target_node)];
                // The first channel for a node and path counts; a second one does not replace it.
                if (into.empty()) into.assign(v.begin() + long(first), v.begin() + long(first) + width);
            }
            // Only the first animation of that name is used.
            break;
        }
    }

    // The tolerance grows with the value but never falls below that for 1: at 1e-6, an entry of
    // 2000 may be off by 0.002 and one of 0.1 by 0.000001. a must have at least as many entries as
    // b.
    static bool Near(const double* a, const std::vector<double>& b, double tolerance) {
        for (size_t k = 0; k < b.size(); ++k)
            if (std::fabs(a[k] - b[k]) > tolerance * std::max(1.0, std::fabs(b[k]))) return false;
        return true;
    }

    // Works out the node's matrix and, in rest, the pose that AddAnimation makes its keys relative
    // to. Keys of "<Default>" that differ from the node's own values replace them in both.
    void Transform(int index, SceneNode& node, Trs& rest) {
        const tinygltf::Node& g = m.nodes[size_t(index)];
        if (g.matrix.size() == 16) {
            // glTF stores matrices by columns and the scene by rows, so entries 12 to 14 of the
            // file, the translation, go to 3, 7 and 11.
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col)
                    node.matrix[row * 4 + col] = float(g.matrix[size_t(col * 4 + row)]);
            DecomposeMatrix(node.matrix, rest.t, rest.r, rest.s);
        } else {
            if (g.translation.size() == 3) std::copy(g.translation.begin(), g.translation.end(), rest.t);
            if (g.rotation.size() == 4) std::copy(g.rotation.begin(), g.rotation.end(), rest.r);
            if (g.scale.size() == 3) std::copy(g.scale.begin(), g.scale.end(), rest.s);
        }
        bool posed = false;
        const std::vector<double>& r = m_defaultRotation[size_t(index)];
        const std::vector<double>& t = m_defaultTranslation[size_t(index)];
        // Keys that are the node's own values to single precision leave its (double) values.
        if (r.size() == 4 && !Near(rest.r, r, kSameKey)) {
            std::copy(r.begin(), r.end(), rest.r);
            posed = true;
        }
        if (t.size() == 3 && !Near(rest.t, t, kSameKey)) {
            std::copy(t.begin(), t.end(), rest.t);
            posed = true;
        }
        // A matrix the file gives directly is kept to the last digit unless the pose changed it;
        // otherwise the matrix is built from the parts.
        if (g.matrix.size() != 16 || posed) Compose(rest, node.matrix);
        // Magnitudes are compared, so a mirrored node with scale (-1, 1, 1) counts as uniform. (2,
        // 2, 2.001) passes, its difference of 0.001 being under 0.002; (1, 1, 1.01) is refused, as
        // 0.01 is over 0.00101.
        const double smallest = std::min({std::fabs(rest.s[0]), std::fabs(rest.s[1]), std::fabs(rest.s[2])});
        const double largest = std::max({std::fabs(rest.s[0]), std::fabs(rest.s[1]), std::fabs(rest.s[2])});
        if (largest - smallest > kUniformScale * largest) {
            char text[96];
            std::snprintf(text, sizeof text, "(%g, %g, %g)", rest.s[0], rest.s[1], rest.s[2]);
            NotOurs("object " + Quoted(node.name) + " has a non-uniform scale " + text +
                    ": apply its scale in Blender (Object > Apply > Scale)");
        }
        // The file's exact frame where it places the node within rounding.
        float frame[12];
        // The twelve numbers go column by column, three rows each, so the last three are the
        // translation. A node moved since the frame was written no longer matches it, and its
        // transform then wins. The rest pose is not touched either way.
        if (Numbers(g.extras, "frame", frame, 12)) {
            bool near = true;
            for (int row = 0; row < 3 && near; ++row)
                for (int col = 0; col < 4 && near; ++col) {
                    const float f = frame[col * 3 + row], v = node.matrix[row * 4 + col];
                    near = std::fabs(f - v) <= kFrameTolerance * std::max(1.0f, std::fabs(v));
                }
            if (near) {
                for (int row = 0; row < 3; ++row)
                    for (int col = 0; col < 4; ++col)
                        node.matrix[row * 4 + col] = frame[col * 3 + row];
                node.matrix[12] = node.matrix[13] = node.matrix[14] = 0;
                node.matrix[15] = 1;
            }
        }
    }

    // Adds the scene node for one glTF node, then its meshes, and last decides what the node is:
    // hardpoint, hull, wire or level, or part. Its parent must have been added already, which the
    // order from Order ensures.
    void AddNode(int index) {
        const tinygltf::Node& g = m.nodes[size_t(index)];
        const int sceneIndex = int(m_scene.nodes.size());
        const int parent = m_parent[size_t(index)] >= 0 ? m_sceneOf[size_t(m_parent[size_t(index)])] : -1;
        // The scene's nodes and the rest poses grow together and share one index. Growing may move
        // the nodes, so references to them are taken only afterwards.
        m_scene.nodes.emplace_back();
        m_rest.emplace_back();
        {
            SceneNode& node = m_scene.nodes.back();
            node.name = g.name;
            node.parent = sceneIndex == 0 ? -1 : parent;
            Transform(index, node, m_rest.back());
        }
        if (parent >= 0 && sceneIndex > 0) m_scene.nodes[size_t(parent)].children.push_back(sceneIndex);
        bool lines = false, triangles = false;
        if (g.mesh >= 0) {
            if (size_t(g.mesh) >= m.meshes.size())
                Malformed("node " + Quoted(g.name) + " has mesh " + std::to_string(g.mesh) + ", which does not exist");
            const tinygltf::Mesh& mesh = m.meshes[size_t(g.mesh)];
            m_meshesOf.resize(m.meshes.size());
            // A mesh of several nodes (Blender's linked duplicates): their scene meshes are shared.
            const bool shared = m_meshesOf[size_t(g.mesh)].done;
            for (int k : m_meshesOf[size_t(g.mesh)].meshes) {
                (m_scene.meshes[size_t(k)].primitive == SceneMesh::Primitive::Lines ? lines : triangles) = true;
                m_scene.nodes[size_t(sceneIndex)].meshes.push_back(k);
            }
            // Set before the primitives are read; shared holds the earlier state, so the loop
            // below still runs for the first node that uses the mesh.
            m_meshesOf[size_t(g.mesh)].done = true;
            for (size_t k = 0; !shared && k < mesh.primitives.size(); ++k) {
                SceneMesh s = Primitive(mesh.primitives[k], g.name);
                // Without a name, positions and indices this is Primitive's sign that it left the
                // primitive out. A primitive it did read carries the node's name, which is
                // replaced next.
                if (s.positions.empty() && s.indices.empty() && s.name.empty()) continue;
                s.name = MeshName(g.name, mesh.name, m_scene.nodes[size_t(sceneIndex)].meshes.empty());
                (s.primitive == SceneMesh::Primitive::Lines ? lines : triangles) = true;
                // The index the mesh will have once it is pushed two lines on. It is recorded both
                // for this node and for later nodes that use the same glTF mesh.
                m_scene.nodes[size_t(sceneIndex)].meshes.push_back(int(m_scene.meshes.size()));
                m_meshesOf[size_t(g.mesh)].meshes.push_back(int(m_scene.meshes.size()));
                m_scene.meshes.push_back(std::move(s));
            }
        }
        SceneNode& node = m_scene.nodes[size_t(sceneIndex)];
        const tinygltf::Value& e = g.extras;
        // The tests go from the most explicit mark to the least. A node flagged as a hardpoint
        // stays one even if its name ends in "$hull", and what matches nothing is a part.
        if (Flag(e, "hardpoint")) {
            node.isHardpoint = true;
            HardpointInfo& hp = node.hardpoint;
            std::string kind = fw::LowerAscii(Text(e, "hptype"));
            hp.revolute = kind == "rev";
            if (hp.revolute) {
                // Used as the file gives them, without the conversion to radians that ReadJoint
                // makes for joints.
                hp.min = NumberOr(e, "min", -45);
                hp.max = NumberOr(e, "max", 45);
                Numbers(e, "axis", hp.axis, 3);
            }
        } else if (Flag(e, "hull") || EndsWith(node.name, "$hull")) {
            node.isHull = true;
        } else if (lines || EndsWith(node.name, "$wire") || (triangles && IsLevelName(node.name))) {
            // a wire or a further level's meshes
            if (!lines && EndsWith(node.name, "$wire"))
                m_warnings.push_back("wire " + Quoted(node.name) +
                                     " has no lines: Blender exports them with Include > Loose Edges ticked");
        } else {
            node.isPart = true;
            // The root has no parent to be joined to, so joint properties on it are not read.
            if (sceneIndex > 0) ReadJoint(e, node.joint);
            const std::string surface = Text(e, "surface");
            if (!surface.empty() && !FromBase64(surface, node.surface)) {
                node.surface.clear();
                m_warnings.push_back("part " + Quoted(node.name) +
                                     ": extras \"surface\" is no base64 text and is passed over");
            }
            double index = -1;
            // The index is read only when there are surface bytes for it to go with, and only from
            // 0 to 65535; outside that the node keeps its default.
            if (!node.surface.empty() && Number(e, "surface_index", index) && index >= 0 && index < 65536)
                node.surfaceIndex = int(index);
        }
    }

    // The meshes' names as the converter gives them: the glTF mesh's name for the first, "<node>_<n>" for the
    // others, unique.
    std::string MeshName(const std::string& node, const std::string& first, bool isFirst) {
        // For node "wing" with mesh "wing_mesh" and three primitives the names are "wing_mesh",
        // "wing_2" and "wing_3". If "wing_2" is already taken, the second becomes "wing_2_2", then
        // "wing_2_3", until one is free.
        std::string name = isFirst && !first.empty() ? first : node;
        if (!isFirst || m_meshNames.count(name)) {
            const size_t k = m_meshCount[node] + 1;
            name = node + "_" + std::to_string(k);
            for (int more = 2; m_meshNames.count(name); ++more)
                name = node + "_" + std::to_string(k) + "_" + std::to_string(more);
        }
        ++m_meshCount[node];
        m_meshNames.insert(name);
        return name;
    }

    // Fills the joint from extras. Defaults are set before each call of Numbers, which leaves them
    // alone when the property is missing or malformed.
    static void ReadJoint(const tinygltf::Value& e, JointInfo& joint) {
        const std::string kind = fw::LowerAscii(Text(e, "construct"));
        constexpr double kRadians = 3.14159265358979323846 / 180.0;
        constexpr double kPi = 3.14159265358979323846;
        if (kind.empty()) {
            joint.kind = kJointNone;
        } else if (kind == "rev") {
            joint.kind = kJointRev;
            Numbers(e, "offset", joint.offset, 3);
            // The Y axis is the default, replaced as a whole if the extras hold three numbers.
            joint.axis[1] = 1;
            Numbers(e, "axis_rotation", joint.axis, 3);
            // The limits of a turning joint are in degrees in the extras and in radians in the
            // scene: -90 becomes about -1.571.
            joint.limits[0] = float(NumberOr(e, "min", -90) * kRadians);
            joint.limits[1] = float(NumberOr(e, "max", 90) * kRadians);
        } else if (kind == "pris") {
            joint.kind = kJointPris;
            Numbers(e, "offset", joint.offset, 3);
            joint.axis[1] = 1;
            Numbers(e, "axis_translation", joint.axis, 3);
            // A sliding joint's limits are distances, so they are not converted.
            joint.limits[0] = NumberOr(e, "min", 0);
            joint.limits[1] = NumberOr(e, "max", 1);
        } else if (kind == "sphere") {
            joint.kind = kJointSphere;
            Numbers(e, "offset", joint.offset, 3);
            float min[3] = {float(-kPi), float(-kPi), float(-kPi)}, max[3] = {float(kPi), float(kPi), float(kPi)};
            Numbers(e, "min", min, 3);
            Numbers(e, "max", max, 3);
            for (int k = 0; k < 3; ++k) {
                // The limits are stored as pairs, minimum then maximum for each axis: entries 0
                // and 1 for the first, 2 and 3 for the second, 4 and 5 for the third.
                joint.limits[2 * k] = min[k];
                joint.limits[2 * k + 1] = max[k];
            }
        } else if (kind == "loose") {
            joint.kind = kJointLoose;
        } else {
            joint.kind = kJointFix; // "fix", and any other kind as LancerEdit's importer takes it
        }
    }

    // Reads one primitive into a mesh whose attributes all have as many entries as there are
    // positions and whose indices are all in range. The name it gets is provisional; MeshName
    // gives the final one.
    SceneMesh Primitive(const tinygltf::Primitive& p, const std::string& node) {
        SceneMesh s;
        const std::string what = "mesh of node " + Quoted(node);
        // A mode of -1, one not set, is taken for triangles, glTF's default. For other modes the
        // mesh is returned empty and unnamed, which AddNode skips.
        if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_LINE && p.mode != -1) {
            m_warnings.push_back(what + ": a primitive of mode " + std::to_string(p.mode) +
                                 " (neither triangles nor lines) left out");
            return s;
        }
        const bool lines = p.mode == TINYGLTF_MODE_LINE;
        s.primitive = lines ? SceneMesh::Primitive::Lines : SceneMesh::Primitive::Triangles;
        auto attribute = [&](const char* name) {
            auto it = p.attributes.find(name);
            return it == p.attributes.end() ? -1 : it->second;
        };
        const int position = attribute("POSITION");
        if (position < 0) Malformed(what + " has no positions");
        s.positions = Floats(m, position, {3}, what + ": positions");
        // The positions set the vertex count that every other attribute is held to.
        const size_t vertices = s.vertexCount();
        auto same = [&](const std::vector<float>& v, size_t width, const char* name) {
            // Guards against attributes of different lengths, which code that reads them by one
            // vertex index would overrun.
            if (v.size() != vertices * width)
                Malformed(what + ": " + std::to_string(v.size() / width) + " " + name + " for " +
                          std::to_string(vertices) + " vertices");
        };
        // Lines keep only positions and indices. They get no material either, and CheckLayout does
        // not ask one of them.
        if (!lines) {
            if (attribute("NORMAL") >= 0) {
                s.normals = Floats(m, attribute("NORMAL"), {3}, what + ": normals");
                same(s.normals, 3, "normals");
                s.hasNormals = true;
            }
            if (attribute("TEXCOORD_0") >= 0) {
                s.uvs = Floats(m, attribute("TEXCOORD_0"), {2}, what + ": texture coordinates");
                same(s.uvs, 2, "texture coordinates");
                s.hasUVs = true;
            }
            if (attribute("TEXCOORD_1") >= 0) {
                s.uvs2 = Floats(m, attribute("TEXCOORD_1"), {2}, what + ": second texture coordinates");
                same(s.uvs2, 2, "second texture coordinates");
                s.hasUV2 = true;
            }
            // The converter writes zero coordinates for a textured mesh stored without any.
            if (s.hasUVs && !s.hasUV2 &&
                std::all_of(s.uvs.begin(), s.uvs.end(), [](float v) { return v == 0.0f; })) {
                s.hasUVs = false;
                s.uvs.clear();
            }
            if (attribute("COLOR_0") >= 0) {
                int width = 0;
                const std::vector<float> c = Floats(m, attribute("COLOR_0"), {3, 4}, what + ": colours", &width);
                same(c, size_t(width), "colours");
                s.colors.reserve(vertices * 4);
                // The values are packed four to a vertex whatever the file has; a colour of three
                // components gets 255 for the fourth.
                for (size_t v = 0; v < vertices; ++v)
                    for (int k = 0; k < 4; ++k)
                        s.colors.push_back(k < width ? ColourByte(c[v * size_t(width) + size_t(k)]) : 255);
                s.hasColors = true;
            }
            if (p.material >= 0) {
                // ReadMaterials has run by now and added one material for each in the file, so the
                // glTF index can be checked against the scene's list and kept.
                if (size_t(p.material) >= m_scene.materials.size())
                    Malformed(what + " has material " + std::to_string(p.material) + ", which does not exist");
                s.material = p.material;
            }
        }
        if (p.indices >= 0) {
            s.indices = Indices(m, p.indices, vertices, what + ": indices");
        } else {
            // Without indices the vertices are used in order, so they are numbered 0, 1, 2 and on;
            // the rest of the code then has one case to handle.
            s.indices.resize(vertices);
            for (size_t i = 0; i < vertices; ++i)
                s.indices[i] = uint32_t(i);
        }
        const size_t corners = lines ? 2 : 3;
        // Seven indices of a triangle mesh leave a remainder of 1 and are refused, so users can
        // step through them by threes, or by twos for lines, without running over.
        if (s.indices.size() % corners)
            Malformed(what + ": " + std::to_string(s.indices.size()) + " indices, not a whole number of " +
                      (lines ? "segments" : "triangles"));
        s.name = node;
        return s;
    }

    // Refuses scenes that are valid glTF but not laid out as a model. It runs after all the nodes
    // are added, as it needs their kinds and meshes, and expects at least the root to be there.
    void CheckLayout() {
        const SceneNode& root = m_scene.nodes[0];
        bool anyMesh = false, rootMesh = false;
        for (size_t i = 0; i < m_scene.nodes.size(); ++i) {
            const SceneNode& n = m_scene.nodes[i];
            for (int k : n.meshes) {
                const SceneMesh& mesh = m_scene.meshes[size_t(k)];
                // Hulls and line meshes need no material and do not count as the model's visible
                // mesh.
                if (n.isHull || mesh.primitive != SceneMesh::Primitive::Triangles) continue;
                anyMesh = true;
                rootMesh = rootMesh || i == 0;
                if (mesh.material < 0)
                    NotOurs("mesh " + Quoted(n.name) +
                            " has no material: give it a material in Blender (the game draws a mesh by its "
                            "material)");
            }
        }
        // A scene without any such mesh passes; the root must be a mesh only when some node has
        // one.
        if (anyMesh && !rootMesh)
            NotOurs("the root object " + Quoted(root.name) +
                    " is no mesh: make the model's main mesh the root (parent the other objects to it in "
                    "Blender)");
        if (root.isHardpoint || root.isHull)
            NotOurs("the root object " + Quoted(root.name) +
                    " is a hardpoint or hull: parent it to the model's main mesh in Blender");
    }

    // Converts the keys from poses relative to the parent, as glTF has them, to movements relative
    // to the node's rest pose. Channels that cannot be used are dropped, while broken references
    // end the reading.
    void AddAnimation(const tinygltf::Animation& a) {
        SceneAnimation out;
        out.name = a.name;
        for (const tinygltf::AnimationChannel& c : a.channels) {
            if (c.target_node < 0 || size_t(c.target_node) >= m.nodes.size())
                Malformed("animation " + Quoted(a.name) + " moves node " + std::to_string(c.target_node) +
                          ", which does not exist");
            if (c.sampler < 0 || size_t(c.sampler) >= a.samplers.size())
                Malformed("animation " + Quoted(a.name) + " names sampler " + std::to_string(c.sampler) +
                          ", which does not exist");
            const int node = m_sceneOf[size_t(c.target_node)];
            const bool rotation = c.target_path == "rotation";
            // The node exists but lies outside the root's tree; Order has already warned about
            // such nodes.
            if (node < 0) continue;
            if (!rotation && c.target_path != "translation") {
                m_warnings.push_back("animation " + Quoted(a.name) + ": its " + c.target_path + " keys of " +
                                     Quoted(m_scene.nodes[size_t(node)].name) +
                                     " left out (the game moves joints by rotation and translation)");
                continue;
            }
            const tinygltf::AnimationSampler& s = a.samplers[size_t(c.sampler)];
            const std::string what = "animation " + Quoted(a.name);
            const std::vector<float> times = Floats(m, s.input, {1}, what + ": times");
            const int width = rotation ? 4 : 3;
            const std::vector<float> values = Floats(m, s.output, {width}, what + ": keys");
            const bool cubic = s.interpolation == "CUBICSPLINE";
            // Floats stored for each time: 4 for a rotation or 3 for a translation, and three
            // times that, 12 or 9, for a cubic spline with its two tangents.
            const size_t each = size_t(width) * (cubic ? 3 : 1);
            // Must hold exactly, because the loop below finds key k at k * each without testing
            // the end.
            if (values.size() != times.size() * each)
                Malformed(what + ": " + std::to_string(values.size() / size_t(width)) + " keys for " +
                          std::to_string(times.size()) + " times");
            SceneChannel channel;
            channel.node = node;
            channel.path = rotation ? SceneChannel::Path::Rotation : SceneChannel::Path::Translation;
            channel.times = times;
            // The type and interval are taken together or not at all. The type must be a whole
            // number from 1 to 0x7FFFFFFF, so the cast is exact, and the interval must fit a
            // float.
            double type = 0, interval = -1;
            if (Number(c.extras, "channel_type", type) && type >= 1 && type <= 0x7FFFFFFF &&
                type == std::floor(type) && Number(c.extras, "interval", interval) && std::isfinite(interval) &&
                std::fabs(interval) < 1e30) {
                channel.gameType = uint32_t(type);
                channel.interval = float(interval);
            }
            const Trs& rest = m_rest[size_t(node)];
            for (size_t k = 0; k < times.size(); ++k) {
                // For a cubic spline this steps over the in-tangent to the value itself; the
                // tangents are not kept.
                const float* v = values.data() + k * each + (cubic ? size_t(width) : 0);
                if (rotation) {
                    float key[4];
                    RelativeRotation(v, rest.r, key);
                    channel.values.insert(channel.values.end(), key, key + 4);
                } else {
                    // A rest translation of (1, 2, 3) and a key of (1, 5, 3) give (0, 3, 0). The
                    // difference is taken in double precision and rounded once at the end.
                    for (int i = 0; i < 3; ++i)
                        channel.values.push_back(float(double(v[i]) - rest.t[i]));
                }
            }
            out.channels.push_back(std::move(channel));
        }
        // An animation left without channels is not added to the scene.
        if (!out.channels.empty()) m_scene.animations.push_back(std::move(out));
    }

    // Owned by Load, which keeps the model alive while Read runs.
    const tinygltf::Model& m;
    const uint64_t m_inputSize;
    Scene& m_scene;
    std::vector<std::string>& m_warnings;
    std::vector<int> m_parent;  // per glTF node
    std::vector<int> m_order;   // glTF nodes in scene order
    std::vector<int> m_sceneOf; // per glTF node: its scene node, or -1
    std::vector<Trs> m_rest;    // per scene node: the rest pose its animations are relative to
    // Per glTF texture: its scene texture, or -1.
    std::vector<int> m_textureOf;
    // Per glTF node: four or three numbers from "<Default>", or empty where it does not move the
    // node.
    std::vector<std::vector<double>> m_defaultRotation, m_defaultTranslation;
    // done is kept apart from the list because a mesh may yield nothing. A second node using it
    // then does not read it, and warn about it, again.
    struct MeshesOf {
        bool done = false;
        std::vector<int> meshes; // scene meshes
    };
    std::vector<MeshesOf> m_meshesOf; // per glTF mesh
    uint64_t m_budget = UINT64_MAX;   // bytes the accessors may still give (Charge)
    // The mesh names given out so far in the whole scene, not just in one node.
    std::set<std::string> m_meshNames;
    // How many meshes were named under a node name. Nodes of the same name share the count, so
    // their numbered meshes go on counting up.
    std::map<std::string, size_t> m_meshCount;
};

// Checks that cost little come first: size, container, nesting and memory. Only then does tinygltf
// parse the file, and Reader works on the result.
GltfReadResult Load(const uint8_t* data, size_t size, const std::string& baseFolder, Scene& scene,
                    std::vector<std::string>& warnings) {
    // Also ensures that the casts of size to unsigned further down lose nothing.
    if (size > 0xFFFFFFF0u) Malformed("the file is larger than glTF allows (4 GB)");
    const bool binary = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    const uint8_t* json = data;
    size_t jsonSize = size;
    if (binary) {
        CheckGlb(data, size, json, jsonSize);
    } else {
        // Looks past white space and a UTF-8 byte order mark for the opening brace, to give a
        // plain message for files of another kind. The position is used for this test alone; the
        // text goes on whole.
        size_t i = 0;
        while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
            ++i;
        if (i + 3 <= size && data[i] == 0xEF && data[i + 1] == 0xBB && data[i + 2] == 0xBF) i += 3;
        if (i >= size || data[i] != '{') Malformed("the file is neither .glb nor glTF JSON");
    }
    // tinygltf reads extras recursively, and its structures are large: refuse what would take too deep a
    // stack or too much memory before it reads anything.
    const JsonCost cost = ScanJson(json, jsonSize, kMaxJsonDepth);
    // The depth is tested first, since a scan that was broken off gives an incomplete byte count.
    if (cost.depth > kMaxJsonDepth)
        Malformed("the file's JSON nests more than " + std::to_string(kMaxJsonDepth) + " levels deep");
    if (cost.bytes > JsonMemoryAllowed(size))
        Malformed("the file's JSON would take " + std::to_string(cost.bytes >> 20) +
                  " MB to read, far more than a model of its size needs");

    tinygltf::Model model;
    LoadContext context;
    context.baseFolder = baseFolder;
    // The model is still empty here; the callbacks see it through this pointer as it fills.
    context.model = &model;
    context.inputSize = size;
    tinygltf::TinyGLTF loader;
    // Set by position, so the order has to follow tinygltf's struct. The context is the user
    // pointer handed back to each function and has to stay in place until the load is done.
    tinygltf::FsCallbacks fs = {&ExternalFileExists, &SamePath, &ReadExternalFile, &RefuseWrite, &context};
    loader.SetFsCallbacks(fs);
    loader.SetImageLoader(&KeepImageBytes, &context);
    std::string err, warn;
    const bool loaded =
        binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, data, unsigned(size), baseFolder)
               : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(data),
                                            unsigned(size), baseFolder);
    // Joins the lines of a message with ';' after dropping the line breaks at its end, so that one
    // error or warning stays on one line.
    auto firstLine = [](std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        for (char& c : s)
            if (c == '\n') c = ';';
        return s;
    };
    if (!loaded) Malformed("tinygltf: " + firstLine(err.empty() ? "the file could not be read" : err));
    if (!warn.empty()) warnings.push_back("tinygltf: " + firstLine(warn));
    // Extensions the file merely uses are let through; a required one means that the file cannot
    // be read properly without it, so the first ends the reading.
    for (const std::string& e : model.extensionsRequired)
        NotOurs("the file needs glTF extension " + e + ", which is not read: export without it");
    Reader(model, size, scene, warnings).Read();
    return {};
}

} // namespace

// The boundary that exceptions thrown while loading do not cross. On failure the scene is emptied,
// so the caller never gets a half-filled one, while warnings gathered up to then are kept.
GltfReadResult ReadGltfScene(const uint8_t* data, size_t size, const std::string& baseFolder, Scene& scene,
                             std::vector<std::string>& warnings) {
    try {
        return Load(data, size, baseFolder, scene, warnings);
    } catch (const Failure& f) {
        scene = Scene();
        return {f.status, f.message};
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so it has to be caught before it to get its
        // own message.
        scene = Scene();
        return {GltfReadStatus::Malformed, "out of memory"};
    } catch (const std::exception& e) {
        scene = Scene();
        return {GltfReadStatus::Malformed, e.what()};
    }
}

// Reads the file, up to 2 GB, and passes on its folder so that the files a .gltf refers to are
// found beside it. A file that cannot be read gives CannotOpen, with the scene untouched.
GltfReadResult ReadGltfScene(const std::string& path, Scene& scene, std::vector<std::string>& warnings) {
    fw::DiskFileSource disk;
    fw::ByteBuffer bytes;
    const fw::ReadError e = disk.Read(path, bytes, uint64_t(1) << 31);
    if (e.status != fw::ReadStatus::Ok)
        return {GltfReadStatus::CannotOpen, "cannot read " + path + ": " + fw::DescribeReadError(e)};
    std::string folder = fw::ParentFolder(path);
    // A bare file name has no folder part. An empty folder would mean that no external file may be
    // read, so the current one is named explicitly.
    if (folder.empty()) folder = ".";
    return ReadGltfScene(bytes.data(), bytes.size(), folder, scene, warnings);
}

} // namespace conv
