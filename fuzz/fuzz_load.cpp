// libFuzzer entry: each input is loaded as a model file through every stage of an import. Besides the
// sanitizers, a node table that points outside its bytes, a search result outside the table, or a document
// that reads back a different table from the same bytes stops the run.
#include "fuzz/byte_load.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string g_root;
std::unique_ptr<flfuzz::ByteLoader> g_loader;

void RemoveRoot() {
    g_loader.reset();
    std::error_code ignored;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ignored);
}

void Fail(const char* what) {
    std::fprintf(stderr, "flfuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    g_root = base + "/flfuzz-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
    std::filesystem::create_directories(g_root);
    g_loader = std::make_unique<flfuzz::ByteLoader>(g_root);
    std::atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const flfuzz::LoadReport report = g_loader->Load(data, size);
    g_loader->ClearTextures();
    if (!report.tableInBounds) Fail("node table reaches outside the file");
    if (!report.findsInTable) Fail("FindNode returned an index outside the table");
    if (report.fileRead != report.isUTF) Fail("the file and the same bytes in memory are judged differently");
    if (report.fileRead && report.documentNodes != report.tableNodes)
        Fail("the file and the same bytes in memory give different node counts");
    return 0;
}
