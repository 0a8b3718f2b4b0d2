// libFuzzer entry: each input is loaded as a model file through every stage of an import. Besides the
// sanitizers, a node table that points outside its bytes, a search result outside the table, or a document
// that reads back a different table from the same bytes stops the run.
//
// Half the mutations change one field of the header or of a node record (links, name and data offsets,
// flags, sizes), to values that matter there: the structure of a large file is a small part of its bytes.
#include "fuzz/byte_load.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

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

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(v >> (8 * k));
}

// Changes one header or record field of a container file; false when the bytes hold no record.
bool MutateStructure(uint8_t* data, size_t size, std::minstd_rand& rng) {
    if (size < 44 || U32(data) != 0x20465455) return false; // "UTF "
    const uint64_t nodeBlock = U32(data + 8);
    uint64_t count = U32(data + 12) / 44;
    if (nodeBlock >= size) return false;
    if (count > (size - nodeBlock) / 44) count = (size - nodeBlock) / 44;
    if (count == 0) return false;

    static const size_t kHeaderFields[] = {8, 12, 24, 36};
    static const size_t kRecordFields[] = {0, 4, 8, 16, 24};
    const uint64_t record = rng() % count;
    const size_t field = kRecordFields[rng() % 5];
    const bool header = rng() % 8 == 0;
    uint8_t* at = header ? data + kHeaderFields[rng() % 4] : data + nodeBlock + 44 * record + field;
    const uint32_t old = U32(at);
    uint32_t value;
    switch (rng() % 6) {
    case 0:
        value = 0;
        break;
    case 1:
        value = uint32_t(44 * (rng() % count));
        break; // a link to some record
    case 2:
        value = old ^ (1u << (rng() % 32));
        break;
    case 3:
        value = old + uint32_t(int32_t(rng() % 89) - 44);
        break;
    case 4:
        value = U32(data + nodeBlock + 44 * (rng() % count) + field);
        break; // another record's field
    default:
        value = uint32_t(rng());
        break;
    }
    PutU32(at, value);
    return true;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand rng(seed);
    if (rng() % 2 == 0 && MutateStructure(data, size, rng)) return size;
    return LLVMFuzzerMutate(data, size, maxSize);
}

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
    if (!report.runsAgreeWithWalks) Fail("a search along the walk order differs from the walk");
    if (report.fileRead != report.isUTF) Fail("the file and the same bytes in memory are judged differently");
    if (report.fileRead && report.documentNodes != report.tableNodes)
        Fail("the file and the same bytes in memory give different node counts");
    return 0;
}
