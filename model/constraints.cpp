// Constraints below "Cmpnd\nCons": children named by kind, each an array of records
//   0 64 parent object name, 64 64 child object name, 128 12 origin, then a 3x3 rotation (rows):
//   Fix and Loose 176 bytes with the rotation at 140; Rev and Pris 208 bytes, Sphere 212 bytes, rotation
//   at 152. A child of another name keeps the size in force. Rev and Pris: offset at 140, axis at 188, min
//   and max at 200 and 204; Sphere: offset at 140, six limits (min and max about x, y, z) at 188.
#include "fw/work_counter.h"
#include "model/decoders.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <algorithm>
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
    fw::CountWork(fw::Work::MatricesMultiplied);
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

namespace {

// The walk of a part's parents, nearest first: its parent, then each next one, ending at a part without
// parent, after a parent whose own parent has its name hash (a part named as its own parent), or where it
// would come round a loop of parents again: after the loop's part of the lowest position.
int ParentPosition(const CMPDocument& document, int part) {
    const VMeshRef* first = &document.parts[0];
    const VMeshRef* p = document.parts[part].pParent;
    return p && p >= first && p < first + document.parts.GetSize() ? int(p - first) : -1;
}

// The part the walk goes on to after `part` before loops are cut, or -1.
int NextOnWalk(const CMPDocument& document, int part) {
    const int next = ParentPosition(document, part);
    return next >= 0 && document.parts[next].nNameHash != document.parts[part].nNameHash ? next : -1;
}

// The first parts of a walk are multiplied as the walk goes (each parent times what came before); parents
// beyond it as one product, so that each part's product is made once.
constexpr int kWalkedSteps = 32;

} // namespace

void ComposePartMatrix(const CMPDocument& document, int part, float result[16]) {
    const VMeshRef& element = document.parts[part];
    // The walk, cut where it comes round a loop: the parts until one repeats, then up to the loop's part
    // of the lowest position.
    std::vector<int> walk;
    std::unordered_map<int, size_t> seen;
    for (int a = ParentPosition(document, part); a >= 0; a = NextOnWalk(document, a)) {
        const auto known = seen.emplace(a, walk.size());
        if (!known.second) {
            const size_t loop = known.first->second;
            const size_t lowest = size_t(std::min_element(walk.begin() + long(loop), walk.end()) - walk.begin());
            walk.resize(lowest + 1);
            break;
        }
        walk.push_back(a);
    }
    float w[16];
    SetIdentity(w);
    for (size_t k = 0; k < walk.size() && k < size_t(kWalkedSteps); ++k)
        MultiplyMatrix(document.parts[walk[k]].fMatrix, w, w);
    if (walk.size() > size_t(kWalkedSteps)) {
        float rest[16];
        std::memcpy(rest, document.parts[walk.back()].fMatrix, sizeof rest);
        for (size_t k = walk.size() - 1; k-- > size_t(kWalkedSteps);)
            MultiplyMatrix(rest, document.parts[walk[k]].fMatrix, rest);
        MultiplyMatrix(rest, w, w);
    }
    MultiplyMatrix(w, element.fMatrix, result);
}

std::vector<std::array<float, 16>> ComposePartMatrices(const CMPDocument& document) {
    const int count = document.parts.GetSize();
    const size_t n = size_t(count);
    // The walk's next part with loops cut: each loop of NextOnWalk ends at its part of the lowest position.
    std::vector<int> next(n);
    for (int i = 0; i < count; ++i)
        next[size_t(i)] = NextOnWalk(document, i);
    std::vector<uint8_t> state(n, 0); // 0 not reached, 1 on the path being followed, 2 done
    std::vector<int> path;
    for (int i = 0; i < count; ++i) {
        path.clear();
        int a = i;
        while (a >= 0 && state[size_t(a)] == 0) {
            state[size_t(a)] = 1;
            path.push_back(a);
            a = next[size_t(a)];
        }
        if (a >= 0 && state[size_t(a)] == 1) { // a loop from a to the path's end
            const auto from = std::find(path.begin(), path.end(), a);
            next[size_t(*std::min_element(from, path.end()))] = -1;
        }
        for (int p : path)
            state[size_t(p)] = 2;
    }
    // rest[a]: the product of the walk from a on (its farthest part first), made from the next part's.
    std::vector<std::array<float, 16>> rest(n);
    std::fill(state.begin(), state.end(), uint8_t(0));
    for (int i = 0; i < count; ++i) {
        path.clear();
        for (int a = i; a >= 0 && !state[size_t(a)]; a = next[size_t(a)])
            path.push_back(a);
        for (size_t k = path.size(); k-- > 0;) {
            const int a = path[k];
            const int b = next[size_t(a)];
            if (b < 0)
                std::memcpy(rest[size_t(a)].data(), document.parts[a].fMatrix, sizeof(float) * 16);
            else
                MultiplyMatrix(rest[size_t(b)].data(), document.parts[a].fMatrix, rest[size_t(a)].data());
            state[size_t(a)] = 1;
        }
    }
    std::vector<std::array<float, 16>> out(n);
    for (int i = 0; i < count; ++i) {
        float w[16];
        SetIdentity(w);
        int a = ParentPosition(document, i);
        for (int k = 0; a >= 0 && k < kWalkedSteps; ++k, a = next[size_t(a)])
            MultiplyMatrix(document.parts[a].fMatrix, w, w);
        if (a >= 0) MultiplyMatrix(rest[size_t(a)].data(), w, w);
        MultiplyMatrix(w, document.parts[i].fMatrix, out[size_t(i)].data());
    }
    return out;
}
