#include "plugin/import_dialog_entry.h"

#include "fw/win/window.h"
#include "plugin/import_sequence.h"
#include "ui/import_file_dialog.h"

namespace {

constexpr const char* kFilter = "Freelancer Model Files (*.cmp *.3db)|*.cmp;*.3db|Cmp Files "
                                "(*.cmp)|*.cmp|3DB Files (*.3db)|*.3db|All Files "
                                "(*.*)|*.*||";

// The dialog's loads are the import sequence's first two steps.
class SequenceLoader : public DocumentLoader {
  public:
    void Preview(CMPDocument& document, const std::string& path, const LoadOptions& options) override {
        PreviewStep(document, path, options);
    }
    void FinalLoad(CMPDocument& document, int level) override { FinalLoadStep(document, level); }
};

} // namespace

int RunImportDialog(msModel* model, void* moduleInstance) {
    HINSTANCE instance = static_cast<HINSTANCE>(moduleInstance);
    if (instance) fw::win::SetResourceInstance(instance);
    SequenceLoader loader;
    CImportFileDialog dialog(kFilter, loader);
    dialog.m_ofn.hInstance = instance ? instance : fw::win::ResourceInstance();
    if (dialog.DoModal() == IDOK) ImportIntoModel(dialog.m_document, model);
    return 0;
}
