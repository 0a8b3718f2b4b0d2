// What a load did: one result kind, and the warnings about what it could not do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class LoadKind {
    Loaded,
    FileMissing,
    CannotRead,   // reason: the system's reason ("permission denied")
    Held,         // another program holds the file
    NotAFile,     // a folder, pipe or device
    NotContainer, // not a UTF container
    Damaged,      // header or node table pointing past the end of the file
    NotModel,     // a container that holds no model: `what` says what it holds
    LevelMissing, // the level asked for is not in the file: `levels` lists those it has
};

enum class ContainerContent {
    Unknown,
    MaterialLibrary,
    TextureLibrary,
    HardpointsOnly,
    OtherFormat, // a container of another editor's or program's format
};

enum class WarningKind {
    LibraryUnreadable,  // subject: the library's path; detail: why
    MaterialNotFound,   // id: the material id
    DataCutShort,       // detail: what was cut
    LoopEnded,          // detail: which chain looped
    SearchStopped,      // subject: the last folder searched; detail: why the walk stopped there
    UsedOnce,           // detail: what the file offers several times (blocks of one id, hardpoints reached by
                        // several parts) and which one the load used
    TexturesNotWritten, // subject: the first texture not written; detail: the limit of the load's writes
    TextureNotWritten,  // subject: the texture's path; detail: why (something other than a file is there)
};

struct LoadWarning {
    WarningKind kind;
    std::string subject;
    std::string detail;
    uint32_t id = 0;
};

struct LoadResult {
    LoadKind kind = LoadKind::Loaded;
    std::string reason;
    ContainerContent content = ContainerContent::Unknown;
    std::vector<int> levels; // for LevelMissing
    bool ok() const { return kind == LoadKind::Loaded; }
};

// One line for a person: "is not a UTF container", "cannot be read: permission denied", ...
std::string DescribeLoadResult(const LoadResult& result);
std::string DescribeWarning(const LoadWarning& warning);
const char* LoadKindName(LoadKind kind); // "loaded", "file missing", ...
