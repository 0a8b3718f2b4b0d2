// make_sample: writes a small compound model and its material library from a text description.
#include "model/model_builder.h"
#include "utf/node_path.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace {

// One "material" line of the description. The kind "dds" selects a DDS image and any other word a
// Targa one; the fourth colour value is also the opacity.
struct Material {
    std::string name, kind, texture, emissive;
    float color[4];
};

// Returns false in every case, so a caller can report and fail in one expression, as in "ok ||
// Fail(...)".
bool Fail(const std::string& message) {
    std::fprintf(stderr, "make_sample: %s\n", message.c_str());
    return false;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out) || Fail("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_sample DESCRIPTION OUTPUT_FOLDER\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    // The comma discards Fail's false, and main returns 1.
    if (!in) return Fail(std::string("cannot read ") + argv[1]), 1;
    const std::string folder = argv[2];

    modelbuild::ShipDescription ship;
    std::vector<Material> materials;
    // Holds indices rather than pointers, because ship.parts may move its elements as it grows.
    std::map<std::string, size_t> partByFile;
    // Hardpoints gather here while the lines are read and join their parts afterwards, so each
    // part gets one folder per kind however its lines are scattered.
    std::map<std::string, std::map<std::string, utfw::Node>> kinds; // part file -> kind -> folder
    std::string line;
    int lineNumber = 0;
    const std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    while (std::getline(in, line)) {
        ++lineNumber;
        std::istringstream words(line);
        std::string word;
        // Blank lines and comments are skipped after counting, so the number in an error message
        // matches the line in the file.
        if (!(words >> word) || word[0] == '#') continue;
        bool ok = true;
        if (word == "name") {
            ok = bool(words >> ship.name);
        } else if (word == "levels") {
            // Accepts 1 to 9 levels.
            ok = bool(words >> ship.levels) && ship.levels > 0 && ship.levels < 10;
        } else if (word == "material") {
            Material m{};
            ok = bool(words >> m.name >> m.kind >> m.texture >> m.color[0] >> m.color[1] >> m.color[2] >>
                      m.color[3]);
            // Read after ok is settled: the emissive texture is optional, and a line without one
            // leaves the name empty.
            words >> m.emissive;
            materials.push_back(m);
        } else if (word == "part") {
            modelbuild::ShipPart p;
            std::string material;
            ok = bool(words >> p.objectName >> p.fileName >> material >> p.offsetX);
            // The part keeps only the hash of the material's name, so its line may stand before or
            // after the material's.
            p.materialId = NameHash(material.c_str());
            partByFile[p.fileName] = ship.parts.size();
            ship.parts.push_back(p);
        } else if (word == "hardpoint") {
            std::string file, kind, name;
            std::array<float, 3> at{};
            // The part must already be known, so a hardpoint line has to follow the line of its
            // part.
            ok = bool(words >> file >> kind >> name >> at[0] >> at[1] >> at[2]) && partByFile.count(file);
            float maxDegrees = 0, minDegrees = 0;
            const bool revolute = kind == "revolute";
            // Only revolute hardpoints carry the two angles, the maximum first. They are given in
            // degrees and passed on in radians: 90 becomes about 1.5708.
            if (revolute) ok = ok && bool(words >> maxDegrees >> minDegrees);
            const float toRadians = 3.14159265f / 180.0f;
            std::string folderName = revolute ? "Revolute" : "Fixed";
            auto& folders = kinds[file];
            // The first hardpoint of a kind creates the folder and later ones join it. A refused
            // line may leave an entry too, but main returns before the entries are used.
            if (!folders.count(folderName)) folders[folderName] = utfw::Folder(folderName);
            folders[folderName].Add(modelbuild::Hardpoint(name, identity, at, revolute,
                                                          maxDegrees * toRadians, minDegrees * toRadians));
        } else if (word == "constraint") {
            modelbuild::ShipConstraint c;
            ok = bool(words >> c.kind >> c.parent >> c.child >> c.origin[0] >> c.origin[1] >> c.origin[2]);
            ship.constraints.push_back(c);
        } else {
            ok = false;
        }
        if (!ok)
            return Fail(std::string(argv[1]) + ":" + std::to_string(lineNumber) + ": cannot read: " + line),
                   1;
    }
    // Each file here has an entry in partByFile, since lines naming an unknown part ended the run.
    // The map's order puts "Fixed" before "Revolute".
    for (auto& [file, folders] : kinds)
        for (auto& [kind, node] : folders)
            ship.parts[partByFile[file]].hardpoints.push_back(node);

    std::vector<modelbuild::MaterialEntry> specs;
    std::vector<utfw::Node> textures;
    for (const Material& m : materials) {
        modelbuild::MaterialEntry s;
        s.name = m.name;
        s.diffuseTexture = m.texture;
        s.emissiveTexture = m.emissive;
        s.diffuse = {m.color[0], m.color[1], m.color[2], m.color[3]};
        s.opacity = m.color[3];
        specs.push_back(s);
        // The leaf name goes with the image format: "MIPS" for DDS, "MIP0" for Targa. An emissive
        // texture is a DDS image whatever the material's kind.
        if (m.kind == "dds")
            textures.push_back(modelbuild::Texture(m.texture, "MIPS", modelbuild::DdsImage(16, 16)));
        else
            textures.push_back(modelbuild::Texture(m.texture, "MIP0", modelbuild::TargaImage(16, 16)));
        if (!m.emissive.empty())
            textures.push_back(modelbuild::Texture(m.emissive, "MIPS", modelbuild::DdsImage(8, 8, true)));
    }
    utfw::Node library =
        utfw::Folder("\\", {modelbuild::MaterialLibrary(specs), modelbuild::TextureLibrary(textures)});

    const std::string model = folder + "/" + ship.name + ".cmp";
    const std::string mat = folder + "/" + ship.name + ".mat";
    utfw::Node tree;
    std::string error;
    // The tree is built before either file is opened, so a description that cannot become a model
    // leaves no output behind.
    if (!modelbuild::ShipModel(ship, tree, error)) return Fail(error), 1;
    // The library is written only after the model succeeded; WriteFile has already told the reason
    // for a failure.
    if (!WriteFile(model, utfw::Write(tree)) || !WriteFile(mat, utfw::Write(library))) return 1;
    std::printf("%s\n%s\n", model.c_str(), mat.c_str());
    return 0;
}
