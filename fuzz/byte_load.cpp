/*
 * Feeds arbitrary bytes to the model loading code and reports what came of it. Load first builds
 * the node table directly and checks its links, its pointers and the results of searches in it. It
 * then offers the same bytes as an in-memory file to the preview, to four detail levels and to the
 * import. Failed checks become flags and each CException caught is counted, so judging the report
 * is left to the caller.
 */
#include "fuzz/byte_load.h"

#include "fw/exceptions.h"
#include "fw/file_source.h"
#include "host/import_sequence.h"
#include "host/model_store.h"
#include "model/model_loading.h"
#include "utf/find_many.h"
#include "utf/node_order.h"
#include "utf/node_path.h"
#include "utf/utf_file.h"

#include <cstdio>
#include <memory>

namespace flfuzz {

namespace {

bool Inside(const uint8_t* p, size_t count, const UTFBuffer& buffer) {
    const uint8_t* begin = buffer.data();
    const uint8_t* end = begin + buffer.size();
    // The count is compared with the bytes that remain, because p + count could wrap round for a
    // huge count. A count of 0 passes even at the very end of the buffer.
    return p >= begin && p <= end && count <= size_t(end - p);
}

bool TableInBounds(const UTFNodeTable& nodes, const UTFBuffer& buffer) {
    const int64_t n = int64_t(nodes.size());
    auto link = [n](int64_t i) { return i >= 0 && i < n; };
    for (const UTFNode& node : nodes) {
        // Each node's next and parent must be an index in the table, so -1 fails here; child is
        // checked only for folders.
        if (!link(node.next) || !link(node.parent)) return false;
        if (node.absent) {
            if (node.name[0] != 0 || node.data || node.size != 0) return false;
            continue;
        }
        // A name starts inside the file; the NUL byte after the file's end ends any name that runs to it.
        const uint8_t* name = reinterpret_cast<const uint8_t*>(node.name);
        // Inside with a count of 0 also accepts the end of the buffer, so that position is ruled
        // out separately.
        if (!Inside(name, 0, buffer) || name == buffer.data() + buffer.size()) return false;
        if (node.isLeaf) {
            if (!Inside(node.data, node.size, buffer)) return false;
        } else if (node.data || node.size != 0 || !link(node.child)) {
            return false;
        }
    }
    return true;
}

// Searches the dialog and the decoders make, from the root and from the first node below it.
bool FindsStayInTable(const UTFNodeTable& nodes) {
    struct Query {
        const char* path;
        unsigned flags;
    };
    static const Query kQueries[] = {
        {"VMeshLibrary", kFindDefault},
        {".lod0", kFindDefault},
        {"Cmpnd\nRoot\nFile name", kFindDefault},
        {"Cmpnd\nCons", kFindDefault},
        {"Hardpoints", kFindDefault},
        {"VMeshPart\nVMeshRef", kFindDefault},
        {"aterial library", kFindFirstComponentAnyCase},
        {"exture library\n\nMIPS", kFindFirstComponentAnyCase},
        {"", kFindDefault},
    };
    for (const Query& q : kQueries) {
        // In a table of a single node, start 1 already lies past the end, so the search is also
        // tried from there.
        for (int32_t start : {0, 1}) {
            int32_t index = start;
            FindNode(&nodes, q.path, index, q.flags);
            // FindNode changes index in place; -1 or an index in the table passes.
            if (index < -1 || (index >= 0 && size_t(index) >= nodes.size())) return false;
        }
    }
    return true;
}

// A table in walk order: searches along the order find what walking the links finds.
bool RunsAgreeWithWalks(const UTFNodeTable& nodes) {
    if (!InWalkOrder(nodes)) return true;
    UTFNodeTable walked = nodes;
    // The copy differs from the table only in these two fields, so any difference between the two
    // searches comes from them.
    for (UTFNode& n : walked) {
        n.following = 0;
        n.after = 0;
    }
    std::vector<std::string> names = {"Level0", "VMeshLibrary", "Cmpnd\nRoot\nFile name", "a", ""};
    // Takes at most 16 names spread over the table: 1000 nodes give a step of 63 and the nodes 0,
    // 63, up to 945.
    for (size_t i = 0; i < nodes.size() && names.size() < 24; i += 1 + nodes.size() / 16)
        names.push_back(nodes[i].name);
    for (int32_t start : {0, 1, int32_t(nodes.size() / 2)}) {
        for (unsigned flags : {unsigned(kFindDefault), unsigned(kFindFirstComponentAnyCase),
                               unsigned(kFindPassOverEmptyFolders)})
            for (const std::string& name : names)
                if (FindNodeFrom(&nodes, name.c_str(), start, flags) !=
                    FindNodeFrom(&walked, name.c_str(), start, flags))
                    return false;
        if (FindEach(&nodes, names, start) != FindEach(&walked, names, start)) return false;
        if (FindEachNamed(&nodes, names, start) != FindEachNamed(&walked, names, start)) return false;
    }
    return true;
}

} // namespace

// Only the textures folder is made on disk; the model path merely names the in-memory file that
// Load adds.
ByteLoader::ByteLoader(const std::string& root) {
    m_texturesFolder = fw::JoinPath(root, "textures");
    fw::CreateFolderTree(m_texturesFolder);
    m_modelPath = fw::JoinPath(fw::JoinPath(root, "DATA"), "x.cmp");
}

void ByteLoader::ClearTextures() {
    // Only files directly in the folder are removed; subfolders and what they hold stay.
    for (const fw::FolderEntry& entry : fw::ListFolder(m_texturesFolder))
        if (!entry.isFolder) std::remove(fw::JoinPath(m_texturesFolder, entry.name).c_str());
}

LoadReport ByteLoader::Load(const uint8_t* bytes, size_t size) {
    LoadReport report;

    std::unique_ptr<UTFBuffer> buffer = UTFBufferFromBytes(bytes, size);
    report.isUTF = buffer != nullptr;
    std::unique_ptr<UTFNodeTable> table = BuildNodeTable(buffer.get());
    // These checks run only when a table was built; otherwise their fields keep the values a new
    // LoadReport starts with.
    if (table) {
        report.tableNodes = table->size();
        report.tableInBounds = TableInBounds(*table, *buffer);
        report.findsInTable = FindsStayInTable(*table);
        report.runsAgreeWithWalks = RunsAgreeWithWalks(*table);
    }

    fw::MemoryFileSource files;
    files.Add(m_modelPath, bytes, size);
    LoadOptions options;
    options.texturesFolder = m_texturesFolder;
    options.files = &files;
    options.animations = true;
    options.hulls = true; // the file tree holds no surface file: the search for one is exercised

    CMPDocument document;
    document.ClearDocument();
    // An exception here does not end the run: the levels below are still tried on whatever the
    // document holds by then. Exceptions of other types pass through to the caller.
    try {
        report.previewed = PreviewModel(document, m_modelPath, options);
    } catch (const CException&) {
        ++report.exceptions;
    }
    report.fileRead = document.fileData != nullptr;
    report.documentNodes = document.nodes ? document.nodes->size() : 0;
    report.levelNames = int(FindLevelNodes(document).size());

    // All four levels are tried however many level names were found. Parts and hardpoints are
    // summed over them, so a document that holds 2 parts after each level reports 8.
    for (int level = 0; level <= 3; ++level) {
        try {
            LoadChosenLevel(document, level);
        } catch (const CException&) {
            ++report.exceptions;
        }
        report.partsLoaded += document.parts.GetSize();
        report.hardpointsLoaded += document.hardpoints.GetSize();
        // A new store for each level keeps the meshes of earlier levels from being counted again.
        ModelStore store;
        try {
            ImportIntoModel(document, store.handle());
        } catch (const CException&) {
            ++report.exceptions;
        }
        report.meshesImported += int(store.meshes.size());
    }
    return report;
}

} // namespace flfuzz
