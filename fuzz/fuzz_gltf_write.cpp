// libFuzzer entry: each input is read as a .glb (ReadGltfScene of the bytes), and the scene read is
// written as the game's files and read back (write_check.h).
#include "convert/gltf_reader.h"
#include "fuzz/write_check.h"
#include "fw/file_write.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<fw::TemporaryFolder> g_out;
std::unique_ptr<flfuzz::WriteCheck> g_check;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_out = std::make_unique<fw::TemporaryFolder>("flfuzz-gltf-write-");
    g_check = std::make_unique<flfuzz::WriteCheck>(g_out->path());
    std::atexit([] { g_out.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    conv::Scene scene;
    std::vector<std::string> warnings;
    if (!conv::ReadGltfScene(data, size, std::string(), scene, warnings).ok()) return 0;
    g_check->Check(scene);
    return 0;
}
