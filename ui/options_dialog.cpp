#include "ui/options_dialog.h"

#include "fw/win/controls.h"
#include "fw/win/edit_browse.h"
#include "fw/win/folder_browser.h"
#include "ui/dialog_buttons.h"
#include "ui/resource_ids.h"
#include "ui/settings.h"

#include <shlobj.h>

IMPLEMENT_DYNAMIC(COptDialog, CDialog)

COptDialog::COptDialog() : CDialog(IDD_OPTIONS, nullptr) {}

INT_PTR COptDialog::DoModal() {
    fw::win::RegisterEditBrowseClass();
    INT_PTR result = CDialog::DoModal();
    fw::win::UnregisterEditBrowseClass();
    return result;
}

BOOL COptDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    for (const char* key :
         {settings::kExtractTextures, settings::kSearch, settings::kFrontToBack, settings::kRegroup,
          settings::kArrow, settings::kClear, settings::kTexturesFolder})
        m_optionKeys.push_back(key);
    for (int i = 0; i < 6; ++i)
        CheckDlgButton(IDC_OPT_EXTRACT + i, settings::GetInt(m_optionKeys[size_t(i)].c_str(), 1) != 0
                                                ? BST_CHECKED
                                                : BST_UNCHECKED);
    FitCaptions();
    return TRUE;
}

// The template's places are kept; a label or box whose caption does not fit under the dialog's font is
// widened to the right over free space, keeping the template's margin (7 units) from the dialog's edge.
void COptDialog::FitCaptions() {
    RECT margin = {7, 0, 0, 0};
    ::MapDialogRect(m_hWnd, &margin);
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const int id = ::GetDlgCtrlID(child);
        const bool label = id == -1 || id == 0xFFFF;
        if (label || (id >= IDC_OPT_EXTRACT && id <= IDC_OPT_CLEAR))
            fw::win::GrowIntoFreeSpace(child, fw::win::CaptionWidth(child), margin.left, margin.left);
    }
}

BOOL COptDialog::OnCommand(WPARAM wp, LPARAM lp) {
    if (LOWORD(wp) == IDC_OPT_FOLDER && HIWORD(wp) == BN_CLICKED) {
        OnFolderButton();
        return TRUE;
    }
    // Nothing reads the edit-with-browse field: its changes are taken and dropped.
    if (LOWORD(wp) == IDC_OPT_FOLDER_EDIT && HIWORD(wp) == EN_CHANGE) return TRUE;
    return CDialog::OnCommand(wp, lp);
}

void COptDialog::OnFolderButton() {
    std::string path;
    if (fw::win::BrowseForFolder(nullptr, CSIDL_DRIVES, kFolderBrowserTitle, kFolderBrowserFlags, path) ==
        fw::win::BrowseResult::Chosen)
        m_strFolder = path;
}

void COptDialog::OnDestroy() {
    if (m_optionKeys.size() >= 7) {
        for (int i = 0; i < 6; ++i)
            settings::WriteInt(m_optionKeys[size_t(i)].c_str(),
                               IsDlgButtonChecked(IDC_OPT_EXTRACT + i) == BST_CHECKED);
        // With no folder chosen here the stored one stays.
        if (!m_strFolder.empty()) settings::WriteString(m_optionKeys[6].c_str(), m_strFolder);
    }
    CDialog::OnDestroy();
}
