// Material libraries, texture extraction and the search for library files.
#pragma once

#include "model/document.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Fills the document's placeholder materials from the material library ("aterial library", found whatever
// the case of its name) of a container file's node table; extracts their textures. A null table does
// nothing.
void DecodeMaterials(CMPDocument& document, const UTFNodeTable* nodes);
// The same with the table's material library node already found (FindMaterialLibrary; -1 for none).
void DecodeMaterials(CMPDocument& document, const UTFNodeTable* nodes, int32_t library);
// The node DecodeMaterials takes for the material library: "aterial library" found, in any case, from the
// first node below the root; -1 when there is none or no table.
int32_t FindMaterialLibrary(const UTFNodeTable* nodes);

// A material of a library as a load takes it, but for the folder of its texture files: what the library
// index keeps of a library file, so that a later search need not read it again.
struct MaterialRecord {
    uint32_t id = 0; // the name hash
    std::string name;
    std::string type;
    float ambient[4] = {};
    float diffuse[4] = {};
    float specular[4] = {};
    float emissive[4] = {};
    float opacity = 1.0f;
    // The textures named (every "Et_name" entry in order, the last "Dt_name"), and the names of the files
    // ExtractTexture writes them to (TextureFileName; empty where the library has no image).
    std::vector<std::string> emissiveNames;
    std::string diffuseName;
    std::vector<std::string> emissiveFiles;
    std::string diffuseFile;
};

// The records of the table's material library (its node, as FindMaterialLibrary gives it): the first entry
// of each id, in library order, with their texture files found in its texture library.
std::vector<MaterialRecord> MaterialRecords(const CMPDocument& document, const UTFNodeTable* nodes,
                                            int32_t library);
// Whether ApplyMaterialRecords gives the document what DecodeMaterials gives it from the table the records
// were made of: extraction on, no one waiting for the images' bytes (onTextureImage), and every texture
// file of the materials still wanted written already (or none to be written).
bool CanApplyMaterialRecords(const CMPDocument& document, const std::vector<MaterialRecord>& records);
// DecodeMaterials from records: fills the wanted materials, their textures' paths in the textures folder.
void ApplyMaterialRecords(CMPDocument& document, const std::vector<MaterialRecord>& records);

// Writes the named texture of the table's texture library once into the textures folder and returns the
// file's full path; empty when extraction is off or the texture is not there. Only the file-name part of
// the stored name is used, so nothing is written outside the textures folder. The files written since the
// document was cleared hold at most kTextureBytesPerInputByte times its inputBytes (the files its loads
// read): a texture past that is not written, nor any after it, and the result is empty (a
// TexturesNotWritten warning). With writeTextures off the file is named, not written; an image handed to
// onTextureImage then counts against the same bound. Raises CFileException when the file cannot be written.
// With `folders`, the texture folders and the textures folder are taken from it (built for the same table
// and document). With `libraryName`, it is set to the name of the texture's folder in the library (which
// may differ from `textureName` in case, or hold it), empty when nothing is returned.
class TextureFolders;
std::string ExtractTexture(CMPDocument& document, const std::string& textureName, const UTFNodeTable* nodes,
                           const TextureFolders* folders = nullptr, std::string* libraryName = nullptr);

// The name (no folder) of the file ExtractTexture writes the texture to; empty when the table's texture
// library has no image for it.
std::string TextureFileName(const std::string& textureName, const UTFNodeTable* nodes,
                            const TextureFolders* folders = nullptr);

// The absolute folder the document's texture files go to (its textures folder, or the default one).
std::string TexturesFolderOf(const CMPDocument& document);

// The texture library of a table and its folders for many texture names (each also in small letters), found
// in one walk of the library:
// Folder(name) is the folder ExtractTexture's own search finds for that name (the first node inside the
// library whose name contains it, or past the library what the path search finds there). It keeps the
// document's textures folder too, so that one decoding of a material library looks it up once.
class TextureFolders {
  public:
    TextureFolders(const CMPDocument& document, const UTFNodeTable* nodes,
                   const std::vector<std::string>& names);
    int32_t Library() const { return m_library; }
    int32_t Folder(const std::string& name) const;
    const std::string& TexturesFolder() const { return m_texturesFolder; }

  private:
    const UTFNodeTable* m_nodes;
    int32_t m_library;
    std::string m_texturesFolder;
    std::unordered_map<std::string, int32_t> m_found;
};

class SharedSearch;

// A container file read and its node table built, shared read-only by the loads that decode it.
struct LibraryFile {
    std::unique_ptr<UTFBuffer> buffer;
    std::unique_ptr<UTFNodeTable> nodes;
};

// A source of parsed library files for DecodeLibraryFile (the document's librarySource), reading through
// the load's file source; it may be called from several threads at once.
class LibraryFileSource {
  public:
    virtual ~LibraryFileSource() = default;
    // The file's content, or null (with the reason in `error`) when it cannot be read or is no container.
    virtual std::shared_ptr<const LibraryFile> Get(fw::FileSource& files, const std::string& path,
                                                   UTFReadError& error) = 0;
    // The search state the loads reading through this source share (see shared_search.h); null: none. The
    // loads whose file source is its own use it.
    virtual SharedSearch* Shared() { return nullptr; }
};

// Library files larger than this are passed over unread (the game's largest is a few MB, texture packs
// reach tens of MB): a huge or sparse file named like a library costs nothing.
constexpr uint64_t kMaxLibraryBytes = uint64_t(256) << 20;

// Reads a file (up to kMaxLibraryBytes) and builds its node table; null when it cannot be read, is too
// large or is not a container file.
std::shared_ptr<const LibraryFile> ReadLibraryFile(fw::FileSource& files, const std::string& path,
                                                   UTFReadError& error);
std::shared_ptr<const LibraryFile> ReadLibraryFile(const std::string& path);

// Reads (through the document's librarySource when it has one) and decodes one library file, unless this
// load decoded it already. Returns whether it was read. A file that exists but cannot be read (held by a
// writer, no access, larger than kMaxLibraryBytes) is a warning; a missing file or one of another kind
// (a pipe, a device, no container) is passed over.
bool DecodeLibraryFile(CMPDocument& document, const std::string& path);

// Searches a folder and its sub-folders, depth-first in listing order, for files whose names contain
// ".mat", ".txm" or ".3db" and decodes their material libraries until every wanted material is found.
// Within one load a folder is searched once and a file decoded once. The current directory is not changed.
void SearchResourceFiles(CMPDocument& document, const std::string& folder);

// Key under which a file or folder is remembered within one load.
std::string SearchKey(const std::string& path);
