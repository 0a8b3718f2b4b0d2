/*
 * Supplies the tool's default load options and turns a finished import into text. WarningLines
 * renders the load's warnings, while ImportSummary combines what the document holds, what the host
 * model's store received and how long the import took. Both return a string and print nothing, so
 * the caller chooses the stream. They leave the import's data unchanged and need a finished
 * import, but no order between them.
 */
#include "tools/flimport/import_run.h"

#include "fw/paths.h"
#include "model/model_loading.h"

#include <cstdio>
#include <set>
#include <sstream>

LoadOptions DefaultToolOptions() {
    LoadOptions options;
    options.texturesFolder = "textures";
    options.animations = true;
    options.hulls = true;
    return options;
}

std::string WarningLines(const std::string& path, const std::vector<LoadWarning>& warnings) {
    std::string text;
    for (const LoadWarning& w : warnings) {
        std::string line = "warning: " + path + ": " + DescribeWarning(w);
        // Cleaned before the line end is added, so that each warning stays on one line. The cast
        // matters where char is signed: bytes of 0x80 and above would be negative there, and the
        // letters of a UTF-8 name would turn into spaces.
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        text += line + "\n";
    }
    return text;
}

std::string ImportSummary(const std::string& path, const std::string& texturesFolder, const CMPDocument& document,
                          const ModelStore& store, const ImportResult& result) {
    std::ostringstream out;
    size_t triangles = 0, markers = 0;
    for (const StoreMesh& mesh : store.meshes) {
        // A marker must pass all the tests: the name's first character, exactly one triangle and
        // no material. A mesh named "*fin" with 12 triangles therefore still counts as a mesh.
        if (!mesh.name.empty() && (mesh.name[0] == '!' || mesh.name[0] == '*') &&
            mesh.triangles.size() == 1 && mesh.materialIndex < 0)
            ++markers;
        else
            triangles += mesh.triangles.size();
    }
    out << path << "\n";
    out << "  parts:      " << document.parts.GetSize() << "\n";
    out << "  meshes:     " << store.meshes.size() - markers << " (" << triangles << " triangles)\n";
    out << "  materials:  " << document.materialsFound << " found of " << document.materialsWanted
        << " wanted";
    std::vector<std::string> missing;
    for (const CMPMaterial& m : document.materials) {
        if (m.bDecoded) continue;
        // "0x", eight digits and the closing null take 11 of the 16 bytes.
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", unsigned(m.nMaterialId));
        missing.push_back(id);
    }
    if (!missing.empty()) {
        out << "; missing";
        for (const std::string& id : missing)
            out << " " << id;
    }
    out << "\n";
    out << "  hardpoints: " << document.hardpoints.GetSize() << " (" << markers << " markers)\n";
    out << "  animations: " << document.animations.scripts.size();
    for (size_t i = 0; i < document.animations.scripts.size(); ++i) {
        const AnimationScript& s = document.animations.scripts[i];
        // The first entry opens the bracket and the last closes it, so a single script "idle"
        // gives 1 ("idle" 3 joints), and no scripts leave a bare 0.
        out << (i ? ", " : " (") << "\"" << s.name << "\" " << s.jointMaps.size() << " joints"
            << (i + 1 == document.animations.scripts.size() ? ")" : "");
    }
    out << "\n";
    size_t hulls = 0, hullParts = 0;
    for (const SurfacePart& p : document.surfaces.parts) {
        ++hullParts;
        for (const SurfaceHull& h : p.hulls)
            hulls += h.type == kHullConvex;
    }
    if (!document.surfacePath.empty())
        out << "  hulls:      " << hulls << " convex in " << hullParts << " parts (" << document.surfacePath
            << ")\n";
    else
        out << "  hulls:      none (no .sur file beside the model)\n";
    std::vector<std::string> levels = FindLevelNodes(document);
    out << "  levels:     " << levels.size();
    for (size_t i = 0; i < levels.size(); ++i)
        out << (i ? ", " : " (") << levels[i] << (i + 1 == levels.size() ? ")" : "");
    out << "\n";
    // A set, so a texture shared by several materials is counted and listed once, in sorted order.
    std::set<std::string> textures;
    for (const CMPMaterial& m : document.materials) {
        if (!m.strDiffuseTexture.empty()) textures.insert(m.strDiffuseTexture);
        if (!m.strEmissiveTexture.empty()) textures.insert(m.strEmissiveTexture);
    }
    out << "  textures:   " << textures.size() << " files ";
    if (document.loadOptions.writeTextures)
        out << "(" << document.bookkeeping.texturesWritten << " written now)\n";
    else
        out << "(named, not written: --textures DIR writes them)\n";
    // The load names them below the absolute folder: told below the folder as given.
    const std::string absolute = fw::AbsolutePath(texturesFolder);
    for (const std::string& t : textures) {
        // The length test comes first because it makes the index in the separator test valid. That
        // last test keeps a sibling folder out: with "/a/tex" as the folder, "/a/tex/x.dds" is
        // below it and "/a/textures/x.dds" is not.
        const bool below = !texturesFolder.empty() && t.size() > absolute.size() &&
                           t.compare(0, absolute.size(), absolute) == 0 && fw::IsPathSeparator(t[absolute.size()]);
        out << "    " << (below ? fw::JoinPath(texturesFolder, t.substr(absolute.size() + 1)) : t) << "\n";
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.1f ms", result.seconds * 1000.0);
    out << "  time:       " << time << "\n";
    return out.str();
}
