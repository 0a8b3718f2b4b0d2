// Hardpoints below each part's folder: "Hardpoints\<kind>\<name>" with the leaves "Orientation" (nine
// floats, rows), "Position" (three floats) and, for kinds named "Rev...", "Max" and "Min" (radians) and
// "Axis" (three floats).
#include "fw/text_field.h"
#include "model/decoders.h"
#include "utf/find_many.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// 180 divided by the single-precision value of 3.142857.
constexpr double kDegreesPerRadian = 57.272728514080235;

int32_t ToDegrees(float radians) {
    double degrees = double(radians) * kDegreesPerRadian;
    if (!(degrees == degrees)) return 0;
    if (degrees >= 2147483647.0) return INT32_MAX;
    if (degrees <= -2147483648.0) return INT32_MIN;
    return int32_t(degrees); // toward zero
}

// The node found, when it is a leaf with data.
const UTFNode* LeafAt(const UTFNodeTable* nodes, int32_t found) {
    if (!IsNode(nodes, found)) return nullptr;
    const UTFNode& node = (*nodes)[size_t(found)];
    return node.isLeaf && node.data ? &node : nullptr;
}

float FirstFloat(const UTFNode* leaf) {
    return leaf ? LeafData(*leaf).F32(0) : 0.0f;
}

// Calls visit(child) for each child of a folder in sibling order, up to the first node that this decoding
// has seen already (marking each it visits): a chain shared with a folder walked before, or looping back,
// was walked then. So each node is visited once for all parts, whatever the links.
template <class Visit>
void ForEachUnseenChild(const UTFNodeTable* nodes, int32_t folder, std::vector<bool>& seen, Visit visit) {
    if (!IsFolderWithChildren(nodes, folder)) return;
    for (int32_t c = (*nodes)[size_t(folder)].child; IsNode(nodes, c) && c != 0 && !seen[size_t(c)];
         c = (*nodes)[size_t(c)].next) {
        seen[size_t(c)] = true;
        visit(c);
    }
}

} // namespace

void DecodeHardpoints(CMPDocument& document, const std::vector<int32_t>* partFolders) {
    const UTFNodeTable* nodes = document.nodes.get();
    if (!nodes) return;
    const int partCount = document.parts.GetSize();
    const char first = partCount > 1 ? '!' : '*';
    // Each part's folder, searched from the first node below the root: all in one walk.
    std::vector<int32_t> folders;
    if (partFolders && partFolders->size() == size_t(partCount)) {
        folders = *partFolders;
    } else {
        std::vector<std::string> fileNames;
        for (int i = 0; i < partCount; ++i)
            fileNames.push_back(document.parts[i].szFileName);
        folders = FindEachNamed(nodes, fileNames, 1);
    }
    // A hardpoint is recorded for the first part that reaches it: parts whose folder is not found all
    // search the whole file and reach the same Hardpoints folder, as do parts that share a folder.
    std::vector<bool> seen(nodes->size(), false);
    std::map<int32_t, int32_t> hardpointsFrom; // search start -> "Hardpoints" found from it
    int passedOver = 0, firstPassedOver = -1;
    std::vector<HPNode> found; // a part's hardpoints, the buffer kept from part to part
    std::vector<int32_t> foundNodes;
    document.hardpointNodes.resize(size_t(document.hardpoints.GetSize()), -1);
    for (int i = 0; i < partCount; ++i) {
        int32_t start = 0;
        const int32_t folder = folders[size_t(i)];
        if (IsNode(nodes, folder) && !(*nodes)[size_t(folder)].isLeaf) start = (*nodes)[size_t(folder)].child;
        auto cached = hardpointsFrom.find(start);
        if (cached == hardpointsFrom.end())
            cached = hardpointsFrom.emplace(start, FindNodeFrom(nodes, "Hardpoints", start)).first;
        const int32_t hardpoints = cached->second;
        if (IsFolderWithChildren(nodes, hardpoints) && seen[size_t((*nodes)[size_t(hardpoints)].child)]) {
            if (passedOver++ == 0) firstPassedOver = i;
            continue;
        }
        found.clear();
        foundNodes.clear();
        ForEachUnseenChild(nodes, hardpoints, seen, [&](int32_t kind) {
            const bool revolute = fw::StartsWithAnyCase((*nodes)[size_t(kind)].name, "Rev", 3);
            ForEachUnseenChild(nodes, kind, seen, [&](int32_t h) {
                HPNode record;
                std::memset(&record, 0, sizeof record);
                // The kind's prefix, then the name (as "%c%c%s" would write them).
                record.szName[0] = first;
                record.szName[1] = revolute ? '*' : ' ';
                fw::CopyToField(record.szName + 2, sizeof record.szName - 2, (*nodes)[size_t(h)].name);
                record.nPart = i;
                SetIdentity(record.fMatrix);
                if (revolute) record.fAxis[1] = 1;
                // A hardpoint without children, or without one of the leaves, keeps the identity for it.
                if (IsFolderWithChildren(nodes, h)) {
                    static const FewComponents kLeaves{"Orientation", "Position", "Max", "Min", "Axis"};
                    int32_t leaves[5];
                    FindEachOf(nodes, kLeaves, revolute ? 5 : 2, (*nodes)[size_t(h)].child, leaves);
                    if (const UTFNode* orientation = LeafAt(nodes, leaves[0])) {
                        float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                        LeafData(*orientation).Floats(0, rotation, 9);
                        for (int row = 0; row < 3; ++row)
                            for (int col = 0; col < 3; ++col)
                                record.fMatrix[row * 4 + col] = rotation[row * 3 + col];
                    }
                    if (const UTFNode* position = LeafAt(nodes, leaves[1])) {
                        float xyz[3] = {0, 0, 0};
                        LeafData(*position).Floats(0, xyz, 3);
                        for (int row = 0; row < 3; ++row)
                            record.fMatrix[row * 4 + 3] = xyz[row];
                    }
                    if (revolute) {
                        record.fMaxRadians = FirstFloat(LeafAt(nodes, leaves[2]));
                        record.fMinRadians = FirstFloat(LeafAt(nodes, leaves[3]));
                        record.nMax = ToDegrees(record.fMaxRadians);
                        record.nMin = ToDegrees(record.fMinRadians);
                        if (const UTFNode* axis = LeafAt(nodes, leaves[4]))
                            LeafData(*axis).Floats(0, record.fAxis, 3);
                    }
                }
                record.bRevolute = revolute;
                found.push_back(record);
                foundNodes.push_back(h);
            });
        });
        // One resize per part: added one by one, thousands of hardpoints would each grow the array by its
        // step of 50 and copy it whole.
        if (found.empty()) continue;
        const int at = document.hardpoints.GetSize();
        if (found.size() > size_t(INT_MAX - at)) throw CMemoryException();
        document.hardpoints.SetSize(at + int(found.size()));
        for (size_t k = 0; k < found.size(); ++k)
            document.hardpoints[at + int(k)] = found[k];
        document.hardpointNodes.insert(document.hardpointNodes.end(), foundNodes.begin(), foundNodes.end());
    }
    if (passedOver > 0)
        document.Warn(WarningKind::UsedOnce, document.modelPath,
                      "the hardpoints that " + std::to_string(passedOver) + " parts reach (part " +
                          std::to_string(firstPassedOver) +
                          " the first) are recorded once, for an earlier part");
}
