/*
 * Ties the import dialog's buttons to the settings store, so that a change is kept at once and not
 * when the dialog closes. Captions and keys come from two lookups that return null for a value
 * they do not know, and the callers test for that before use. The folder button also keeps
 * g_strTexturesFolder in step with its caption.
 */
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
    // 3006 gives entry 0 and 3010 entry 4; 3005 and 3011 give null.
    int index = id - 3006;
    return index >= 0 && index < 5 ? settings::kOptionKeys[index] : nullptr;
}

void CDirButton::OnLButtonDown(UINT, POINT) {
    if (!fw::win::CursorInClientArea(m_hWnd)) {
        Default();
        return;
    }
    // Read again from the store, so a cancelled browse shows the stored folder.
    g_strTexturesFolder = settings::GetString(settings::kTexturesFolder, "");
    std::string path;
    // No owner: the import dialog stays enabled while the browser is open.
    if (fw::win::BrowseForFolder(nullptr, CSIDL_DRIVES, kFolderBrowserTitle, kFolderBrowserFlags, path) !=
        fw::win::BrowseResult::Chosen) {
        SetWindowText(g_strTexturesFolder);
        return;
    }
    settings::WriteString(settings::kTexturesFolder, path);
    SetWindowText(path);
    g_strTexturesFolder = path;
}

void CModeButton::UpdateMode() {
    int state = GetCheck();
    if (const char* caption = ModeCaption(state)) SetWindowText(caption);
    settings::WriteInt(settings::kImport, state);
}

void COptButton::OnCheckChanged() {
    if (const char* key = OptionKeyForControl(GetDlgCtrlID()))
        settings::WriteInt(key, GetCheck() == BST_UNCHECKED ? 0 : 1);
}
