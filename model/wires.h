// The wireframes of a model's parts ("VMeshWire\VWireData" in a part's folder), which the game draws on
// its displays. Not read by the plug-in's import.
#pragma once

#include "model/document.h"

#include <cstdint>
#include <string>
#include <vector>

struct PartWire {
    int part = -1;                 // position in the document's parts
    uint32_t blockId = 0;          // mesh library id of the block whose vertices the segments join
    std::vector<float> positions;  // x, y, z of each vertex the segments use, in the part's frame
    std::vector<uint32_t> indices; // two per segment, into positions
};

// The wire of each part of the document that has one, in the order of the parts. A leaf that cannot be
// read (no 16-byte header, a header size other than 16, a block that is not in the mesh library or stores
// no positions) is left out; segments past the end of a cut leaf, and segments with a vertex outside the
// block, are left out. Each is said in `warnings`.
std::vector<PartWire> DecodeWires(const CMPDocument& document, std::vector<std::string>& warnings);
