// libFuzzer entry: each input is loaded as a model file (DATA/x.cmp of a folder that holds nothing else)
// into the scene the .glb writer takes (every level, the part hierarchy), which is written as the game's
// files and read back (write_check.h).
#include "convert/model_converter.h"
#include "fuzz/write_check.h"
#include "fw/file_system.h"
#include "fw/file_write.h"
#include "fw/paths.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::unique_ptr<fw::TemporaryFolder> g_root;
std::unique_ptr<fw::TemporaryFolder> g_out;
std::unique_ptr<flfuzz::WriteCheck> g_check;
std::string g_model;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = std::make_unique<fw::TemporaryFolder>("flfuzz-write-");
    g_out = std::make_unique<fw::TemporaryFolder>("flfuzz-write-out-");
    g_check = std::make_unique<flfuzz::WriteCheck>(g_out->path());
    g_model = fw::JoinPath(g_root->path(), "DATA/x.cmp");
    std::atexit([] {
        g_root.reset();
        g_out.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fw::WriteFileReplacing(g_model, data, size);
    conv::ConvertOptions options;
    options.allLevels = true;
    conv::ConversionRun run(options);
    conv::Scene scene;
    if (conv::BuildModelScene(g_model, g_root->path(), run, scene).status != conv::ModelStatus::Converted)
        return 0;
    g_check->Check(scene);
    return 0;
}
