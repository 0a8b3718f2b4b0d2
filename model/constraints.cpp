// Constraints below "Cmpnd\nCons": children named by kind, each an array of records
//   0 64 parent object name, 64 64 child object name, 128 12 origin, then a 3x3 rotation (rows):
//   Fix and Loose 176 bytes with the rotation at 140; Rev and Pris 208 bytes, Sphere 212 bytes, rotation
//   at 152. A child of another name keeps the size in force. Rev and Pris: offset at 140, axis at 188, min
//   and max at 200 and 204; Sphere: offset at 140, six limits (min and max about x, y, z) at 188.
#include "model/decoders.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

struct RecordKind {
    const char* name;
    size_t size;
    size_t rotationAt;
    JointKind joint;
};

constexpr RecordKind kKinds[] = {
    {"Fix", 176, 140, kJointFix},       {"Rev", 208, 152, kJointRev},     {"Pris", 208, 152, kJointPris},
    {"Sphere", 212, 152, kJointSphere}, {"Loose", 176, 140, kJointLoose},
};

} // namespace

int FindPart(const CMPDocument& document, const char* name) {
    const uint32_t hash = NameHash(name);
    for (int i = 0; i < document.parts.GetSize(); ++i)
        if (document.parts[i].nNameHash == hash) return i;
    return -1;
}

void DecodeConstraints(CMPDocument& document, const UTFNodeTable* nodes) {
    if (!nodes) return;
    std::string rootFileName;
    int32_t rootFile = FindNodeFrom(nodes, "Cmpnd\nRoot\nFile name", 1);
    if (IsNode(nodes, rootFile) && (*nodes)[size_t(rootFile)].isLeaf)
        rootFileName = LeafData((*nodes)[size_t(rootFile)]).Text();

    int32_t cons = FindNodeFrom(nodes, "Cmpnd\nCons", 1);
    size_t recordSize = 176, rotationAt = 140;
    JointKind joint = kJointFix;
    // FindPart's answer for every name hash, made once: the first part of the hash.
    std::unordered_map<uint32_t, int> partOf;
    for (int i = document.parts.GetSize(); i-- > 0;)
        partOf[document.parts[i].nNameHash] = i;
    auto findPart = [&](const std::string& name) {
        auto found = partOf.find(NameHash(name.c_str()));
        return found == partOf.end() ? -1 : found->second;
    };
    ForEachChild(nodes, cons, [&](int32_t c) {
        const UTFNode& kind = (*nodes)[size_t(c)];
        for (const RecordKind& k : kKinds) {
            if (std::strcmp(kind.name, k.name) == 0) {
                recordSize = k.size;
                rotationAt = k.rotationAt;
                joint = k.joint;
            }
        }
        if (!kind.isLeaf || !kind.data) return;
        LeafData data(kind);
        const size_t count = data.size() / recordSize;
        for (size_t r = 0; r < count; ++r) {
            const size_t at = r * recordSize;
            const std::string parentName = data.Text(at, 64);
            const std::string childName = data.Text(at + 64, 64);
            const int child = findPart(childName);
            if (child < 0) continue;
            float origin[3] = {0, 0, 0};
            data.Floats(at + 128, origin, 3);
            if (!rootFileName.empty() &&
                fw::StartsWithAnyCase(childName.c_str(), rootFileName.c_str(), rootFileName.size()))
                origin[0] = origin[1] = origin[2] = 0;
            VMeshRef& part = document.parts[child];
            std::memcpy(part.fOrigin, origin, sizeof origin);
            data.Floats(at + rotationAt, part.fRotation, 9);
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col)
                    part.fMatrix[row * 4 + col] = part.fRotation[row * 3 + col];
                part.fMatrix[row * 4 + 3] = origin[row];
            }
            part.fMatrix[12] = part.fMatrix[13] = part.fMatrix[14] = 0;
            part.fMatrix[15] = 1;
            part.nJointKind = joint;
            std::memset(part.fJointOffset, 0, sizeof part.fJointOffset);
            std::memset(part.fJointAxis, 0, sizeof part.fJointAxis);
            std::memset(part.fJointLimits, 0, sizeof part.fJointLimits);
            if (recordSize >= 188) data.Floats(at + 140, part.fJointOffset, 3);
            if (joint == kJointRev || joint == kJointPris) {
                data.Floats(at + 188, part.fJointAxis, 3);
                data.Floats(at + 200, part.fJointLimits, 2);
            } else if (joint == kJointSphere) {
                data.Floats(at + 188, part.fJointLimits, 6);
            }
            const int parent = findPart(parentName);
            if (parent >= 0) part.pParent = &document.parts[parent];
        }
    });
}

void MultiplyMatrix(const float x[16], const float y[16], float result[16]) {
    float product[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += x[i * 4 + k] * y[k * 4 + j];
            product[i * 4 + j] = sum;
        }
    std::memcpy(result, product, sizeof product);
}

void ComposePartMatrix(const CMPDocument& document, int part, float result[16]) {
    const VMeshRef& element = document.parts[part];
    float w[16];
    SetIdentity(w);
    // A cycle of parents ends after as many steps as there are parts.
    int steps = document.parts.GetSize();
    for (const VMeshRef* p = element.pParent; p && steps-- > 0; p = p->pParent) {
        MultiplyMatrix(p->fMatrix, w, w);
        if (!p->pParent || p->pParent->nNameHash == p->nNameHash) break;
    }
    MultiplyMatrix(w, element.fMatrix, result);
}
