// One import, step by step: the preview of the selected file, the final load of the chosen level and the
// transfer into the host model. The import dialog runs the first two as the user selects and closes; the
// headless import (flimport, tests) runs all three at once through RunImport.
#pragma once

#include "host/host_model.h"
#include "model/document.h"

#include <string>
#include <vector>

class ModelStore;

// Whether the transfer can run to its end: every part's meshes, their triangles and corner vertices and
// their bound materials, and every hardpoint's part, lie inside the document's arrays (only what the
// import mode transfers is looked at). Empty when they do; otherwise what does not, for a person.
std::string CheckTransfer(const CMPDocument& document);

// Checks the document (CheckTransfer), then empties the host model when "Clear" is on, creates the
// materials, transfers every part in array order (root first) and, with "ImportHPLast" on, all hardpoint
// markers after the last part. A document that fails the check raises CInvalidArgException with the
// check's text before the host model is touched.
void ImportIntoModel(CMPDocument& document, msModel* model);

// The preview step: the document emptied, the file read and level 0 loaded with the options.
bool PreviewStep(CMPDocument& document, const std::string& path, const LoadOptions& options);
// The final step: the chosen level loaded. With options given, they replace the preview's options first
// (the state of the dialog when it closed).
void FinalLoadStep(CMPDocument& document, int level, const LoadOptions* options = nullptr);
// Whether the document may be transferred: a model previewed and loaded without failure.
bool ReadyForTransfer(const CMPDocument& document);

struct ImportResult {
    LoadResult load;                   // what the preview and the final load gave
    std::vector<LoadWarning> warnings; // what they could not do
    bool imported = false;             // the transfer ran to its end
    std::string failure;               // why the load or the transfer failed, for a person
    double seconds = 0;
    bool ok() const { return imported; }
};

// Preview, final load of options.level and, when both succeeded, the transfer into the model. Framework
// exceptions and exhausted memory end the import and are reported in the result; nothing is thrown.
ImportResult RunImport(const std::string& path, const LoadOptions& options, CMPDocument& document,
                       msModel* model);
// The same into a model store, with the store's operations in use for the call.
ImportResult RunImport(const std::string& path, const LoadOptions& options, CMPDocument& document,
                       ModelStore& store);

// "<path>: <what failed>" for a person.
std::string DescribeImportFailure(const std::string& path, const ImportResult& result);
