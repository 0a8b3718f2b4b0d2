// Modal dialogs from a dialog template resource of the layer's module.
#pragma once

#include "fw/win/window.h"

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

  public:
    // parent: the owner's window, or null for the thread's active window (see SafeOwner).
    explicit CDialog(UINT templateId, HWND parent = nullptr) : m_templateId(templateId), m_parent(parent) {}

    // IDOK, IDCANCEL or what EndDialog was given; -1 when the dialog cannot be created.
    virtual INT_PTR DoModal();
    void EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }

    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    void CheckDlgButton(int id, UINT state) { ::CheckDlgButton(m_hWnd, id, state); }

  protected:
    // The dialog start; true lets the system set the focus.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;

    // Attaches the object to its dialog window and runs its dialog start, catching what it throws.
    static INT_PTR StartDialog(CDialog* dialog, HWND window);

    UINT m_templateId;
    HWND m_parent;

  private:
    static INT_PTR CALLBACK StaticDlgProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
};
