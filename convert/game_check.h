// The game's limits checked on written model files, read back with our own readers: the model (.cmp or
// .3db), and beside it with the same stem the material library (.mat) and the collision surfaces (.sur).
//
// Rules (errors unless said otherwise):
//   Unreadable        a file that does not read back (the model, a level of it, the .mat, the .sur)
//   MeshRange         a mesh data block whose 16-bit counts do not describe its bytes (a count above 65,535
//                     wrapped), meshes whose index counts do not add up to the block's, a corner outside its
//                     mesh's vertex range
//   MeshRefRange      a mesh reference whose vertex, index or mesh range lies outside its block (or names no
//                     block), or whose meshes' vertex ranges leave the reference's range
//   HullTriangles     a hull above 300 triangles (a warning); above 4,095 (the game's 12-bit numbers) an error
//   HullNotConvex     a hull vertex outside a face plane by more than kHullTolerance times the hull's size
//   HullNotClosed     a hull edge not met by exactly one opposite edge
//   NameLength        a name longer than the game's record for it holds (kGameNameLimit); a hardpoint name
//                     longer than the MilkShape plug-in keeps (kHardpointNameLimit) is a warning
//   HardpointName     a hardpoint name not starting with "Hp" or "HP" ("Dp", "Sp": damage and shield models)
//   HardpointDuplicate  two hardpoints of one name (as the game hashes it, any case) in one part
//   MaterialCollision a material id of the model's libraries defined differently in another library that the
//                     import's search finds
//   TextureMips       a texture without mip chain: a DDS with one level above 4x4, a Targa MIP0 alone above
//                     32x32 (a warning)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest names the game's fixed-size records hold: the constraint records give part names 64 bytes
// (63 characters and a NUL); the same limit is taken for material and texture names, whose limits in the
// game are not known for sure.
constexpr size_t kGameNameLimit = 63;
// Hardpoint names: the MilkShape plug-in keeps them in a 32-byte record behind a two-character prefix
// (HPNode), so 29 characters come through it; the converter keeps the whole name.
constexpr size_t kHardpointNameLimit = 29;
constexpr double kHullTolerance = 1e-3;

struct GameCheckOptions {
    // Searched after the model's own folders for the collision check (as LoadOptions.libraryFolders).
    std::vector<std::string> libraryFolders;
    // Off: no material collision check (no folder is listed).
    bool searchLibraries = true;
};

enum class GameRule {
    Unreadable,
    MeshRange,
    MeshRefRange,
    HullTriangles,
    HullNotConvex,
    HullNotClosed,
    NameLength,
    HardpointName,
    HardpointDuplicate,
    MaterialCollision,
    TextureMips,
};

struct GameCheckFinding {
    GameRule rule;
    std::string file;    // the file the finding is in
    std::string subject; // the node, part, hull, material or texture
    std::string message; // what limit it breaks
};

struct GameCheckReport {
    std::vector<GameCheckFinding> errors;
    std::vector<GameCheckFinding> warnings;
    bool ok() const { return errors.empty(); }
};

// "file: subject: message".
std::string DescribeFinding(const GameCheckFinding& finding);
const char* GameRuleName(GameRule rule); // "mesh range", "hull not convex", ...

GameCheckReport CheckGameFiles(const std::string& modelPath, const GameCheckOptions& options);
