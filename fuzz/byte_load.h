// Loading untrusted bytes through every stage of an import: the container reader, the node table, node
// paths, the preview, the levels of detail 0 to 3 and the transfer into a model store. Shared by the fuzzer
// and the sweep test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flfuzz {

struct LoadReport {
    bool isUTF = false;             // the bytes begin with the signature
    size_t tableNodes = 0;          // entries of the node table built from the bytes in memory
    bool tableInBounds = true;      // every name, data range and link of that table lies inside the bytes
    bool findsInTable = true;       // every FindNode result is -1 or an index of the table
    bool runsAgreeWithWalks = true; // searches along the table's walk order find what walking its links finds
    bool fileRead = false;          // the document read the model file
    size_t documentNodes = 0;       // entries of the document's node table, read back from the file
    bool previewed = false;         // PreviewModel's result
    int levelNames = 0;             // entries of the dialog's level list after the preview
    int partsLoaded = 0;            // parts over the levels 0 to 3
    int hardpointsLoaded = 0;       // hardpoints over the levels 0 to 3
    int meshesImported = 0;         // host meshes created over the four transfers
    int exceptions = 0; // framework exceptions caught (array ranges, files that cannot be written)
};

// The bytes are the model root/DATA/x.cmp of a file tree in memory that holds nothing else, so the library
// search finds nothing; textures are written to root/textures (which must exist). All options at their
// defaults.
class ByteLoader {
  public:
    explicit ByteLoader(const std::string& root);
    ByteLoader(const ByteLoader&) = delete;
    ByteLoader& operator=(const ByteLoader&) = delete;

    LoadReport Load(const uint8_t* bytes, size_t size);

    // Removes the texture files written so far.
    void ClearTextures();

    const std::string& modelPath() const { return m_modelPath; }
    const std::string& texturesFolder() const { return m_texturesFolder; }

  private:
    std::string m_modelPath;
    std::string m_texturesFolder;
};

} // namespace flfuzz
