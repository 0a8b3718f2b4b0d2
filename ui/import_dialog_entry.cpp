/*
 * Shows the import file dialog and, when it closes with OK, passes the document it holds on to the
 * host model.
 */
#include "ui/import_dialog_entry.h"

#include "fw/win/window.h"
#include "plugin/import_sequence.h"
#include "ui/import_file_dialog.h"

namespace {
constexpr const char* kFilter = "Freelancer Model Files (*.cmp *.3db)|*.cmp;*.3db|Cmp Files "
                                "(*.cmp)|*.cmp|3DB Files (*.3db)|*.3db|All Files "
                                "(*.*)|*.*||";
}

int RunImportDialog(msModel* model, void* moduleInstance) {
    HINSTANCE instance = static_cast<HINSTANCE>(moduleInstance);
    if (instance) fw::win::SetResourceInstance(instance);
    CImportFileDialog dialog(kFilter);
    dialog.m_ofn.hInstance = instance ? instance : fw::win::ResourceInstance();
    // Any other answer, such as Cancel, skips the transfer; the return value is 0 either way.
    if (dialog.DoModal() == IDOK) ImportIntoModel(dialog.m_document, model);
    return 0;
}
