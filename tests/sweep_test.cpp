// Every real game file, cut at 64 lengths and with single bytes changed, loaded through every stage of an
// import (the path of the fuzzer). Besides running clean under the sanitizers, each load must give a node
// table that stays inside the bytes it was built from and never holds more records than fit in them.
#include "fuzz/byte_load.h"
#include "model/collision_hulls.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t U32(const Bytes& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

bool IsModelFile(const std::string& path) {
    return testpaths::KindOfRealFile(path) == testpaths::RealFileKind::Model;
}

std::string Relative(const std::string& path) {
    const std::string root = testpaths::RealData();
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size() + 1) : path;
}

// 64 lengths shorter than the file: every length of interest in the header, the ends of the blocks the
// header names, a spread over the file and the last bytes.
std::vector<size_t> CutLengths(const Bytes& file) {
    const size_t size = file.size();
    std::set<size_t> cuts;
    auto add = [&](size_t n) {
        if (n < size && cuts.size() < 64) cuts.insert(n);
    };
    for (size_t n : {0, 1, 3, 4, 5, 8, 11, 12, 16, 24, 28, 36, 39, 40, 43, 44, 45, 48, 56, 63, 64})
        add(n);
    for (size_t back : {1, 2, 3, 4, 8, 16, 43, 44, 45, 64, 100, 1000})
        if (back < size) add(size - back);
    const size_t nodeBlock = U32(file, 8), nodeBlockSize = U32(file, 12);
    for (size_t n : {nodeBlock + 1, nodeBlock + 44, nodeBlock + 44 * 2 + 20, nodeBlock + nodeBlockSize - 1,
                     size_t(U32(file, 24)) + 1, size_t(U32(file, 36)) + 1})
        add(n);
    // The rest evenly over the file.
    for (size_t parts = 65 - cuts.size(); cuts.size() < 64 && parts < 4096; ++parts)
        for (size_t k = 1; k < parts && cuts.size() < 64; ++k)
            add(size_t(uint64_t(size) * k / parts));
    return std::vector<size_t>(cuts.begin(), cuts.end());
}

struct Change {
    size_t at;
    uint8_t mask; // the byte becomes byte XOR mask
};

// Single bytes of the header fields, of the fields of the first, middle and last node records, of the names
// and of the data.
std::vector<Change> Changes(const Bytes& file) {
    const size_t size = file.size();
    std::vector<size_t> positions = {0, 3, 8, 9, 11, 12, 13, 15, 24, 25, 27, 36, 37, 39};
    const size_t nodeBlock = U32(file, 8), count = U32(file, 12) / 44;
    for (size_t r : {size_t(0), size_t(1), size_t(2), count / 2, count ? count - 1 : 0})
        for (size_t field : {0, 4, 8, 16, 24})
            positions.push_back(nodeBlock + 44 * r + field);
    const size_t names = U32(file, 24), data = U32(file, 36);
    for (size_t k = 0; k < 5; ++k)
        positions.push_back(names + k * 7);
    const size_t dataBytes = data < size ? size - data : 0;
    for (size_t k = 0; k < 20; ++k)
        positions.push_back(data + dataBytes * k / 20);

    static const uint8_t kMasks[] = {0xFF, 0x01, 0x80};
    std::vector<Change> changes;
    std::set<size_t> seen;
    for (size_t p : positions)
        if (p < size && seen.insert(p).second) changes.push_back({p, kMasks[changes.size() % 3]});
    return changes;
}

void ExpectSoundTable(const flfuzz::LoadReport& r) {
    EXPECT_TRUE(r.tableInBounds) << "a name, data range or link of the node table lies outside the bytes";
    EXPECT_TRUE(r.findsInTable) << "FindNode returned an index outside the table";
    EXPECT_TRUE(r.runsAgreeWithWalks) << "a search along the walk order differs from the walk";
    EXPECT_EQ(r.fileRead, r.isUTF) << "the file and the same bytes in memory are judged differently";
    if (r.fileRead) {
        EXPECT_EQ(r.documentNodes, r.tableNodes);
    }
    if (!r.fileRead) {
        EXPECT_EQ(r.documentNodes, 0u);
        EXPECT_FALSE(r.previewed);
        EXPECT_EQ(r.partsLoaded, 0);
        EXPECT_EQ(r.meshesImported, 0);
    }
}

// At most as many records as the header's node block size and the bytes after its offset allow.
void ExpectNodesFit(const flfuzz::LoadReport& r, const Bytes& bytes) {
    if (bytes.size() < 12) {
        EXPECT_EQ(r.tableNodes, 0u);
        return;
    }
    const uint64_t nodeBlock = U32(bytes, 8);
    const uint64_t declared = U32(bytes, 12) / 44;
    EXPECT_LE(r.tableNodes, declared);
    if (r.tableNodes == 0) return;
    EXPECT_LE(nodeBlock + 44 * uint64_t(r.tableNodes), uint64_t(bytes.size()))
        << r.tableNodes << " records from offset " << nodeBlock << " do not fit in " << bytes.size()
        << " bytes";
}

class Sweep : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_REALDATA();
        files = testpaths::AllRealContainers();
        ASSERT_FALSE(files.empty());
        loader = std::make_unique<flfuzz::ByteLoader>(scratch.path());
    }
    flfuzz::LoadReport Load(const Bytes& bytes) { return loader->Load(bytes.data(), bytes.size()); }

    testpaths::ScratchFolder scratch;
    std::vector<std::string> files;
    std::unique_ptr<flfuzz::ByteLoader> loader;
};

TEST_F(Sweep, WholeFilesLoad) {
    int models = 0, previewedModels = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(Relative(path));
        const Bytes file = testpaths::ReadBytes(path);
        const flfuzz::LoadReport r = Load(file);
        ExpectSoundTable(r);
        ASSERT_TRUE(r.fileRead);
        // The game's files are whole: every record the header declares is in the table.
        EXPECT_GT(r.documentNodes, 1u);
        EXPECT_EQ(r.documentNodes, U32(file, 12) / 44);
        EXPECT_EQ(r.exceptions, 0);
        if (IsModelFile(path)) {
            ++models;
            // A model that passes the model test gives parts and host meshes (some damage and shield
            // models hold hardpoints only and fail it).
            if (r.previewed) {
                ++previewedModels;
                EXPECT_GT(r.partsLoaded, 0);
                EXPECT_GT(r.meshesImported, 0);
            }
        } else {
            // Libraries fail the model test and give nothing to import.
            EXPECT_FALSE(r.previewed);
            EXPECT_EQ(r.partsLoaded, 0);
            EXPECT_EQ(r.meshesImported, 0);
        }
        // Loading the same bytes again gives the same result.
        const flfuzz::LoadReport again = Load(file);
        EXPECT_EQ(again.documentNodes, r.documentNodes);
        EXPECT_EQ(again.previewed, r.previewed);
        EXPECT_EQ(again.partsLoaded, r.partsLoaded);
        EXPECT_EQ(again.meshesImported, r.meshesImported);
    }
    EXPECT_GT(previewedModels, models / 2) << "the sweep should mostly load real models";
}

TEST_F(Sweep, CutFilesNeverHoldMoreNodesThanFit) {
    for (const std::string& path : files) {
        const Bytes file = testpaths::ReadBytes(path);
        const std::vector<size_t> cuts = CutLengths(file);
        EXPECT_EQ(cuts.size(), 64u) << Relative(path);
        for (size_t length : cuts) {
            SCOPED_TRACE(Relative(path) + " cut at " + std::to_string(length));
            const Bytes cut(file.begin(), file.begin() + long(length));
            const flfuzz::LoadReport r = Load(cut);
            ExpectSoundTable(r);
            ExpectNodesFit(r, cut);
            if (length < 4) {
                EXPECT_FALSE(r.isUTF);
            }
        }
    }
}

// The collision surfaces, cut at every length of interest and with single bytes changed: the decoder keeps
// within the bytes and never holds more records than they can encode.
TEST(SweepSurfaces, CutAndChangedSurfacesDecodeWithinTheirBytes) {
    SKIP_WITHOUT_REALDATA();
    const std::vector<std::string> files = testpaths::AllRealFiles(testpaths::RealFileKind::Surface);
    ASSERT_FALSE(files.empty());
    auto decode = [](const Bytes& bytes) {
        SurfaceFile surfaces;
        const SurfaceReadResult r = DecodeCollisionHulls(bytes.data(), bytes.size(), surfaces);
        size_t records = 0;
        for (const SurfacePart& p : surfaces.parts) {
            records += p.vertices.size() + p.nodes.size() + p.hardpoints.size();
            for (const SurfaceHull& h : p.hulls)
                records += 1 + h.triangles.size();
        }
        // Each record stands for at least four bytes of the file.
        EXPECT_LE(records, bytes.size() / 4 + 1);
        return r.kind;
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(Relative(path));
        const Bytes file = testpaths::ReadBytes(path);
        EXPECT_EQ(decode(file), SurfaceReadKind::Ok);
        for (size_t length = 0; length < file.size(); length += 1 + length / 16)
            decode(Bytes(file.begin(), file.begin() + long(length)));
        for (size_t at = 0; at < file.size(); at += 1 + file.size() / 97)
            for (uint8_t mask : {0x01, 0x80, 0xFF}) {
                Bytes changed = file;
                changed[at] ^= mask;
                decode(changed);
            }
    }
}

TEST_F(Sweep, SingleByteChanges) {
    for (const std::string& path : files) {
        const Bytes file = testpaths::ReadBytes(path);
        const size_t wholeCount = Load(file).documentNodes;
        const std::vector<Change> changes = Changes(file);
        EXPECT_GE(changes.size(), 40u) << Relative(path);
        for (const Change& c : changes) {
            SCOPED_TRACE(Relative(path) + " byte " + std::to_string(c.at) + " ^ " + std::to_string(c.mask));
            Bytes changed = file;
            changed[c.at] ^= c.mask;
            const flfuzz::LoadReport r = Load(changed);
            ExpectSoundTable(r);
            ExpectNodesFit(r, changed);
            if (c.at < 4) {
                EXPECT_FALSE(r.isUTF) << "a changed signature is rejected";
            } else if (c.at < 8 || c.at >= 16) {
                // The count comes from the node block offset and size alone.
                EXPECT_EQ(r.documentNodes, wholeCount);
            }
        }
    }
}

} // namespace
