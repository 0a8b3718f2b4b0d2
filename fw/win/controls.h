// Standard controls: push buttons and check boxes, static texts and drop-down lists.
#pragma once

#include "fw/win/window.h"

#include <string>

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)

  public:
    bool Create(const char* caption, DWORD style, const RECT& rect, HWND parent, UINT id) {
        return CreateEx(0, "BUTTON", caption, style, rect, parent, id);
    }
    // BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
    int GetCheck() const { return int(SendMessage(BM_GETCHECK)); }
    void SetCheck(int state) { SendMessage(BM_SETCHECK, WPARAM(state)); }
};

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)

  public:
    bool Create(const char* text, DWORD style, const RECT& rect, HWND parent, UINT id) {
        return CreateEx(0, "STATIC", text, style, rect, parent, id);
    }
};

class CComboBox : public CWnd {
    DECLARE_DYNAMIC(CComboBox)

  public:
    bool Create(DWORD style, const RECT& rect, HWND parent, UINT id) {
        return CreateEx(0, "COMBOBOX", "", style, rect, parent, id);
    }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    // Index of the new entry (its sorted place in a sorted list), or CB_ERR.
    int AddString(const std::string& text) {
        return int(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    }
    int GetCount() const { return int(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return int(SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) { return int(SendMessage(CB_SETCURSEL, WPARAM(index))); }
    std::string GetLBText(int index) const;
    // Index of the first entry after start equal to text without regard to case, or CB_ERR.
    int FindStringExact(int start, const std::string& text) const {
        return int(SendMessage(CB_FINDSTRINGEXACT, WPARAM(start), reinterpret_cast<LPARAM>(text.c_str())));
    }
};
