#include "tools/flimport/import_run.h"

#include "fw/app.h"
#include "fw/file_system.h"
#include "model/model_loading.h"
#include "plugin/import_sequence.h"
#include "ui/settings.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>

ImportResult RunImport(const std::string& path, const ImportOptions& options, CMPDocument& document,
                       ModelStore& store) {
    ImportResult result;
    const auto start = std::chrono::steady_clock::now();

    CWinApp app("flimport");
    auto profile = std::make_unique<fw::MemoryProfileStore>();
    profile->WriteInt(settings::kSection, settings::kExtractTextures, options.extractTextures);
    profile->WriteInt(settings::kSection, settings::kSearch, options.search);
    profile->WriteInt(settings::kSection, settings::kClear, options.clear);
    profile->WriteInt(settings::kSection, settings::kUnpack, options.unpack);
    profile->WriteInt(settings::kSection, settings::kImportHPLast, options.hardpointsLast);
    profile->WriteInt(settings::kSection, settings::kImport, options.mode);
    profile->WriteString(settings::kSection, settings::kTexturesFolder, options.texturesFolder);
    app.SetProfileStore(std::move(profile));
    AppStateGuard current(&app);

    const HostModelOperations previous = HostOperations();
    SetHostOperations(ModelStoreOperations());
    try {
        document.ClearDocument();
        const bool previewed = PreviewModel(document, path);
        LoadChosenLevel(document, options.level);
        if (!previewed) {
            fw::FileStatus status;
            if (!fw::GetFileStatus(path, status) || status.isFolder) {
                result.status = ImportStatus::MissingFile;
                result.message = "cannot open " + path + ": no such file";
            } else if (!document.nodes) {
                result.status = ImportStatus::NotContainer;
                result.message = path + " is not a UTF container file (or cannot be read)";
            } else {
                result.status = ImportStatus::NotModel;
                result.message = path + " is not a model: its first folder is not the mesh library";
            }
        } else {
            ImportIntoModel(document, store.handle());
        }
    } catch (const CException& e) {
        result.status = ImportStatus::TransferError;
        result.message = std::string("import of ") + path + " failed: " + e.what();
    } catch (const std::bad_alloc&) {
        result.status = ImportStatus::TransferError;
        result.message = "import of " + path + " failed: out of memory";
    }
    SetHostOperations(previous);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

std::string ImportSummary(const std::string& path, const CMPDocument& document, const ModelStore& store,
                          const ImportResult& result) {
    std::ostringstream out;
    size_t triangles = 0, markers = 0;
    for (const StoreMesh& mesh : store.meshes) {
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
    std::vector<std::string> levels = FindLevelNodes(document);
    out << "  levels:     " << levels.size();
    for (size_t i = 0; i < levels.size(); ++i)
        out << (i ? ", " : " (") << levels[i] << (i + 1 == levels.size() ? ")" : "");
    out << "\n";
    std::set<std::string> textures;
    for (const CMPMaterial& m : document.materials) {
        if (!m.strDiffuseTexture.empty()) textures.insert(m.strDiffuseTexture);
        if (!m.strEmissiveTexture.empty()) textures.insert(m.strEmissiveTexture);
    }
    out << "  textures:   " << textures.size() << " files (" << document.texturesWritten << " written now)\n";
    for (const std::string& t : textures)
        out << "    " << t << "\n";
    char time[32];
    std::snprintf(time, sizeof time, "%.1f ms", result.seconds * 1000.0);
    out << "  time:       " << time << "\n";
    return out.str();
}
