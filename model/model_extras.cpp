/*
 * Adds a loaded model's animations and collision hulls to its document. LoadModelExtras clears the
 * earlier results, decodes the animations from the nodes already in memory, then looks for the
 * surface file, reads it and decodes its hulls. Trouble on the way becomes a warning in the
 * document and not a failed load, and a missing surface file is passed over silently.
 */
#include "model/model_extras.h"

#include "fw/file_source.h"

#include <new>

namespace {

// Surface files are small (the game's largest are tens of kilobytes); anything far beyond is refused.
constexpr uint64_t kMaxSurfaceBytes = uint64_t(64) << 20;

std::string WithoutExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t separator = fw::LastSeparator(path);
    // A dot before the last separator belongs to a folder: "data.v1/ship" has no extension and is
    // returned whole.
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return path;
    return path.substr(0, dot);
}

// The file beside `stem` whose name is stem + ".sur" in any case, or empty.
std::string FindSurface(fw::FileSource& files, const std::string& stem) {
    const std::string exact = stem + ".sur";
    fw::FileStatus status;
    // The direct look-up spares listing the folder in the usual case. The listing then compares
    // the whole name in any case, not just the extension, and returns it as the folder spells it.
    if (files.Status(exact, status) && !status.isFolder) return exact;
    const std::string folder = fw::ParentFolder(stem);
    const std::string wanted = fw::FileNamePart(stem) + ".sur";
    // A stem without a folder is searched for in the current one, but the path is joined with the
    // empty folder.
    for (const fw::FolderEntry& e : files.List(folder.empty() ? "." : folder))
        if (!e.isFolder && fw::EqualsAnyCase(e.name, wanted)) return fw::JoinPath(folder, e.name);
    return std::string();
}

} // namespace

std::string SurfacePathOf(const std::string& modelPath) {
    return WithoutExtension(modelPath) + ".sur";
}

void LoadModelExtras(CMPDocument& document, const LoadOptions& options) {
    // Reset before anything can return, so a document loaded again does not keep the extras of its
    // former file.
    document.animations = AnimationSet();
    document.surfaces = SurfaceFile();
    document.surfacePath.clear();
    if (options.animations && document.nodes) {
        const AnimationReadResult r = DecodeAnimations(document.nodes.get(), document.animations);
        // The warnings are passed on only for damaged data, and whatever was decoded stays in the
        // document.
        if (r.kind == AnimationReadKind::Damaged)
            for (const std::string& w : r.warnings)
                document.Warn(WarningKind::DataCutShort, document.modelPath, "animation: " + w);
    }
    if (!options.hulls) return;
    const std::string path = FindSurface(document.Files(), WithoutExtension(document.modelPath));
    if (path.empty()) return;
    fw::ByteBuffer bytes;
    const fw::ReadError error = document.Files().Read(path, bytes, kMaxSurfaceBytes);
    if (error.status != fw::ReadStatus::Ok) {
        document.Warn(WarningKind::LibraryUnreadable, path, fw::DescribeReadError(error));
        return;
    }
    // The file is optional: one whose hulls do not fit in memory (a 32-bit process) is passed over.
    SurfaceReadResult r;
    try {
        r = DecodeCollisionHulls(bytes.data(), bytes.size(), document.surfaces);
    } catch (const std::bad_alloc&) {
        // The decoder may have filled part of the surfaces before memory ran out, so they are
        // replaced by an empty set.
        document.surfaces = SurfaceFile();
        document.Warn(WarningKind::LibraryUnreadable, path, "out of memory");
        return;
    }
    if (r.kind == SurfaceReadKind::NotSurface) {
        document.Warn(WarningKind::LibraryUnreadable, path, "not a surface file");
        document.surfaces = SurfaceFile();
        return;
    }
    // Set only once the hulls are accepted, damaged ones included; after any earlier return the
    // path stays empty.
    document.surfacePath = path;
    if (r.kind == SurfaceReadKind::Damaged)
        for (const std::string& w : r.warnings)
            document.Warn(WarningKind::DataCutShort, path, w);
}
