/*
 * Builds the game files of a scene in memory, writes them into a DATA folder, loads the model back
 * through the converter and compares the names of parts and hardpoints. A mismatch aborts the
 * process, which is how a fuzzer notices it. A scene the writer refuses passes as long as an error
 * text says why. Each check replaces the DATA folder of the one before, so two checks must not use
 * one folder at the same time.
 */
#include "fuzz/write_check.h"

#include "convert/game_writer.h"
#include "convert/model_converter.h"
#include "convert/model_writer.h"
#include "fw/file_system.h"
#include "fw/file_write.h"
#include "fw/paths.h"
#include "fw/utf8_text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace flfuzz {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "write check: %s\n", what.c_str());
    std::abort();
}

// Node 0 is the root and counts as a part whatever its flags say. Names relies on this to keep it
// out of the hardpoints as well.
bool IsPart(const conv::Scene& scene, size_t node) {
    const conv::SceneNode& n = scene.nodes[node];
    return node == 0 || (n.isPart && !n.isHardpoint && !n.isHull);
}

std::string Lower(std::string text) {
    // The cast matters: bytes above 127 can be negative as char, and tolower is undefined for
    // negative values other than EOF.
    for (char& c : text)
        c = char(std::tolower(uint8_t(c)));
    return text;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The names of the parts but the root, and of the hardpoints, sorted. `written`: as the files hold them
// (their bytes in the code page, a part's cut to the field) and the reader gives them back (UTF-8).
void Names(const conv::Scene& scene, std::vector<std::string>& parts, std::vector<std::string>& hardpoints,
           bool written) {
    for (size_t i = 0; i < scene.nodes.size(); ++i) {
        const conv::SceneNode& n = scene.nodes[i];
        const std::string bytes = written ? fw::AsFileBytes(n.name) : n.name;
        // The cut comes before the conversion back to UTF-8, so the 63 counts bytes of the code
        // page. A 70-byte name is expected back as its first 63 bytes.
        if (i > 0 && IsPart(scene, i)) parts.push_back(written ? fw::AsUtf8(bytes.substr(0, 63)) : bytes);
        if (n.isHardpoint && !IsPart(scene, i)) hardpoints.push_back(written ? fw::AsUtf8(bytes) : bytes);
    }
    // Sorting makes the comparison independent of node order, and Check runs a binary search on
    // the parts read back.
    std::sort(parts.begin(), parts.end());
    std::sort(hardpoints.begin(), hardpoints.end());
}

bool Same(const conv::GameFilesResult& a, const conv::GameFilesResult& b) {
    return a.ok == b.ok && a.error == b.error && a.compound == b.compound && a.model == b.model &&
           a.materials == b.materials && a.surfaces == b.surfaces && a.warnings == b.warnings;
}

} // namespace

WriteCheck::WriteCheck(const std::string& folder) : m_folder(folder), m_data(fw::JoinPath(folder, "DATA")) {}

void WriteCheck::Check(const conv::Scene& scene) {
    const bool compound = conv::IsCompoundScene(scene);
    const conv::GameFilesResult files = conv::BuildGameFiles(scene, compound, "y");
    // Warnings and errors are compared too, so a refused scene must also be refused the same way
    // twice.
    if (!Same(files, conv::BuildGameFiles(scene, compound, "y")))
        Fail("the scene written twice gives other bytes");
    if (!files.ok) {
        if (files.error.empty()) Fail("the game files are not written and no error says why");
        return;
    }
    // Without this, a scene with no materials or surfaces would leave the y.mat or y.sur of an
    // earlier scene beside its model.
    fw::RemoveTree(m_data);
    if (!fw::CreateFolderTree(m_data)) Fail("cannot make " + m_data);
    const std::string model = fw::JoinPath(m_data, files.compound ? "y.cmp" : "y.3db");
    if (!files.materials.empty())
        fw::WriteFileReplacing(fw::JoinPath(m_data, "y.mat"), files.materials.data(), files.materials.size());
    if (!files.surfaces.empty())
        fw::WriteFileReplacing(fw::JoinPath(m_data, "y.sur"), files.surfaces.data(), files.surfaces.size());
    fw::WriteFileReplacing(model, files.model.data(), files.model.size());

    conv::ConvertOptions options;
    options.allLevels = true;
    options.load.hulls = true;
    conv::ConversionRun run(options);
    conv::Scene back;
    const conv::ModelResult r = conv::BuildModelScene(model, m_folder, run, back);
    if (r.status != conv::ModelStatus::Converted) {
        // Having nothing to load excuses a NotModel result: no hardpoints and no triangle mesh
        // with indices. Meshes of other primitives do not count as content. Any other status still
        // fails.
        bool empty = scene.HardpointCount() == 0;
        for (const conv::SceneMesh& m : scene.meshes)
            empty = empty && (m.primitive != conv::SceneMesh::Primitive::Triangles || m.indices.empty());
        if (empty && r.status == conv::ModelStatus::NotModel) return;
        Fail("the written model is not read back: " + r.message + " (written: " +
             std::to_string(scene.nodes.size()) + " nodes, " + std::to_string(scene.meshes.size()) + " meshes, " +
             std::to_string(scene.TriangleCount()) + " triangles, " + std::to_string(scene.HardpointCount()) +
             " hardpoints)");
    }
    std::vector<std::string> parts, hardpoints, partsBack, hardpointsBack;
    Names(scene, parts, hardpoints, true);
    Names(back, partsBack, hardpointsBack, false);
    if (files.compound && back.nodes[0].name != "Root")
        Fail("the root part is read back as " + back.nodes[0].name);
    // A part keeps its name where it is its own (whatever the case) and not empty; the others are named
    // anew, each its own.
    std::map<std::string, int> uses;
    // The root is not in the list of parts, so it is counted by hand. A part called "ROOT" then
    // has two uses and may come back under another name.
    uses[Lower("Root")] = 1;
    for (const std::string& p : parts)
        ++uses[Lower(p)];
    std::set<std::string> seen;
    bool same = parts.size() == partsBack.size();
    for (const std::string& p : partsBack)
        same = same && !p.empty() && seen.insert(Lower(p)).second;
    // With parts "Wing", "wing" and "Tail", "wing" has two uses and "tail" one. Only "Tail" must
    // come back spelled exactly so; the other two may return under new names, provided the count
    // is right and no two names are equal when case is ignored.
    for (const std::string& p : parts)
        same = same && (p.empty() || uses[Lower(p)] > 1 ||
                        std::binary_search(partsBack.begin(), partsBack.end(), p));
    if (!same)
        Fail("parts written: Root, " + Joined(parts) + "; read back: " + back.nodes[0].name + ", " +
             Joined(partsBack));
    // Hardpoints get no such allowance: the sorted lists must match exactly, case and repeated
    // names included.
    if (hardpoints != hardpointsBack)
        Fail("hardpoints written: " + Joined(hardpoints) + "; read back: " + Joined(hardpointsBack));
}

} // namespace flfuzz
