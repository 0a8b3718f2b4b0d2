// Writes small container files that hold every kind of content the loader reads, as extra fuzzer seeds:
// the real files are large, so most mutations of them land in mesh data.
//   flfuzz_seeds <folder> [<texture folder> [<glb folder>]]
// the second: texture images (DDS, Targa) for flfuzz_texture; the third: the small models converted to
// .glb (every level, with hulls) for flfuzz_gltf_write.
#ifdef FL_SEEDS_GLB
#include "convert/model_converter.h"
#endif
#include "tests/support/hostile_files.h"
#include "tests/support/model_fixtures.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace fixtures;
using utfw::Folder;
using utfw::Node;

namespace {

const std::array<float, 9> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// A folder that does not exist fails the open, and a failed stream ignores the write, so the one
// test at the end covers both. No folder is created here: the caller's folders must already be
// there. An existing seed of the same name is replaced.
bool SaveBytes(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

bool Save(const std::string& folder, const std::string& name, const Node& root) {
    return SaveBytes(folder, name, utfw::Write(root));
}

// The material names "hull" and "wing" are the ones whose hashes the parts of both fixtures carry,
// and the three texture names are the ones the materials refer to. Rename one side only and the
// seeds no longer lead from a part through its material to an image. The images differ on purpose:
// one DDS under MIPS, and Targa images of 32 and 24 bits under MIP0.
std::vector<Node> Libraries() {
    return {MaterialLibrary(
                {{"hull", "hull.dds", "glow.tga", {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f, 1}, {}, {}, 0.5f},
                 {"wing", "wing.tga", "", {0.1f, 0.2f, 0.3f, 1}, {}, {1, 1, 1, 1}, {0, 0, 0, 1}, -1}}),
            TextureLibrary({Texture("hull.dds", "MIPS", DdsImage(4, 4)),
                            Texture("glow.tga", "MIP0", TargaImage(2, 2, 32, 0)),
                            Texture("wing.tga", "MIP0", TargaImage(3, 2, 24, 2))})};
}

ShipFixture Ship() {
    ShipFixture s;
    s.levels = 2;
    const std::vector<Node> fixed = {Folder("Fixed", {Hardpoint("HpMount", kIdentity, {0, 1, 2})})};
    const std::vector<Node> revolute = {
        Folder("Revolute", {Hardpoint("HpTurret01", kIdentity, {1, 0, 0}, true, 1.5f, -1.5f)})};
    // The file names and the part names are separate keys: the constraints below join parts by the
    // first string of each entry, so a part renamed here has to be renamed there too.
    s.parts = {{"Root", "ship_main_lod1.3db", NameHashOf("hull"), 0, fixed},
               {"Wing", "ship_wing_lod1.3db", NameHashOf("wing"), 2, revolute},
               {"Tail", "ship_tail_lod1.3db", NameHashOf("hull"), 4, {}}};
    // One constraint of each of four kinds. Rev joins Wing to Tail while Loose joins Tail back to
    // Wing, so the links form a loop, and Wing and Tail each stand second in two entries. A reader
    // of this seed therefore meets more than a plain tree.
    s.constraints = {{"Fix", "Root", "Wing", {1, 0, 0}, kIdentity},
                     {"Rev", "Wing", "Tail", {0, 1, 0}, kIdentity},
                     {"Sphere", "Root", "Tail", {0, 0, 1}, kIdentity},
                     {"Loose", "Tail", "Wing", {0, 0, 0}, kIdentity}};
    s.extra = Libraries();
    return s;
}

} // namespace

// Exit status 2 means wrong arguments or a build without the converter, 1 that some seed failed, 0
// that all were made. The stages run in order, because the .glb stage reads models that the first
// stage saved.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: flfuzz_seeds <folder> [<texture folder> [<glb folder>]]\n");
        return 2;
    }
    std::string folder = argv[1];
    ShipFixture ship = Ship();
    ShipFixture single;
    single.single = true;
    single.levels = 3;
    single.parts = {{"Root",
                     "gun.3db",
                     NameHashOf("hull"),
                     0,
                     {Folder("Fixed", {Hardpoint("HpFire", kIdentity, {0, 0, 1})})}}};
    single.extra = Libraries();
    // A second tree of the same ship, so the extra leaf does not reach seed-ship.cmp. The leaf
    // goes in front of the existing children, which makes it the first entry below the root.
    Node exporter = ShipModel(ship);
    exporter.children.insert(exporter.children.begin(), utfw::TextLeaf("Exporter Version", "seed"));

    // The && chain stops at the first save that fails, so the seeds after it are not written.
    bool ok = Save(folder, "seed-ship.cmp", ShipModel(ship)) &&
              Save(folder, "seed-single.3db", ShipModel(single)) &&
              Save(folder, "seed-exporter.cmp", exporter) &&
              Save(folder, "seed-library.mat", Folder("\\", Libraries())) &&
              Save(folder, "seed-chain.cmp", ShipModel(ChainShip(300, 1)));
    // Files that ask for more than they hold: shared and overlapping blocks, repeated names, hardpoints and
    // images reached many times.
    using namespace hostile;
    const std::pair<const char*, std::vector<uint8_t>> crafted[] = {
        {"seed-shared-block.3db", SharedBlockModel(20, 0x000, 65535, BlockSharing::SameLeaf)},
        {"seed-shared-data.3db", SharedBlockModel(20, 0x112, 30, BlockSharing::SameData, 3)},
        {"seed-overlapping.3db", SharedBlockModel(20, 0x002, 200, BlockSharing::Overlapping)},
        {"seed-same-named.cmp", SameNamedMeshNodesModel(8, 8, "Part")},
        {"seed-roots.cmp", SameNamedMeshNodesModel(1, 20, "Root")},
        {"seed-hp-same-file.cmp", SharedHardpointsModel(10, 10, HardpointSharing::SameFileNode)},
        {"seed-hp-linked.cmp", SharedHardpointsModel(10, 10, HardpointSharing::LinkedKinds)},
        {"seed-hp-not-found.cmp", SharedHardpointsModel(10, 10, HardpointSharing::NotFound)},
        {"seed-shared-image.3db", SharedTextureModel(10, 1024, true)},
        {"seed-one-sub-model.cmp", OneSubModelPartsModel(60, 4, 50)},
        {"seed-empty-parts.sur", EmptyPartsSurface(2000)},
        {"seed-many-hulls.sur", ManyHullsSurface(300, 4)},
    };
    // Once ok is false nothing more is saved, but the loop still runs to its end. The byte vectors
    // themselves were all built with the array, before the first save.
    for (const auto& seed : crafted)
        ok = ok && SaveBytes(folder, seed.first, seed.second);
    if (argc >= 3) {
        const std::string textures = argv[2];
        // Colour-mapped as the game stores them: 8-bit indices into four 24-bit entries, 3 x 2, bottom up.
        const std::vector<uint8_t> mapped = {0, 1, 1,   0, 0,   4, 0,   24, 0, 0,  0,  0,   3, 0, 2, 0, 8, 0,
                                             0, 0, 255, 0, 255, 0, 255, 0,  0, 40, 80, 120, 0, 1, 2, 3, 4, 1};
        // The 5 x 3 image has sides that are no multiple of 4, so a format of 4 x 4 blocks has to
        // round up, here to 2 x 1 blocks with unused pixels at the edges.
        const std::pair<const char*, std::vector<uint8_t>> images[] = {
            {"seed-colour-mapped.tga", mapped},          {"seed-dxt1.dds", DdsImage(8, 8, true)},
            {"seed-odd-dxt1.dds", DdsImage(5, 3, true)}, {"seed-bgra.dds", DdsImage(4, 3)},
            {"seed-32.tga", TargaImage(3, 2, 32, 0)},    {"seed-24-top-down.tga", TargaImage(3, 2, 24, 2)},
            {"seed-16.tga", TargaImage(2, 2, 16, 0)},
        };
        for (const auto& seed : images)
            ok = ok && SaveBytes(textures, seed.first, seed.second);
        // From here on the string serves only the error message at the end, for example "a or b",
        // and is no longer a path. Code that needs the first folder after this must take argv[1].
        folder += " or " + textures;
    }
    // The .glb folder is the third argument, so this stage runs only after the texture stage,
    // never in its place.
    if (argc == 4) {
#ifdef FL_SEEDS_GLB
        const std::string glb = argv[3];
        conv::ConvertOptions options;
        options.allLevels = true;
        options.load.hulls = true;
        // One run is shared by the four conversions, so they all use the same options.
        conv::ConversionRun run(options);
        // These names must match files saved above. The loop does not look at ok first, so it also
        // runs after a failed save.
        for (const char* model : {"seed-ship.cmp", "seed-single.3db", "seed-exporter.cmp", "seed-chain.cmp"}) {
            // Takes the characters up to the first dot, so "seed-ship.cmp" gives "seed-ship". A
            // name without a dot would make strchr return null, which cannot end the range, so
            // each name listed needs one.
            const std::string stem(model, std::strchr(model, '.'));
            const conv::ModelResult r =
                conv::ConvertModel(std::string(argv[1]) + "/" + model, glb + "/" + stem + ".glb", run);
            // A failed model does not end the loop: the others are still converted, and each
            // failure prints its own message before the general one at the end.
            if (r.status != conv::ModelStatus::Converted) {
                std::fprintf(stderr, "flfuzz_seeds: %s\n", r.message.c_str());
                ok = false;
            }
        }
        folder += " or " + glb;
#else
        // Reached only after the model and texture seeds have been handled, so those files can
        // exist although the exit status is 2.
        std::fprintf(stderr, "flfuzz_seeds: this build has no converter for .glb seeds\n");
        return 2;
#endif
    }
    if (!ok) std::fprintf(stderr, "flfuzz_seeds: cannot write into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
