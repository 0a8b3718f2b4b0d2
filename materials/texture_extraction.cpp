// Texture library: a folder "Texture library" with one folder per texture, named by the texture's file
// name, holding the image as "MIPS" (a whole DDS file) or "MIP0" (a Targa image).
#include "fw/file_system.h"
#include "fw/file_write.h"
#include "fw/work_counter.h"
#include "materials/materials.h"
#include "utf/find_many.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsDDS(const LeafData& image) {
    if (image.size() < 3) return false;
    const uint8_t* p = image.data();
    return fw::UpperAscii(char(p[0])) == 'D' && fw::UpperAscii(char(p[1])) == 'D' &&
           fw::UpperAscii(char(p[2])) == 'S';
}

// A Targa image whose y origin is 0 is written with its rows in reverse order: header, image ID and colour
// map unchanged, then the uncompressed pixel rows last to first; nothing after the pixel block. A pixel
// block that does not fit in the data is written unchanged.
std::vector<uint8_t> TargaWithReversedRows(const LeafData& image) {
    const size_t idLength = image.data()[0];
    const unsigned colourMapType = image.data()[1];
    const size_t colourMapLength = image.U16(5);
    const size_t colourMapEntryBits = image.data()[7];
    const size_t width = image.U16(12);
    const size_t height = image.U16(14);
    size_t bytesPerPixel = image.data()[16] / 8;
    size_t colourMapBytes = 0;
    if (colourMapType != 0) {
        bytesPerPixel = 1;
        colourMapBytes = colourMapLength * (colourMapEntryBits / 8);
    }
    const size_t pixelsAt = 18 + idLength + colourMapBytes;
    const size_t rowBytes = width * bytesPerPixel;
    const size_t blockBytes = rowBytes * height;
    if (!image.Has(pixelsAt, blockBytes))
        return std::vector<uint8_t>(image.data(), image.data() + image.size());

    std::vector<uint8_t> out(image.data(), image.data() + pixelsAt);
    out.resize(pixelsAt + blockBytes);
    for (size_t r = 0; r < height; ++r) {
        const uint8_t* from = image.data() + pixelsAt + (height - 1 - r) * rowBytes;
        std::copy(from, from + rowBytes, out.begin() + long(pixelsAt + r * rowBytes));
    }
    return out;
}

// The stem of the file written: the file-name part of the stored name without its extension; characters
// that no file name may hold become '_'.
std::string FileStem(const std::string& textureName) {
    std::string name = fw::FileNamePart(textureName);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    for (char& c : name)
        if ((unsigned char)c < 32 || (c != 0 && std::strchr("<>\"|?*", c))) c = '_';
    // A device name (CON, NUL, COM1 ...) cannot be a file on Windows: the same name on every platform.
    if (fw::IsReservedDeviceName(name)) name = "_" + name;
    return name;
}

// The image leaf is looked for only inside the first texture folder whose name contains the texture's
// name: a path search over the whole library would go on into the folders after it and take another
// texture's image when this one has no leaf of that name (a Targa-only texture before a DDS one).
int32_t FindTextureFolder(const UTFNodeTable* nodes, int32_t library, const std::string& name) {
    const std::string path = "exture library\n" + name;
    return FindNodeFrom(nodes, path.c_str(), library, kFindFirstComponentAnyCase);
}

int32_t FindLibrary(const UTFNodeTable* nodes) {
    return FindNodeFrom(nodes, "exture library", 0, kFindFirstComponentAnyCase);
}

int32_t FindFolder(const UTFNodeTable* nodes, int32_t library, const TextureFolders* folders,
                   const std::string& name) {
    return folders ? folders->Folder(name) : FindTextureFolder(nodes, library, name);
}

int32_t FindImage(const UTFNodeTable* nodes, int32_t folder, const char* leaf) {
    if (!IsFolderWithChildren(nodes, folder)) return -1;
    return FindNodeFrom(nodes, leaf, (*nodes)[size_t(folder)].child);
}

} // namespace

std::string TexturesFolderOf(const CMPDocument& document) {
    // An empty folder would put the files into the root of the current drive: it means the default folder.
    return fw::AbsolutePath(document.loadOptions.texturesFolder.empty()
                                ? kDefaultTexturesFolder
                                : document.loadOptions.texturesFolder);
}

// The path search from the library node matches the library itself first, then looks for the name among
// the library's descendants, depth first: that is the single-component search from the library's first
// child. Only when that finds nothing (or finds it deeper than the path search goes) does the path search
// go on past the library, and Folder makes it.
TextureFolders::TextureFolders(const CMPDocument& document, const UTFNodeTable* nodes,
                               const std::vector<std::string>& names)
    : m_nodes(nodes), m_library(nodes ? FindLibrary(nodes) : -1),
      m_texturesFolder(TexturesFolderOf(document)) {
    if (!IsFolderWithChildren(nodes, m_library)) return;
    // Each name as given, and in small letters, as ExtractTexture looks for it last. The map holds each
    // name's place among the wanted until the search is made, then its folder.
    std::vector<std::string> wanted;
    wanted.reserve(2 * names.size());
    m_found.reserve(2 * names.size());
    for (const std::string& given : names) {
        if (given.empty()) continue;
        if (m_found.emplace(given, int32_t(wanted.size())).second) wanted.push_back(given);
        std::string lower = fw::LowerAscii(given);
        if (lower != given && m_found.emplace(lower, int32_t(wanted.size())).second)
            wanted.push_back(std::move(lower));
    }
    const std::vector<int32_t> found = FindEach(nodes, wanted, (*nodes)[size_t(m_library)].child);
    for (auto& [name, folder] : m_found) {
        const int32_t at = found[size_t(folder)];
        int depth = 0;
        for (int32_t n = at; n >= 0 && size_t(n) < nodes->size() && n != m_library && depth <= kMaxFindDepth;
             ++depth)
            n = (*nodes)[size_t(n)].parent;
        folder = depth <= kMaxFindDepth ? at : -1;
    }
}

int32_t TextureFolders::Folder(const std::string& name) const {
    const auto found = m_found.find(name);
    if (found != m_found.end() && found->second >= 0) return found->second;
    return m_library < 0 ? -1 : FindTextureFolder(m_nodes, m_library, name);
}

namespace {

// Texture folders may share one image: what a load writes (or hands on) is bounded by what it read. False,
// with a TexturesNotWritten warning the first time, when `count` more bytes would pass the bound.
bool WithinTextureLimit(CMPDocument& document, const std::string& fileName, uint64_t count) {
    const uint64_t limit = LoadBookkeeping::kTextureBytesPerInputByte * document.bookkeeping.inputBytes;
    if (!document.bookkeeping.textureLimitReached && count <= limit &&
        document.bookkeeping.textureBytesWritten <= limit - count)
        return true;
    if (!document.bookkeeping.textureLimitReached)
        document.Warn(WarningKind::TexturesNotWritten, fileName,
                      "the load's texture files would exceed " + std::to_string(limit) + " bytes, " +
                          std::to_string(LoadBookkeeping::kTextureBytesPerInputByte) + " times the " +
                          std::to_string(document.bookkeeping.inputBytes) + " bytes it read");
    document.bookkeeping.textureLimitReached = true;
    return false;
}

bool TakeTextureBytes(CMPDocument& document, const std::string& fileName, uint64_t count) {
    if (!WithinTextureLimit(document, fileName, count)) return false;
    document.bookkeeping.textureBytesWritten += count;
    return true;
}

// The image leaf of a texture, the name of the file it is written to and the name of the texture's folder
// (the texture's name in the library); node -1 when there is none.
struct TextureImage {
    int32_t node = -1;
    std::string fileName;
    std::string libraryName;
};

TextureImage FindTextureImage(std::string textureName, const UTFNodeTable* nodes,
                              const TextureFolders* folders) {
    TextureImage found;
    if (!nodes) return found;
    const int32_t library = folders ? folders->Library() : FindLibrary(nodes);
    if (library < 0) return found;
    int32_t folder = FindFolder(nodes, library, folders, textureName);
    int32_t image = FindImage(nodes, folder, "MIPS");
    if (image < 0) image = FindImage(nodes, folder, "MIP0");
    if (image < 0) {
        textureName = fw::LowerAscii(textureName);
        folder = FindFolder(nodes, library, folders, textureName);
        image = FindImage(nodes, folder, "MIP");
    }
    if (!IsNode(nodes, image)) return found;
    if (!(*nodes)[size_t(image)].isLeaf) {
        if (!IsFolderWithChildren(nodes, image)) return found;
        image = (*nodes)[size_t(image)].child;
    }
    const UTFNode& imageNode = (*nodes)[size_t(image)];
    if (!imageNode.isLeaf || !imageNode.data) return found;
    found.node = image;
    found.fileName = FileStem(textureName) + (IsDDS(LeafData(imageNode)) ? ".DDS" : ".TGA");
    found.libraryName = (*nodes)[size_t(folder)].name; // FindImage found the image below it
    return found;
}

} // namespace

std::string TextureFileName(const std::string& textureName, const UTFNodeTable* nodes,
                            const TextureFolders* folders) {
    return FindTextureImage(textureName, nodes, folders).fileName;
}

std::string ExtractTexture(CMPDocument& document, const std::string& textureName, const UTFNodeTable* nodes,
                           const TextureFolders* folders, std::string* libraryName) {
    if (libraryName) libraryName->clear();
    if (!document.options[kOptExtractTextures] || !nodes) return std::string();
    const TextureImage image = FindTextureImage(textureName, nodes, folders);
    if (image.node < 0) return std::string();
    if (libraryName) *libraryName = image.libraryName;
    const LeafData data((*nodes)[size_t(image.node)]);
    const bool dds = IsDDS(data);
    const bool reverseRows = !dds && data.size() >= 18 && data.U16(10) == 0;

    std::string ownFolder;
    const std::string& folder =
        folders ? folders->TexturesFolder() : (ownFolder = TexturesFolderOf(document));
    const std::string& fileName = image.fileName;
    const std::string path = fw::JoinPath(folder, fileName);
    fw::FileStatus there;
    const bool exists = document.loadOptions.writeTextures && fw::GetFileStatus(path, there);
    if (exists && !there.isFile) { // a pipe or device never counts as the texture written
        document.Warn(WarningKind::TextureNotWritten, path, "not a regular file");
        return std::string();
    }
    if (!document.loadOptions.writeTextures || exists) {
        if (document.onTextureImage) {
            // Images handed on instead of written count against the same limit, once a path.
            if (!document.loadOptions.writeTextures && !document.bookkeeping.texturesHanded.count(path)) {
                if (!TakeTextureBytes(document, fileName, data.size())) return std::string();
                document.bookkeeping.texturesHanded.insert(path);
            }
            document.onTextureImage(path, data.data(), data.size());
        }
        return path;
    }

    std::vector<uint8_t> reversed;
    if (reverseRows) reversed = TargaWithReversedRows(data);
    const uint8_t* bytes = reverseRows ? reversed.data() : data.data();
    const size_t count = reverseRows ? reversed.size() : data.size();
    if (!WithinTextureLimit(document, fileName, count)) return std::string();
    if (document.onTextureImage) document.onTextureImage(path, data.data(), data.size());
    fw::CreateFolderTree(folder);
    if (fw::WriteNewFile(path, bytes, count)) {
        ++document.bookkeeping.texturesWritten;
        document.bookkeeping.textureBytesWritten += count;
        fw::CountWork(fw::Work::BytesWritten, count);
    }
    return path;
}
