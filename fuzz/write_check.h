// A scene written as the game's files (game_writer.h) and read back by the core, for the fuzz targets
// that start from a game model (flfuzz_write) and from a .glb (flfuzz_gltf_write). Aborts, naming the
// invariant, where one does not hold:
//   - the same scene written twice gives the same bytes and the same result;
//   - what was written is read back as a model (unless the scene holds neither meshes nor hardpoints);
//   - the parts read back are those written: their count, the root "Root" in a ".cmp", each other part
//     its own name, not empty, and the scene's (in the code page, cut to the file's 63 bytes) where that
//     is its own;
//   - the hardpoints read back are those written, by name (in the code page) and count.
#pragma once

#include "convert/scene.h"

#include <string>

namespace flfuzz {

class WriteCheck {
  public:
    // Files are written below `folder` (which must exist): DATA/y.cmp (or .3db), y.mat, y.sur.
    explicit WriteCheck(const std::string& folder);

    void Check(const conv::Scene& scene);

  private:
    std::string m_folder;
    std::string m_data;
};

} // namespace flfuzz
