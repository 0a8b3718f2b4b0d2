/*
 * Runs an import from file to host model: preview, final load, check, transfer. The CMPDocument
 * carries the state between the steps, and its result and nodes decide whether the transfer may
 * start. CheckTransfer walks the data before the model is touched, so damaged input is reported
 * while the model is still as it was. RunImport chains the steps and turns framework exceptions
 * and exhausted memory into text in the ImportResult.
 */
#include "host/import_sequence.h"

#include "fw/exceptions.h"
#include "host/model_store.h"
#include "host/transfer.h"
#include "model/model_loading.h"
#include "model/part_meshes.h"

#include <chrono>
#include <cstring>
#include <new>

namespace {

std::string PartName(const VMeshRef& part) {
    // The name may fill its array without a terminating NUL, so the length is bounded by the
    // array's size.
    return std::string(part.szFileName, strnlen(part.szFileName, sizeof part.szFileName));
}

constexpr const char* kDamaged = " (the file may be damaged or cut short)";

// What the mesh transfer of one part would meet outside the document's arrays; empty when nothing. The
// walk is the transfer's own (ForEachPartMesh), so the check reaches what the transfer would.
std::string CheckPartMeshes(const CMPDocument& document, int part) {
    // The walk signals a reference outside the arrays by throwing, and the counters tell where it
    // stopped. If mesh 2 has 300 indices, reached is 2 and triangles is 100; a throw with seen at
    // 40 blames the contents of mesh 2, one with seen at 100 blames the missing record of mesh 3.
    const VMeshRef& ref = document.parts[part];
    uint32_t reached = 0;        // meshes whose record was read
    int triangles = 0, seen = 0; // of the last mesh read
    bool unboundMaterial = false;
    try {
        ForEachPartMesh(
            document, part,
            [&](uint32_t j, const CMPMesh& mesh) {
                reached = j + 1;
                triangles = mesh.nNumIndices / 3;
                seen = 0;
                // The transfer binds a mesh with a material id to the record at its index.
                if (mesh.nMaterialId != 0 && int(mesh.nMaterialIndex) >= document.materials.GetSize()) {
                    unboundMaterial = true;
                    // Caught below like the walk's own exceptions; unboundMaterial tells the two
                    // apart. A mesh with material id 0 is bound to nothing, so its index is not
                    // checked.
                    throw CInvalidArgException("material index out of range");
                }
            },
            [&](const CMPMesh&, const CMPVertex* const*) { ++seen; });
    } catch (const CInvalidArgException&) {
        const std::string where = "part \"" + PartName(ref) + "\": mesh ";
        const std::string of = " of " + std::to_string(ref.nMeshCount);
        if (unboundMaterial)
            return where + std::to_string(reached) + of +
                   " is bound to a material that the document does not hold";
        if (reached > 0 && seen < triangles)
            return where + std::to_string(reached) + of +
                   " refers to triangles or vertices that are not in the mesh data read from the file" +
                   kDamaged;
        return where + std::to_string(reached + 1) + of + " is not in the mesh data read from the file" +
               kDamaged;
    }
    return std::string();
}

} // namespace

// Returns the first failure found, meshes before hardpoints. Each half is skipped in the mode that
// does not transfer it, so a bad hardpoint does not stop a model-only import.
std::string CheckTransfer(const CMPDocument& document) {
    const int parts = document.parts.GetSize();
    if (document.importMode != kImportHardpoints)
        for (int i = 0; i < parts; ++i) {
            std::string failure = CheckPartMeshes(document, i);
            if (!failure.empty()) return failure;
        }
    if (document.importMode != kImportModel)
        for (int i = 0; i < document.hardpoints.GetSize(); ++i) {
            const HPNode& hardpoint = document.hardpoints[i];
            if (hardpoint.nPart >= 0 && hardpoint.nPart < parts) continue;
            return "hardpoint \"" +
                   std::string(hardpoint.szName, strnlen(hardpoint.szName, sizeof hardpoint.szName)) +
                   "\" belongs to part " + std::to_string(hardpoint.nPart) + ", but the document holds " +
                   std::to_string(parts) + " parts" + kDamaged;
        }
    return std::string();
}

void ImportIntoModel(CMPDocument& document, msModel* model) {
    const std::string failure = CheckTransfer(document);
    if (!failure.empty()) throw CInvalidArgException(failure);
    // The model is emptied only after the check has passed, so a refused document leaves the old
    // contents in place. Materials come before parts because meshes refer to them by index.
    if (document.options[kOptClear]) msModel_Destroy(model);
    TransferMaterials(document, model);
    TransferParts(document, model);
}

bool PreviewStep(CMPDocument& document, const std::string& path, const LoadOptions& options) {
    document.ClearDocument();
    return PreviewModel(document, path, options);
}

void FinalLoadStep(CMPDocument& document, int level, const LoadOptions* options) {
    // New options are applied only to a document whose preview worked; the level load is called
    // either way.
    if (options && document.result.ok() && document.nodes) ApplyOptions(document, *options);
    LoadChosenLevel(document, level);
}

bool ReadyForTransfer(const CMPDocument& document) {
    return document.nodes && document.result.ok();
}

ImportResult RunImport(const std::string& path, const LoadOptions& options, CMPDocument& document,
                       msModel* model) {
    ImportResult result;
    const auto start = std::chrono::steady_clock::now();
    try {
        // The returned value is not needed: a failed preview shows in document.result, which
        // ReadyForTransfer reads after the final load.
        PreviewStep(document, path, options);
        // No options are passed, as the preview has already loaded with the same ones.
        FinalLoadStep(document, options.level);
        if (ReadyForTransfer(document)) {
            ImportIntoModel(document, model);
            // Reached only when the transfer did not throw, so imported stays false after any
            // failure in it.
            result.imported = true;
        } else {
            result.failure = DescribeLoadResult(document.result);
        }
    } catch (const CException& e) {
        result.failure = std::string("the import failed: ") + e.what();
    } catch (const std::bad_alloc&) {
        result.failure = "the import failed: out of memory";
    }
    // Copied after the handlers, so the load result and warnings are reported for failed imports
    // too.
    result.load = document.result;
    result.warnings = document.warnings;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

ImportResult RunImport(const std::string& path, const LoadOptions& options, CMPDocument& document,
                       ModelStore& store) {
    // A copy, not a reference, so that the earlier operations can be put back once the store's
    // have replaced them. The switch must come before the inner RunImport, whose model calls all
    // go through the operations in use.
    const HostModelOperations previous = HostOperations();
    SetHostOperations(ModelStoreOperations());
    ImportResult result = RunImport(path, options, document, store.handle());
    SetHostOperations(previous);
    return result;
}

std::string DescribeImportFailure(const std::string& path, const ImportResult& result) {
    // The failure text is preferred, as it also covers the transfer; without one, the load result
    // is described.
    return path + ": " + (result.failure.empty() ? DescribeLoadResult(result.load) : result.failure);
}
