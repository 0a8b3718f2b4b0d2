// libFuzzer entry: each input is read as a UTF container and its animations are decoded. Besides the
// sanitizers, frames of more bytes than the input, channels with more frames than they declare or an
// unbounded warning list stop the run.
#include "model/animation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "flfuzz_animation: %s\n", what);
    std::abort();
}

uint64_t Used(const AnimationChannel& c) {
    if (c.known && c.frames.size() > size_t(std::max(c.frameCount, 0))) Fail("more frames than declared");
    if (!c.known && !c.frames.empty()) Fail("frames of an unknown layout");
    if (c.known && c.stride != AnimationFrameSize(c.type, c.timed)) Fail("a stride that is not the type's");
    return uint64_t(c.frames.size()) * c.stride + c.storedFrames.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto buffer = UTFBufferFromBytes(data, size);
    auto nodes = BuildNodeTable(buffer.get());
    AnimationSet animations;
    const AnimationReadResult result = DecodeAnimations(nodes.get(), animations);
    if (result.warnings.size() > kMaxAnimationWarnings) Fail("more warnings than the limit");
    if (result.kind == AnimationReadKind::NoAnimation && !animations.scripts.empty())
        Fail("scripts of no animation");
    if (result.kind == AnimationReadKind::Damaged && result.warnings.empty())
        Fail("damage without a warning");
    // Every Frames leaf is decoded at most once, from bytes of the input.
    uint64_t used = 0;
    for (const AnimationScript& script : animations.scripts) {
        for (const AnimationJointMap& map : script.jointMaps)
            used += Used(map.channel);
        for (const AnimationObjectMap& map : script.objectMaps)
            used += Used(map.channel);
    }
    if (used > size) Fail("frames of more bytes than the input");
    return 0;
}
