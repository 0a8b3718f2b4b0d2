// Material library: a folder "Material library" whose children are materials, named by the material's
// name (its name hash is the material id), each holding the entries Type (the game's shader, text), Dt_name
// and Et_name (texture names), Ac, Dc, Sc, Ec (four floats: red, green, blue, alpha) and Oc (opacity, one
// float).
#include "materials/materials.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

void SetColor(float target[4], const float defaults[4]) {
    std::memcpy(target, defaults, 4 * sizeof(float));
}

// Reads up to four floats over the defaults already in place.
void ReadColor(const LeafData& data, float color[4]) {
    data.Floats(0, color, 4);
}

void FillMaterial(CMPDocument& document, int index, const UTFNodeTable* nodes, int32_t materialNode,
                  const TextureFolders* folders) {
    static const float kAmbient[4] = {0.2f, 0.2f, 0.2f, 0.2f};
    static const float kDiffuse[4] = {0.75f, 0.75f, 0.75f, 0.75f};
    static const float kZero[4] = {0, 0, 0, 0};
    {
        CMPMaterial& m = document.materials[index];
        ++document.materialsFound;
        m.strDiffuseTexture.clear();
        m.strEmissiveTexture.clear();
        m.strName = (*nodes)[size_t(materialNode)].name;
        m.strType.clear();
        SetColor(m.fAmbient, kAmbient);
        SetColor(m.fDiffuse, kDiffuse);
        SetColor(m.fSpecular, kZero);
        SetColor(m.fEmissive, kZero);
        m.fShininess = 1.0f;
        m.fOpacity = 1.0f;
        m.bTransfer = true;
        m.bDecoded = true;
    }
    ForEachChild(nodes, materialNode, [&](int32_t e) {
        const UTFNode& entry = (*nodes)[size_t(e)];
        if (!entry.isLeaf || !entry.data) return;
        LeafData data(entry);
        if (std::strcmp(entry.name, "Et_name") == 0) {
            std::string name = data.Text();
            document.materials[index].strEmissiveTexture = name;
            if (!name.empty()) {
                std::string path = ExtractTexture(document, name, nodes, folders);
                document.materials[index].strEmissiveTexture = path;
            }
            return;
        }
        CMPMaterial& m = document.materials[index];
        if (std::strcmp(entry.name, "Dt_name") == 0) {
            m.strDiffuseTexture = data.Text();
        } else if (fw::EqualsAnyCase(entry.name, "Type")) {
            m.strType = data.Text();
        } else if (std::strcmp(entry.name, "Oc") == 0) {
            if (data.Has(0, 4)) m.fOpacity = data.F32(0);
        } else if (std::strcmp(entry.name, "Dc") == 0) {
            float color[4];
            std::memcpy(color, m.fDiffuse, sizeof color);
            size_t read = data.Floats(0, color, 4);
            float sum = 0;
            for (size_t k = 0; k < read; ++k)
                sum += color[k];
            if (sum > 0) std::memcpy(m.fDiffuse, color, sizeof color);
        } else if (std::strcmp(entry.name, "Ac") == 0) {
            ReadColor(data, m.fAmbient);
        } else if (std::strcmp(entry.name, "Sc") == 0) {
            ReadColor(data, m.fSpecular);
        } else if (std::strcmp(entry.name, "Ec") == 0) {
            ReadColor(data, m.fEmissive);
        }
    });
    if (!document.materials[index].strDiffuseTexture.empty()) {
        std::string path = ExtractTexture(document, document.materials[index].strDiffuseTexture, nodes, folders);
        document.materials[index].strDiffuseTexture = path;
    }
}

} // namespace

void DecodeMaterials(CMPDocument& document, const UTFNodeTable* nodes) {
    if (!nodes) return;
    int32_t library = FindNodeFrom(nodes, "aterial library", 1, kFindFirstComponentAnyCase);
    if (library < 0) return;
    // The records still to fill, by id in array order: each library entry looks its id up instead of
    // going through every record.
    std::unordered_map<uint32_t, std::vector<int>> waiting;
    fw::CountWork(fw::Work::RecordsVisited, uint64_t(document.materials.GetSize()));
    for (int i = 0; i < document.materials.GetSize(); ++i)
        if (!document.materials[i].bDecoded) waiting[document.materials[i].nMaterialId].push_back(i);
    std::vector<std::pair<int32_t, std::vector<int>>> fills;
    ForEachChild(nodes, library, [&](int32_t materialNode) {
        fw::CountWork(fw::Work::RecordsVisited);
        auto found = waiting.find(NameHash((*nodes)[size_t(materialNode)].name));
        if (found == waiting.end()) return;
        fills.emplace_back(materialNode, std::move(found->second));
        waiting.erase(found); // filled: later entries of the same name find nothing to do
    });
    // The textures these materials name are looked up in the texture library together.
    std::unique_ptr<TextureFolders> folders;
    if (document.options[kOptExtractTextures] && !fills.empty()) {
        std::vector<std::string> names;
        for (const auto& fill : fills)
            ForEachChild(nodes, fill.first, [&](int32_t e) {
                const UTFNode& entry = (*nodes)[size_t(e)];
                if (!entry.isLeaf || !entry.data) return;
                if (std::strcmp(entry.name, "Dt_name") != 0 && std::strcmp(entry.name, "Et_name") != 0) return;
                std::string name = LeafData(entry).Text();
                names.push_back(fw::LowerAscii(name));
                names.push_back(std::move(name));
            });
        if (!names.empty()) folders = std::make_unique<TextureFolders>(document, nodes, names);
    }
    for (const auto& [materialNode, records] : fills)
        for (int i : records)
            FillMaterial(document, i, nodes, materialNode, folders.get());
    if (document.materialsFound >= document.materialsWanted) document.allMaterialsFound = true;
}
