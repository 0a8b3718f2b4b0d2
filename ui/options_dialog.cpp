/*
 * Runs a modal dialog that edits six on/off options and picks a textures folder. Opening sets the
 * boxes from the settings store; the folder button shows g_strTexturesFolder, or the stored folder
 * when that is empty. A picked folder is held in m_strFolder and the global is left alone, so the
 * caller has to take it over. Teardown copies the boxes to m_boxStates and writes them, and a
 * picked folder, to the store. The order of m_optionKeys must match both the control identifiers
 * from IDC_OPT_EXTRACT on and m_boxStates.
 */
#include "ui/options_dialog.h"

#include "fw/win/controls.h"
#include "fw/win/edit_browse.h"
#include "fw/win/folder_browser.h"
#include "ui/dialog_buttons.h"
#include "ui/resource_ids.h"
#include "ui/settings.h"

#include <shlobj.h>

#include <algorithm>

IMPLEMENT_DYNAMIC(COptDialog, CDialog)

COptDialog::COptDialog(HWND owner) : CDialog(IDD_OPTIONS, owner) {}

INT_PTR COptDialog::DoModal() {
    // The class must exist before the base creates the template's controls, as a dialog with an
    // unknown control class is not created.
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
    ::SetDlgItemTextA(
        m_hWnd, IDC_OPT_FOLDER,
        CaptionOf(g_strTexturesFolder.empty() ? settings::TexturesFolder() : g_strTexturesFolder).c_str());
    FitCaptions();
    CentreOnOwner();
    return TRUE;
}

// Over the middle of the owner, moved inside the owner's screen where it would stand out of it.
void COptDialog::CentreOnOwner() {
    HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (!owner) return;
    RECT own = {}, over = {};
    ::GetWindowRect(m_hWnd, &own);
    ::GetWindowRect(owner, &over);
    const int width = own.right - own.left, height = own.bottom - own.top;
    int left = (over.left + over.right - width) / 2;
    int top = (over.top + over.bottom - height) / 2;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (::GetMonitorInfoA(::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // The outer max wins, so a dialog wider than the work area keeps its left edge visible.
        // With width 300, an owner from 1700 to 2100 gives 1750; a work area ending at 1920 pulls
        // that back to 1620.
        left = std::max<int>(work.left, std::min<int>(left, work.right - width));
        top = std::max<int>(work.top, std::min<int>(top, work.bottom - height));
    }
    ::SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The template's places are kept; a label or box whose caption does not fit under the dialog's font is
// widened to the right over free space, keeping the template's margin (7 units) from the dialog's edge.
void COptDialog::FitCaptions() {
    RECT margin = {7, 0, 0, 0};
    ::MapDialogRect(m_hWnd, &margin);
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const int id = ::GetDlgCtrlID(child);
        // Static labels have the identifier -1, which may come back as its 16-bit form 0xFFFF.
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
    // Browsing starts at the folder picked earlier in this dialog, then the one in force, then the
    // stored one.
    std::string start = m_strFolder.empty() ? g_strTexturesFolder : m_strFolder;
    if (start.empty()) start = settings::TexturesFolder();
    std::string path;
    if (fw::win::BrowseForFolder(nullptr, CSIDL_DRIVES, kFolderBrowserTitle, kFolderBrowserFlags, path,
                                 start) != fw::win::BrowseResult::Chosen)
        return;
    m_strFolder = path;
    ::SetDlgItemTextA(m_hWnd, IDC_OPT_FOLDER, CaptionOf(path).c_str());
}

void COptDialog::OnDestroy() {
    // Without the seven keys from OnInitDialog the indexes below would be out of range;
    // m_boxStates then stays at -1.
    if (m_optionKeys.size() >= 7) {
        for (int i = 0; i < 6; ++i) {
            // Recorded apart from the write, so the caller can read the state even if the store
            // does not keep it.
            m_boxStates[i] = IsDlgButtonChecked(IDC_OPT_EXTRACT + i) == BST_CHECKED ? 1 : 0;
            settings::WriteInt(m_optionKeys[size_t(i)].c_str(), m_boxStates[i]);
        }
        // With no folder chosen here the stored one stays.
        if (!m_strFolder.empty()) settings::WriteString(m_optionKeys[6].c_str(), m_strFolder);
    }
    CDialog::OnDestroy();
}
