/*
 * Reads converted models back through outside tools and does matrix sums for checking transforms.
 * Assimp is called in-process, while the glTF validator and Blender run as shell commands through
 * Execute, with Quote guarding each path and their JSON taken from standard output. A missing tool
 * comes back as unavailable with a reason, but a tool that starts and fails stays available, so a
 * test can tell the two apart. Matrices are row by row for column vectors, which fixes the order
 * of the products in Mul and WorldOf.
 */
#include "tests/convert_support.h"

#include "fw/file_system.h"
#include "tests/support/test_paths.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace convtest {

namespace {

void CountNodes(const aiNode* node, Readback& r) {
    ++r.nodes;
    r.nodeNames.push_back(node->mName.C_Str());
    // Keyed by name, so of nodes sharing a name the last one visited sets the parent, while the
    // count and nodeNames keep each of them.
    r.parentOf[node->mName.C_Str()] = node->mParent ? node->mParent->mName.C_Str() : "";
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        CountNodes(node->mChildren[i], r);
}

// Little-endian; the caller must make sure that at + 3 is inside. Widening before the shift keeps
// a high top byte from overflowing int.
uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes in a shell, so a quote closes the string, adds
    // an escaped one and reopens it: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

bool IsTaggedPng(const std::string& name, const std::string& plain) {
    // 13 is the dash, eight digits and ".png": for "hull.dds" (8) the name must have 21
    // characters. Checking the size first keeps the later positions in range.
    if (name.size() != plain.size() + 13 || name.compare(0, plain.size(), plain) != 0) return false;
    if (name[plain.size()] != '-' || name.compare(name.size() - 4, 4, ".png") != 0) return false;
    return std::all_of(name.begin() + long(plain.size()) + 1, name.end() - 4,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string TaggedPngIn(const std::string& folder, const std::string& plain) {
    for (const fw::FolderEntry& e : fw::ListFolder(folder))
        if (IsTaggedPng(e.name, plain)) return e.name;
    return std::string();
}

Readback ReadWithAssimp(const std::string& path) {
    Readback r;
    Assimp::Importer importer;
    // With no post-processing flags, Assimp is not asked to triangulate or join anything, so the
    // counts reflect the file. The importer owns the scene, hence the copying of names into the
    // result.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mRootNode) {
        r.error = importer.GetErrorString();
        return r;
    }
    r.ok = true;
    r.meshes = scene->mNumMeshes;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        // The field is a bit set; equality leaves out meshes that mix lines with other primitives.
        if (mesh->mPrimitiveTypes == aiPrimitiveType_LINE) ++r.lineMeshes;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
            r.triangles += mesh->mFaces[f].mNumIndices == 3 ? 1 : 0;
    }
    CountNodes(scene->mRootNode, r);
    for (unsigned a = 0; a < scene->mNumAnimations; ++a)
        r.animations.push_back(scene->mAnimations[a]->mName.C_Str());
    return r;
}

nlohmann::json ReadGltfJson(const std::string& path, std::vector<uint8_t>* bin) {
    const std::vector<unsigned char> bytes = testpaths::ReadBytes(path);
    if (bytes.size() >= 20 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
        const uint32_t jsonLength = U32(bytes, 12);
        const std::string text(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
        // The JSON starts after the 12-byte file header and 8-byte chunk header. With 100 bytes of
        // JSON the next chunk header is at 120 and its data at 128.
        const size_t binAt = 20 + jsonLength;
        if (bin && bytes.size() >= binAt + 8) {
            const uint32_t binLength = U32(bytes, binAt);
            bin->assign(bytes.begin() + long(binAt + 8), bytes.begin() + long(binAt + 8 + binLength));
        }
        return nlohmann::json::parse(text);
    }
    return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
}

Validation Validate(const std::vector<std::string>& files) {
    Validation v;
    const std::string folder = FL_GLTF_VALIDATOR_DIR;
    if (!fw::FileExists(fw::JoinPath(folder, "node_modules/gltf-validator/package.json"))) {
        v.reason = "npm package gltf-validator is not installed in " + folder;
        return v;
    }
    if (Execute("node --version").status != 0) {
        v.reason = "node is not on the path";
        return v;
    }
    std::string command = "node " + Quote(FL_VALIDATE_SCRIPT) + " " + Quote(folder);
    for (const std::string& f : files)
        command += " " + Quote(f);
    ProgramRun run = Execute(command + " 2>/dev/null");
    v.available = true;
    // Reports become an empty array rather than null, and the tool's output becomes the reason.
    if (run.status != 0) {
        v.reports = nlohmann::json::array();
        v.reason = run.out;
        return v;
    }
    v.reports = nlohmann::json::parse(run.out);
    return v;
}

BlenderView InspectWithBlender(const std::vector<std::string>& files, bool exportAgain) {
    BlenderView v;
    if (Execute("command -v blender >/dev/null 2>&1").status != 0) {
        v.reason = "blender is not on the path";
        return v;
    }
    std::string command = "blender -b --factory-startup --python " + Quote(FL_BLENDER_SCRIPT) + " --";
    if (exportAgain) command += " --export";
    for (const std::string& f : files)
        command += " " + Quote(f);
    const ProgramRun run = Execute(command + " 2>/dev/null");
    v.available = true;
    // Blender prints lines of its own too, so the result is found by its marker. The marker is 9
    // characters with its newline: found at 40 with the line ending at 100, the JSON is the 51
    // characters from 49.
    const size_t at = run.out.find("\nINSPECT ");
    if (at == std::string::npos) {
        v.reason = "Blender printed no result (exit " + std::to_string(run.status) + "): " + run.out;
        v.files = nlohmann::json::array();
        return v;
    }
    const size_t end = run.out.find('\n', at + 1);
    v.files = nlohmann::json::parse(
        run.out.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9));
    return v;
}

int FindNode(const conv::Scene& scene, const std::string& name) {
    for (size_t i = 0; i < scene.nodes.size(); ++i)
        if (scene.nodes[i].name == name) return int(i);
    return -1;
}

bool Near(const float a[16], const float b[16], float tolerance) {
    // The tolerance is absolute up to 1 and relative to b above it: 1e-4 allows 0.05 at 500. The
    // negated test makes a NaN count as different.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance * std::max(1.0f, std::fabs(b[i])))) return false;
    return true;
}

ProgramRun Execute(const std::string& command) {
    ProgramRun r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    // Read to the end before pclose, which waits for the program; one still writing to a full pipe
    // would otherwise never finish.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = pclose(pipe);
    // A command the shell can't find exits with 127, which the tool checks rely on; death by a
    // signal gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The product applies b first, then a.
Mat Mul(const Mat& a, const Mat& b) {
    Mat r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

Mat FromFloats(const float f[16]) {
    Mat r;
    // Copied without transposing, so the translation must already be at 3, 7 and 11.
    for (int i = 0; i < 16; ++i)
        r.m[i] = f[i];
    return r;
}

Mat FromRotation(const double q[4], const double t[3], const double s[3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    Mat r;
    const double rows[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 3; ++i) {
        // Scaling column j by s[j] puts the scale before the rotation. A quarter turn about z with
        // scale (2, 1, 1) makes the first column (0, 2, 0). The bottom row stays as Mat sets it.
        for (int j = 0; j < 3; ++j)
            r.m[i * 4 + j] = rows[i * 3 + j] * (s ? s[j] : 1.0);
        r.m[i * 4 + 3] = t[i];
    }
    return r;
}

Mat WorldOf(int node, const std::function<Mat(int)>& local, const std::function<int(int)>& parent) {
    Mat w = local(node);
    // Each ancestor multiplies from the left: node 2 under 1 under 0 gives L0 * (L1 * L2). The
    // parent chain must reach a negative index, or the loop never ends.
    for (int p = parent(node); p >= 0; p = parent(p))
        w = Mul(local(p), w);
    return w;
}

} // namespace convtest
