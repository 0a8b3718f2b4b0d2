#include "ui/dialog_buttons.h"

#include "fw/win/folder_browser.h"
#include "ui/settings.h"

#include <shlobj.h>

IMPLEMENT_DYNAMIC(CDirButton, CButton)
IMPLEMENT_DYNAMIC(CModeButton, CButton)
IMPLEMENT_DYNAMIC(COptButton, CButton)

const char* ModeCaption(int mode) {
    switch (mode) {
    case kImportModel:
        return "Model";
    case kImportModelAndHardpoints:
        return "Model + Hardpoints";
    case kImportHardpoints:
        return "Hardpoints";
    default:
        return nullptr;
    }
}

const char* OptionKeyForControl(int id) {
    int index = id - 3006;
    return index >= 0 && index < 5 ? settings::kOptionKeys[index] : nullptr;
}

void CDirButton::OnLButtonDown(UINT, POINT) {
    if (!fw::win::CursorInClientArea(m_hWnd)) {
        Default();
        return;
    }
    g_strTexturesFolder = settings::GetString(settings::kTexturesFolder, "");
    std::string path;
    // No owner: the import dialog stays enabled while the browser is open.
    fw::win::BrowseResult result =
        fw::win::BrowseForFolder(nullptr, CSIDL_DRIVES, kFolderBrowserTitle, kFolderBrowserFlags, path);
    if (result == fw::win::BrowseResult::Cancelled) {
        Default();
        return;
    }
    if (result == fw::win::BrowseResult::NoPath) return;
    settings::WriteString(settings::kTexturesFolder, path);
    SetWindowText(path);
    g_strTexturesFolder = path;
    Default();
}

void CModeButton::UpdateMode() {
    int state = GetCheck();
    if (const char* caption = ModeCaption(state)) SetWindowText(caption);
    settings::WriteInt(settings::kImport, state);
}

// The platform changes the state when the click completes (button up), so at the press the state read
// is the one before this click.
void CModeButton::OnLButtonDown(UINT, POINT) {
    Default();
    UpdateMode();
}

void COptButton::OnLButtonDown(UINT, POINT) {
    Default();
    if (!fw::win::CursorInClientArea(m_hWnd)) return;
    const char* key = OptionKeyForControl(GetDlgCtrlID());
    if (!key) return;
    // The state that the click is about to give the box.
    settings::WriteInt(key, GetCheck() == BST_UNCHECKED ? 1 : 0);
}
