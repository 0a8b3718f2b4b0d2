// The common open-file dialog in its older explorer style with a hook procedure. The system creates an
// empty child dialog for the hook inside the visible dialog; the object is attached to that child, so
// its handlers see the child's messages and the dialog's notifications. The dialog is the wide one: names
// it gives are UTF-8 whatever the process's code page.
#pragma once

#include "fw/win/dialog.h"

#include <commdlg.h>

#include <string>
#include <vector>

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)

  public:
    // filter: descriptions and patterns separated by "|", ending with "||". structSize 0: the whole
    // OPENFILENAMEW.
    CFileDialog(bool openFileDialog, const char* defaultExt, const char* fileName, DWORD flags,
                const char* filter, HWND parent = nullptr, DWORD structSize = 0);

    INT_PTR DoModal() override;

    // While the dialog is open: the selected item's full path; afterwards the chosen file.
    std::string GetPathName() const;
    // Extension of GetPathName's file name, without the dot; empty when it has none.
    std::string GetFileExt() const;
    // The visible dialog (the parent of the hook's child window); null when not open.
    HWND GetFileDialogWindow() const { return m_hWnd ? ::GetParent(m_hWnd) : nullptr; }

    OPENFILENAMEW m_ofn;

  protected:
    // The selection in the file list changed.
    virtual void OnFileNameChange() {}
    // The system has finished arranging the dialog's controls (after the dialog start).
    virtual void OnInitDone() {}
    // Open (or Save) was confirmed for path, the file chosen, whether selected in the list or typed; the
    // dialog closes with OK after it.
    virtual void OnFileNameOK(const std::string& path) { (void)path; }
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
    // The child has no buttons of its own: OK and Cancel belong to the visible dialog.
    BOOL OnCommand(WPARAM, LPARAM) override { return FALSE; }

  private:
    static UINT_PTR CALLBACK HookProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);

    bool m_openFileDialog;
    std::wstring m_defaultExt;
    std::wstring m_filter; // with NULs in place of "|"
    std::vector<wchar_t> m_fileName;
};
