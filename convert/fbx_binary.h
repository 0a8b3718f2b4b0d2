// Binary FBX files as Assimp 5.2 writes them: its writer leaves out the null record that must end every
// nested list of child nodes (the end offsets of the nodes are right otherwise), so that no reader can
// follow the file. This puts the null records in, with the end offsets and the footer's alignment that
// follow from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace conv {

// Rewrites the file's node tree with a null record after each nested list that lacks one. A file that has
// them already comes back unchanged. False (with the reason, the file untouched) when the bytes are not a
// binary FBX file whose nodes lie inside each other as their offsets say.
bool AddFbxNullRecords(std::vector<uint8_t>& file, std::string& error);

} // namespace conv
