/*
 * Runs a modal dialog and ties a CDialog object to its window. DoModal passes the object as the
 * creation parameter, WM_INITDIALOG hands it back, and StartDialog attaches it before
 * OnInitDialog, which can therefore use the window. It returns once EndDialog has been called.
 */
#include "fw/win/dialog.h"

#include <exception>
#include <string>

IMPLEMENT_DYNAMIC(CDialog, CWnd)

INT_PTR CDialog::DoModal() {
    return ::DialogBoxParamA(fw::win::ResourceInstance(), MAKEINTRESOURCEA(m_templateId),
                             fw::win::SafeOwner(m_parent), &CDialog::StaticDlgProc,
                             reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::OnCommand(WPARAM wp, LPARAM) {
    // Enter and Esc also arrive as IDOK and IDCANCEL with this code, so they take the same path as
    // the buttons.
    if (HIWORD(wp) != BN_CLICKED) return FALSE;
    switch (LOWORD(wp)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

INT_PTR CDialog::StartDialog(CDialog* dialog, HWND window) {
    if (!dialog) return TRUE;
    dialog->SubclassWindow(window);
    try {
        return dialog->OnInitDialog();
    } catch (const std::exception& e) {
        fw::win::ShowError(window, std::string("Unexpected error: ") + e.what());
    } catch (...) {
        fw::win::ShowError(window, "Unexpected error");
    }
    // Reached after a caught exception: the dialog stays open once the message is closed.
    return TRUE;
}

// Messages reach the object through its window procedure (SubclassWindow); this procedure only starts
// the dialog and leaves everything else to the system's dialog handling.
INT_PTR CALLBACK CDialog::StaticDlgProc(HWND window, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) return StartDialog(reinterpret_cast<CDialog*>(lp), window);
    return FALSE;
}
