// Writing a Scene's animations as the "Animation" folder of a compound model (model/animation.h gives the
// layout).
//
// Each animation but "<Default>" (the rest pose the converter adds; in any case) is a script of its name, with a joint
// map for each part it moves, in the order the animation first moves them: Parent name and Child name the
// object names of the part's parent and of the part, and a channel of one frame per key time (the times of
// the rotation and translation keys merged, each sampled linearly where it has no key of its own). The
// channel's type is the one the keys came from (SceneChannel::gameType) when it holds them; otherwise by
// the joint: an angle for a revolute joint (the turn about its axis) and a sliding one (the distance along
// it), a quaternion for a sphere joint, a vector and a quaternion for a loose one. The header's interval is
// the keys' one where every key k lies at k times it, else -1 with each frame's time stored.
//
// Left out, each with a warning: channels of nodes that are no part or whose joint does not move (fixed,
// none), keys the joint cannot take (a revolute joint's translation, a sliding joint's rotation, a sphere
// joint's translation; without a warning where they stay at the rest pose), a second channel of one node's property, keys whose times do not rise, and a
// second script of a name. Work and the frames' bytes grow linearly with the keys.
#pragma once

#include "convert/scene.h"
#include "utf/utf_writer.h"

#include <string>
#include <vector>

namespace conv {

struct AnimationTarget {
    int node = -1;          // the part's scene node
    std::string objectName; // the part's name in the file
    std::string parentName; // its parent part's
};

// The "Animation" folder of the scene's animations moving the parts; without children when none does.
utfw::Node AnimationFolder(const Scene& scene, const std::vector<AnimationTarget>& parts,
                           std::vector<std::string>& warnings);

} // namespace conv
