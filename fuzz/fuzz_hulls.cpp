// libFuzzer entry: each input is decoded as a collision surface (.sur). Besides the sanitizers, records that
// add up to more bytes than the input holds, links outside their part or an unbounded warning list stop the
// run.
#include "model/collision_hulls.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "flfuzz_hulls: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SurfaceFile file;
    const SurfaceReadResult result = DecodeCollisionHulls(data, size, file);
    if (result.warnings.size() > kMaxSurfaceWarnings) Fail("more warnings than the limit");
    if (result.kind == SurfaceReadKind::NotSurface && !file.parts.empty())
        Fail("parts of a file that is none");
    if (result.kind == SurfaceReadKind::Damaged && result.warnings.empty()) Fail("damage without a warning");
    // Each record takes at least its stored size.
    uint64_t used = file.parts.empty() ? 0 : 8;
    for (const SurfacePart& part : file.parts) {
        used += 8 + 4 * uint64_t(part.sections.size()) + (part.hasExtents ? 24 : 0);
        if (part.hasHardpoints) used += 4 + 4 * uint64_t(part.hardpoints.size());
        if (!part.hulls.empty() || !part.vertices.empty() || !part.nodes.empty()) used += 4 + 48;
        for (const SurfaceHull& hull : part.hulls)
            used += 16 + 16 * uint64_t(hull.triangles.size());
        used += 16 * uint64_t(part.vertices.size()) + 28 * uint64_t(part.nodes.size());
        for (const SurfaceNode& node : part.nodes) {
            if (node.second < -1 || node.second >= int64_t(part.nodes.size()))
                Fail("a node links outside the tree");
            if (node.hull < -1 || node.hull >= int64_t(part.hulls.size())) Fail("a node links to no hull");
        }
    }
    if (used > size) Fail("records of more bytes than the input");
    return 0;
}
