// Helpers of the converter's tests: fixture models, reading outputs back through Assimp and as glTF JSON,
// running the glTF validator.
#pragma once

#include "convert/model_converter.h"
#include "convert/scene.h"
#include "utf/utf_writer.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace convtest {

// What Assimp reads back from a written file.
struct Readback {
    bool ok = false;
    std::string error;
    size_t meshes = 0;
    size_t lineMeshes = 0; // of the meshes, those of lines only
    size_t triangles = 0;  // faces of three corners
    size_t nodes = 0;
    std::vector<std::string> nodeNames;
    std::map<std::string, std::string> parentOf; // node name -> its parent's name ("" for the root)
    std::vector<std::string> animations;         // names
};
Readback ReadWithAssimp(const std::string& path);

// The JSON of a .gltf file, or of the JSON chunk of a .glb file; `bin` gets the BIN chunk of a .glb.
nlohmann::json ReadGltfJson(const std::string& path, std::vector<uint8_t>* bin = nullptr);

// Runs the Khronos validator over the files. `available` is false (with the reason) when Node or the
// validator package is missing; then the caller skips.
struct Validation {
    bool available = false;
    std::string reason;
    nlohmann::json reports; // one object per file: file, errors, warnings, messages
};
Validation Validate(const std::vector<std::string>& files);

// Opens the files in Blender 3.4 (tests/blender_readback.py) and gives what it made of each: objects with
// their parents, dimensions and custom properties, materials and images. `available` is false (with the
// reason) where Blender is not installed; then the caller skips. With `exportAgain`, each glTF file is also
// exported by Blender (custom properties on) to "<file>.blender.glb", named in the file's "exported".
struct BlenderView {
    bool available = false;
    std::string reason;
    nlohmann::json files; // one object per file: file, objects, materials, images
};
BlenderView InspectWithBlender(const std::vector<std::string>& files, bool exportAgain = false);

// Whether `name` is the PNG file name of a converted texture whose plain name is `plain` ("hull.dds"):
// "hull.dds-" then eight hexadecimal digits of the image's tag, then ".png".
bool IsTaggedPng(const std::string& name, const std::string& plain);
// The file of the folder that IsTaggedPng takes for `plain`, or empty.
std::string TaggedPngIn(const std::string& folder, const std::string& plain);

// Node of the scene by name, or -1.
int FindNode(const conv::Scene& scene, const std::string& name);
// Whether two matrices agree within a small tolerance.
bool Near(const float a[16], const float b[16], float tolerance = 1e-4f);

// An affine transform, rows in order, translation in the fourth column (column vectors); worked out by the
// tests themselves, apart from the converter's.
struct Mat {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
Mat Mul(const Mat& a, const Mat& b);
Mat FromFloats(const float f[16]);
// T * R * S of a unit quaternion (x, y, z, w), a translation and a scale.
Mat FromRotation(const double q[4], const double t[3], const double s[3] = nullptr);
// A node's transform in the whole tree: its own after its parents' up to the root (`parent` gives -1 there).
Mat WorldOf(int node, const std::function<Mat(int)>& local, const std::function<int(int)>& parent);

// Output of a program run through the shell, with its exit status.
struct ProgramRun {
    int status = -1;
    std::string out;
};
ProgramRun Execute(const std::string& command);

} // namespace convtest

#define SKIP_WITHOUT_BLENDER(view)                                                                           \
    do {                                                                                                     \
        if (!(view).available) {                                                                             \
            GTEST_SKIP() << "Blender not available: " << (view).reason;                                      \
        }                                                                                                    \
    } while (0)

#define SKIP_WITHOUT_VALIDATOR(validation)                                                                   \
    do {                                                                                                     \
        if (!(validation).available) {                                                                       \
            GTEST_SKIP() << "glTF validator not available: " << (validation).reason;                         \
        }                                                                                                    \
    } while (0)
