// Material library: a folder "Material library" whose children are materials, named by the material's
// name (its name hash is the material id), each holding the entries Type (the game's shader, text), Dt_name
// and Et_name (texture names), Ac, Dc, Sc, Ec (four floats: red, green, blue, alpha) and Oc (opacity, one
// float).
#include "fw/file_system.h"
#include "fw/paths.h"
#include "fw/work_counter.h"
#include "materials/materials.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// The array parameters are really pointers, so the size is spelled out; sizeof target would be the
// size of a pointer.
void SetColor(float target[4], const float defaults[4]) {
    std::memcpy(target, defaults, 4 * sizeof(float));
}

// Reads up to four floats over the defaults already in place.
void ReadColor(const LeafData& data, float color[4]) {
    data.Floats(0, color, 4);
}

// The material's entries over the defaults; `id` is its name's hash.
MaterialRecord ReadMaterial(const UTFNodeTable* nodes, int32_t materialNode, uint32_t id) {
    // These values stay for every colour the library does not give. Opacity and type fall back to
    // what MaterialRecord starts with.
    static const float kAmbient[4] = {0.2f, 0.2f, 0.2f, 0.2f};
    static const float kDiffuse[4] = {0.75f, 0.75f, 0.75f, 0.75f};
    static const float kZero[4] = {0, 0, 0, 0};
    MaterialRecord m;
    m.name = (*nodes)[size_t(materialNode)].name;
    m.id = id;
    SetColor(m.ambient, kAmbient);
    SetColor(m.diffuse, kDiffuse);
    SetColor(m.specular, kZero);
    SetColor(m.emissive, kZero);
    ForEachChild(nodes, materialNode, [&](int32_t e) {
        const UTFNode& entry = (*nodes)[size_t(e)];
        // A folder, or a leaf without data, counts as a missing entry and leaves the default in
        // place.
        if (!entry.isLeaf || !entry.data) return;
        LeafData data(entry);
        // Repeated Et_name entries add up in order, while for a repeated Dt_name or Type the last
        // one wins. Only Type is matched without regard to case.
        if (std::strcmp(entry.name, "Et_name") == 0) {
            m.emissiveNames.push_back(data.Text());
        } else if (std::strcmp(entry.name, "Dt_name") == 0) {
            m.diffuseName = data.Text();
        } else if (fw::EqualsAnyCase(entry.name, "Type")) {
            m.type = data.Text();
        } else if (std::strcmp(entry.name, "Oc") == 0) {
            // Data shorter than one float leaves the opacity at its default.
            if (data.Has(0, 4)) m.opacity = data.F32(0);
        } else if (std::strcmp(entry.name, "Dc") == 0) {
            // Reads into a copy, so that a colour without any positive sum can be dropped as a
            // whole. Four zeros keep the default 0.75 grey, but 0, 0, 0, 1 sums to 1 and gives
            // black. If only three floats are present, alpha keeps its 0.75.
            float color[4];
            std::memcpy(color, m.diffuse, sizeof color);
            size_t read = data.Floats(0, color, 4);
            float sum = 0;
            for (size_t k = 0; k < read; ++k)
                sum += color[k];
            if (sum > 0) std::memcpy(m.diffuse, color, sizeof color);
        } else if (std::strcmp(entry.name, "Ac") == 0) {
            ReadColor(data, m.ambient);
        } else if (std::strcmp(entry.name, "Sc") == 0) {
            ReadColor(data, m.specular);
        } else if (std::strcmp(entry.name, "Ec") == 0) {
            ReadColor(data, m.emissive);
        }
    });
    return m;
}

// The record's fields into the document's material; the texture paths are the caller's.
void SetFields(CMPDocument& document, int index, const MaterialRecord& record) {
    CMPMaterial& m = document.materials[index];
    ++document.materialsFound;
    m.strDiffuseTexture.clear();
    m.strEmissiveTexture.clear();
    m.strDiffuseName.clear();
    m.strEmissiveName.clear();
    m.strName = record.name;
    m.strType = record.type;
    SetColor(m.fAmbient, record.ambient);
    SetColor(m.fDiffuse, record.diffuse);
    SetColor(m.fSpecular, record.specular);
    SetColor(m.fEmissive, record.emissive);
    m.fShininess = 1.0f;
    m.fOpacity = record.opacity;
    m.bTransfer = true;
    m.bDecoded = true;
}

// Each emissive texture named is extracted in entry order (the last one named is the material's), then the
// diffuse one.
// A texture that cannot be written leaves the material waiting, as if its record had not been found: a
// later load (another textures folder) fills it and writes its textures.
void FillMaterial(CMPDocument& document, int index, const MaterialRecord& record, const UTFNodeTable* nodes,
                  const TextureFolders* folders) {
    const CMPMaterial waiting = document.materials[index];
    SetFields(document, index, record);
    try {
        CMPMaterial& m = document.materials[index];
        for (const std::string& name : record.emissiveNames) {
            m.strEmissiveName.clear();
            m.strEmissiveTexture =
                name.empty() ? std::string() : ExtractTexture(document, name, nodes, folders, &m.strEmissiveName);
        }
        if (!record.diffuseName.empty())
            m.strDiffuseTexture = ExtractTexture(document, record.diffuseName, nodes, folders, &m.strDiffuseName);
    } catch (...) {
        document.materials[index] = waiting;
        --document.materialsFound;
        throw;
    }
}

// The records still to fill, by id in array order.
std::unordered_map<uint32_t, std::vector<int>> WaitingRecords(const CMPDocument& document) {
    std::unordered_map<uint32_t, std::vector<int>> waiting;
    fw::CountWork(fw::Work::RecordsVisited, uint64_t(document.materials.GetSize()));
    // Several records may share an id: if records 0 and 3 have the same one, its list is 0, 3 and
    // one library entry fills both.
    for (int i = 0; i < document.materials.GetSize(); ++i)
        if (!document.materials[i].bDecoded) waiting[document.materials[i].nMaterialId].push_back(i);
    return waiting;
}

// The texture names of the records, for TextureFolders.
std::vector<std::string> TextureNames(const std::vector<const MaterialRecord*>& records) {
    std::vector<std::string> names;
    for (const MaterialRecord* r : records) {
        names.insert(names.end(), r->emissiveNames.begin(), r->emissiveNames.end());
        names.push_back(r->diffuseName);
    }
    return names;
}

std::string PathIn(const std::string& folder, const std::string& fileName) {
    // An empty file name stays empty, so a material without a texture does not end up with the
    // folder as its path.
    return fileName.empty() ? std::string() : fw::JoinPath(folder, fileName);
}

} // namespace

int32_t FindMaterialLibrary(const UTFNodeTable* nodes) {
    // A null table gives -1; DecodeMaterials and MaterialRecords take any negative node as no
    // library and do nothing.
    return nodes ? FindNodeFrom(nodes, "aterial library", 1, kFindFirstComponentAnyCase) : -1;
}

void DecodeMaterials(CMPDocument& document, const UTFNodeTable* nodes) {
    DecodeMaterials(document, nodes, FindMaterialLibrary(nodes));
}

void DecodeMaterials(CMPDocument& document, const UTFNodeTable* nodes, int32_t library) {
    if (!nodes || library < 0) return;
    // Each library entry looks its id up instead of going through every record.
    std::unordered_map<uint32_t, std::vector<int>> waiting = WaitingRecords(document);
    // Pairs each record read with the document indices it fills. Filling waits until the walk is
    // over, because TextureFolders wants the texture names of all of them at once.
    std::vector<std::pair<MaterialRecord, std::vector<int>>> fills;
    ForEachChild(nodes, library, [&](int32_t materialNode) {
        fw::CountWork(fw::Work::RecordsVisited);
        const uint32_t id = NameHash((*nodes)[size_t(materialNode)].name);
        auto found = waiting.find(id);
        if (found == waiting.end()) return;
        // The index list is moved out of the map before the entry is erased; the other way round
        // `found` would be invalid.
        fills.emplace_back(ReadMaterial(nodes, materialNode, id), std::move(found->second));
        waiting.erase(found); // filled: later entries of the same name find nothing to do
    });
    // The textures these materials name are looked up in the texture library together.
    std::unique_ptr<TextureFolders> folders;
    if (document.options[kOptExtractTextures] && !fills.empty()) {
        // Holds pointers into `fills`, which must not grow from here on.
        std::vector<const MaterialRecord*> filled;
        for (const auto& fill : fills)
            filled.push_back(&fill.first);
        folders = std::make_unique<TextureFolders>(document, nodes, TextureNames(filled));
    }
    for (const auto& [record, indices] : fills)
        for (int i : indices)
            FillMaterial(document, i, record, nodes, folders.get());
    // materialsFound is not reset here, so materials found in several libraries add up until the
    // wanted number is reached.
    if (document.materialsFound >= document.materialsWanted) document.allMaterialsFound = true;
}

// Unlike DecodeMaterials this reads every material of the library, wanted or not, and leaves the
// document unchanged. The records can thus serve a later load that wants other materials.
std::vector<MaterialRecord> MaterialRecords(const CMPDocument& document, const UTFNodeTable* nodes,
                                            int32_t library) {
    std::vector<MaterialRecord> records;
    if (!nodes || library < 0) return records;
    std::unordered_set<uint32_t> seen;
    ForEachChild(nodes, library, [&](int32_t materialNode) {
        const uint32_t id = NameHash((*nodes)[size_t(materialNode)].name);
        // The first entry of an id wins, as in DecodeMaterials, so applying the records picks the
        // same material as decoding the library.
        if (seen.insert(id).second) records.push_back(ReadMaterial(nodes, materialNode, id));
    });
    // The pointers are taken only now that `records` has stopped growing; an earlier push_back
    // could have moved the elements.
    std::vector<const MaterialRecord*> all;
    for (const MaterialRecord& r : records)
        all.push_back(&r);
    const TextureFolders folders(document, nodes, TextureNames(all));
    for (MaterialRecord& r : records) {
        // Adds one file per name, empty for an empty name, so that both lists keep the same length
        // and order.
        for (const std::string& name : r.emissiveNames)
            r.emissiveFiles.push_back(name.empty() ? std::string() : TextureFileName(name, nodes, &folders));
        if (!r.diffuseName.empty()) r.diffuseFile = TextureFileName(r.diffuseName, nodes, &folders);
    }
    return records;
}

bool CanApplyMaterialRecords(const CMPDocument& document, const std::vector<MaterialRecord>& records) {
    if (!document.options[kOptExtractTextures] || document.onTextureImage) return false;
    if (!document.loadOptions.writeTextures) return true;
    const std::string folder = TexturesFolderOf(document);
    std::unordered_map<uint32_t, std::vector<int>> waiting = WaitingRecords(document);
    for (const MaterialRecord& r : records) {
        if (!waiting.count(r.id)) continue;
        for (const std::string& file : r.emissiveFiles)
            if (!file.empty() && !fw::FileExists(fw::JoinPath(folder, file))) return false;
        if (!r.diffuseFile.empty() && !fw::FileExists(fw::JoinPath(folder, r.diffuseFile))) return false;
    }
    return true;
}

void ApplyMaterialRecords(CMPDocument& document, const std::vector<MaterialRecord>& records) {
    std::unordered_map<uint32_t, std::vector<int>> waiting = WaitingRecords(document);
    const std::string folder = TexturesFolderOf(document);
    for (const MaterialRecord& r : records) {
        fw::CountWork(fw::Work::RecordsVisited);
        auto found = waiting.find(r.id);
        if (found == waiting.end()) continue;
        for (int i : found->second) {
            SetFields(document, i, r);
            // The records keep the names the materials give, not their folders' (which differ at most in
            // case, or by holding them).
            CMPMaterial& m = document.materials[i];
            if (!r.emissiveFiles.empty()) {
                m.strEmissiveTexture = PathIn(folder, r.emissiveFiles.back());
                if (!m.strEmissiveTexture.empty() && r.emissiveNames.size() == r.emissiveFiles.size())
                    m.strEmissiveName = r.emissiveNames.back();
            }
            m.strDiffuseTexture = PathIn(folder, r.diffuseFile);
            if (!m.strDiffuseTexture.empty()) m.strDiffuseName = r.diffuseName;
        }
        waiting.erase(found);
    }
    if (document.materialsFound >= document.materialsWanted) document.allMaterialsFound = true;
}
