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

  protected:
    // After the system's own handling of a completed click (mouse release, space key or BM_CLICK) that
    // changed the check state; not for SetCheck.
    virtual void OnCheckChanged() {}
    LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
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
    // The height of the opened list, in entries: a drop-down list opens as tall as the window was made,
    // less its field, so a window made as tall as its field opens to nothing. Call after the font is set.
    void SetVisibleItems(int count);
    // The width of the opened list: wide enough for the widest entry and the scroll bar, at least the
    // field's width and at most maxWidth.
    void FitDroppedWidth(int maxWidth);
};

namespace fw::win {
// The width that a static text, push button or check box needs to show its caption whole in its font.
int CaptionWidth(HWND control, const std::string& caption);
int CaptionWidth(HWND control);

// The right edge up to which a control can grow over free space: the nearest sibling with the visible
// style that starts right of it and shares some of its rows, less margin, or else the parent's client
// edge, less edgeMargin.
int FreeRightEdge(HWND control, int margin, int edgeMargin);
// Grows a control's right edge over free space until it is need pixels wide; its position stays.
void GrowIntoFreeSpace(HWND control, int need, int margin, int edgeMargin);
} // namespace fw::win
