/*
 * Runs one import from file to host model: the document is cleared and previewed, the chosen level
 * is loaded, and only a document with nodes and a good result is transferred. The CMPDocument is
 * the state these steps share, so their order matters. A CException or a lack of memory on the way
 * becomes text in the ImportResult. The overload for a ModelStore runs the same sequence with the
 * host operations switched to that store.
 */
#include "plugin/import_sequence.h"

#include "fw/exceptions.h"
#include "host/model_store.h"
#include "host/transfer.h"
#include "model/model_loading.h"

#include <chrono>
#include <new>

void ImportIntoModel(CMPDocument& document, msModel* model) {
    if (document.options[kOptClear]) msModel_Destroy(model);
    TransferMaterials(document, model);
    const int count = document.parts.GetSize();
    for (int i = 0; i < count; ++i)
        TransferPart(document, i, model);
    if (document.options[kOptImportHPLast]) AddAllHardpointMarkers(document, model);
}

bool PreviewStep(CMPDocument& document, const std::string& path, const LoadOptions& options) {
    document.ClearDocument();
    return PreviewModel(document, path, options);
}

void FinalLoadStep(CMPDocument& document, int level, const LoadOptions* options) {
    // After a failed preview, or with null options, the level load still runs, on the settings the
    // document already has.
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
        PreviewStep(document, path, options);
        FinalLoadStep(document, options.level);
        if (ReadyForTransfer(document)) {
            ImportIntoModel(document, model);
            result.imported = true;
        } else {
            result.failure = DescribeLoadResult(document.result);
        }
    } catch (const CException& e) {
        result.failure = std::string("the import failed: ") + e.what();
    } catch (const std::bad_alloc&) {
        result.failure = "the import failed: out of memory";
    }
    // Filled in after the try block, so a caught exception still leaves the caller the load
    // result, warnings and time spent.
    result.load = document.result;
    result.warnings = document.warnings;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

ImportResult RunImport(const std::string& path, const LoadOptions& options, CMPDocument& document,
                       ModelStore& store) {
    // Kept so that the caller's operations are back in place after the run.
    const HostModelOperations previous = HostOperations();
    SetHostOperations(ModelStoreOperations());
    ImportResult result = RunImport(path, options, document, store.handle());
    SetHostOperations(previous);
    return result;
}

std::string DescribeImportFailure(const std::string& path, const ImportResult& result) {
    return path + ": " + (result.failure.empty() ? DescribeLoadResult(result.load) : result.failure);
}
