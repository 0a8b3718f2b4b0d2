#include "plugin/import_dialog_entry.h"

#include "fw/win/window.h"
#include "host/import_sequence.h"
#include "materials/library_index.h"
#include "plugin/command_failure.h"
#include "ui/import_file_dialog.h"

namespace {

constexpr const char* kFilter = "Freelancer Model Files (*.cmp *.3db)|*.cmp;*.3db|Cmp Files "
                                "(*.cmp)|*.cmp|3DB Files (*.3db)|*.3db|All Files "
                                "(*.*)|*.*||";

// The dialog's loads are the import sequence's first two steps. They share the user's library index,
// read at the first load and written after the final one.
class SequenceLoader : public DocumentLoader {
  public:
    void Preview(CMPDocument& document, const std::string& path, const LoadOptions& options) override {
        PreviewStep(document, path, WithIndex(options));
    }
    void FinalLoad(CMPDocument& document, int level, const LoadOptions& options) override {
        const LoadOptions indexed = WithIndex(options);
        FinalLoadStep(document, level, &indexed);
        if (m_index) m_index->SaveIfChanged(); // a cache: a failure to keep it changes nothing else
    }

  private:
    LoadOptions WithIndex(LoadOptions options) {
        if (!m_index) {
            const std::string file = DefaultLibraryIndexFile();
            if (!file.empty()) m_index = std::make_shared<LibraryIndex>(file);
        }
        options.libraryIndex = m_index;
        return options;
    }
    std::shared_ptr<LibraryIndex> m_index;
};

} // namespace

int RunImportDialog(msModel* model, void* moduleInstance) {
    HINSTANCE instance = static_cast<HINSTANCE>(moduleInstance);
    if (instance) fw::win::SetResourceInstance(instance);
    SequenceLoader loader;
    CImportFileDialog dialog(kFilter, loader);
    dialog.m_ofn.hInstance = instance ? instance : fw::win::ResourceInstance();
    if (dialog.DoModal() != IDOK) return 0;

    // Nothing reaches the host model unless the document is good and passes the transfer's check, so a
    // failed import leaves the model as it was.
    CMPDocument& document = dialog.m_document;
    const std::string path = dialog.ChosenPath().empty() ? document.modelPath : dialog.ChosenPath();
    if (!dialog.LoadFailure().empty()) throw ImportFailure(path, dialog.LoadFailure());
    if (!ReadyForTransfer(document))
        throw ImportFailure(path, path.empty() ? std::string("no model file was chosen")
                                               : DescribeLoadFailure(document.result));
    try {
        ImportIntoModel(document, model);
    } catch (...) {
        throw ImportFailure(path, DescribeException(std::current_exception()));
    }
    return 0;
}
