// libFuzzer entry: each input is converted as a model file (DATA/x.cmp of a folder that holds nothing
// else) into a scene in every layout, and the .glb JSON of each scene is made. Besides the sanitizers, an
// exception that escapes the conversion or JSON that does not parse stops the run.
#include "convert/gltf_json.h"
#include "convert/gltf_writer.h"
#include "convert/model_converter.h"
#include "fw/file_write.h"

#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::unique_ptr<fw::TemporaryFolder> g_root;
std::string g_model;

void Fail(const char* what) {
    std::fprintf(stderr, "flfuzz_convert: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = std::make_unique<fw::TemporaryFolder>("flfuzz-convert-");
    g_model = g_root->path() + "/DATA/x.cmp";
    std::atexit([] { g_root.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fw::WriteFileReplacing(g_model, data, size);
    for (int layout = 0; layout < 3; ++layout) {
        conv::ConvertOptions options;
        options.allLevels = layout >= 1;
        options.load.hulls = layout == 1;
        options.flat = layout == 2;
        conv::ConversionRun run(options);
        conv::Scene scene;
        const conv::ModelResult r = conv::BuildModelScene(g_model, g_root->path(), run, scene);
        if (r.status != conv::ModelStatus::Converted) continue;
        const tinygltf::Model model = conv::GltfModel(scene, "x.bin", true);
        if (!nlohmann::json::accept(conv::GlbJson(model))) Fail("the .glb JSON does not parse");
    }
    return 0;
}
