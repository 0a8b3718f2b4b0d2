/*
 * Turns the outcome of a load and its warnings into text, reading only the values passed in and
 * keeping no state. Each function switches on a kind and adds the record's reason, levels,
 * subject, detail or id where that kind uses them. The switches over the result and warning kinds
 * have no default case, so a compiler can point out an enumerator added without its text.
 */
#include "model/load_result.h"

#include <cstdio>

const char* LoadKindName(LoadKind kind) {
    switch (kind) {
    case LoadKind::Loaded:
        return "loaded";
    case LoadKind::FileMissing:
        return "file missing";
    case LoadKind::CannotRead:
        return "cannot be read";
    case LoadKind::Held:
        return "held by another program";
    case LoadKind::NotAFile:
        return "not a regular file";
    case LoadKind::NotContainer:
        return "not a container";
    case LoadKind::Damaged:
        return "damaged";
    case LoadKind::NotModel:
        return "not a model";
    case LoadKind::LevelMissing:
        return "level not present";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

namespace {

// Gives an empty string for Unknown, so the caller tests for that first; otherwise its sentence
// would end after "it is".
const char* ContentText(ContainerContent content) {
    switch (content) {
    case ContainerContent::MaterialLibrary:
        return "a material library";
    case ContainerContent::TextureLibrary:
        return "a texture library";
    case ContainerContent::HardpointsOnly:
        return "a file holding only hardpoints";
    case ContainerContent::OtherFormat:
        return "a container of another format";
    case ContainerContent::Unknown:
        break;
    }
    return "";
}

} // namespace

std::string DescribeLoadResult(const LoadResult& result) {
    switch (result.kind) {
    case LoadKind::Loaded:
        return "loaded";
    case LoadKind::FileMissing:
        return "no such file";
    case LoadKind::CannotRead:
        // An empty reason leaves out the colon too.
        return "cannot be read" + (result.reason.empty() ? std::string() : ": " + result.reason);
    case LoadKind::Held:
        return "is held by another program";
    case LoadKind::NotAFile:
        return "is not a regular file";
    case LoadKind::NotContainer:
        return "is not a UTF container file";
    case LoadKind::Damaged:
        return "is damaged: " +
               (result.reason.empty() ? std::string("the file asks for more than it holds") : result.reason);
    case LoadKind::NotModel: {
        std::string text = "is not a model";
        if (result.content != ContainerContent::Unknown)
            text += std::string(": it is ") + ContentText(result.content);
        else
            text += ": its first folder is not the mesh library";
        return text;
    }
    // Here `reason` holds the level asked for, as text: reason "3" with levels 0 and 1 gives "has
    // no level 3 (levels: 0, 1)", and an empty list gives "(levels: none)".
    case LoadKind::LevelMissing: {
        std::string text = "has no level " + result.reason + " (levels:";
        if (result.levels.empty()) text += " none";
        for (size_t i = 0; i < result.levels.size(); ++i)
            text += (i ? ", " : " ") + std::to_string(result.levels[i]);
        return text + ")";
    }
    }
    return "unknown result";
}

std::string DescribeWarning(const LoadWarning& w) {
    switch (w.kind) {
    case WarningKind::LibraryUnreadable:
        return "library " + w.subject + " not read: " + w.detail;
    case WarningKind::MaterialNotFound: {
        // Ten characters and the terminating null fit; id 0x1A2B is written as 0x00001A2B.
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", unsigned(w.id));
        return std::string("material ") + id + " not found";
    }
    // The subject is not printed for this kind, LoopEnded or UsedOnce; the mesh and hardpoint
    // decoders pass the model's path there.
    case WarningKind::DataCutShort:
        return "data cut short: " + w.detail;
    case WarningKind::LoopEnded:
        return "loop ended: " + w.detail;
    case WarningKind::SearchStopped:
        return "library search stopped at " + w.subject + ": " + w.detail;
    case WarningKind::UsedOnce:
        return "used once: " + w.detail;
    case WarningKind::TexturesNotWritten:
        return "texture " + w.subject + " and those after it not written: " + w.detail;
    case WarningKind::TextureNotWritten:
        return "texture " + w.subject + " not written: " + w.detail;
    }
    return w.detail;
}
