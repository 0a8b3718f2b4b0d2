#include "fw/win/controls.h"

#include <algorithm>
#include <vector>

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)

LRESULT CButton::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    // The system changes an automatic button's state when the click completes, inside its handling of
    // the release (BM_CLICK sends a press and a release).
    const bool completes = msg == WM_LBUTTONUP || (msg == WM_KEYUP && wp == VK_SPACE);
    if (!completes) return CWnd::WindowProc(msg, wp, lp);
    // Read before the system handles the release, because afterwards the old state is gone; a
    // release that changes nothing, such as one outside the button, then reports nothing.
    const int before = GetCheck();
    const LRESULT result = CWnd::WindowProc(msg, wp, lp);
    // The click notifies the parent during the call above, and the parent may destroy the window
    // there, so the handle is tested first.
    if (m_hWnd && GetCheck() != before) OnCheckChanged();
    return result;
}

void CComboBox::SetVisibleItems(int count) {
    RECT field = {};
    GetWindowRect(&field);
    // Item 0 asks for the height of a list entry; -1 would ask for that of the field.
    const LRESULT item = SendMessage(CB_GETITEMHEIGHT, 0);
    if (item <= 0 || count <= 0) return;
    // With a field 21 pixels high, 10 entries of 13 and a border of 1, the window is made 21 + 130
    // + 2 = 153 high.
    const int height = (field.bottom - field.top) + count * int(item) + 2 * ::GetSystemMetrics(SM_CYBORDER);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, field.right - field.left, height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CComboBox::FitDroppedWidth(int maxWidth) {
    RECT field = {};
    GetWindowRect(&field);
    int widest = 0;
    HDC dc = ::GetDC(m_hWnd);
    // Text is measured in the font selected into the device context, which is not the control's
    // font until this line.
    HGDIOBJ old = ::SelectObject(dc, GetFont());
    for (int i = 0; i < GetCount(); ++i) {
        const std::string text = GetLBText(i);
        SIZE size = {};
        ::GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
        widest = std::max(widest, int(size.cx));
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    const int wanted = widest + ::GetSystemMetrics(SM_CXVSCROLL) + 4 * ::GetSystemMetrics(SM_CXEDGE);
    // The field's width wins over maxWidth: with a field of 100 and a wanted width of 180, a
    // maxWidth of 150 gives 150, but one of 80 gives 100.
    const int width = std::max(int(field.right - field.left), std::min(wanted, maxWidth));
    SendMessage(CB_SETDROPPEDWIDTH, WPARAM(width));
}

namespace fw::win {

namespace {
bool IsButton(HWND control) {
    char className[16] = {};
    ::GetClassNameA(control, className, sizeof className);
    return lstrcmpiA(className, "BUTTON") == 0;
}
} // namespace

int CaptionWidth(HWND control, const std::string& caption) {
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0)));
    // As the control draws it: a mnemonic's "&" takes no room (static texts with SS_NOPREFIX show it).
    RECT extent = {0, 0, 0, 0};
    const bool noPrefix = (::GetWindowLongA(control, GWL_STYLE) & SS_NOPREFIX) && !IsButton(control);
    ::DrawTextA(dc, caption.c_str(), int(caption.size()), &extent,
                DT_CALCRECT | DT_SINGLELINE | (noPrefix ? DT_NOPREFIX : 0u));
    const SIZE text = {extent.right - extent.left, extent.bottom - extent.top};
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);

    if (!IsButton(control)) return int(text.cx) + 2;
    const LONG style = ::GetWindowLongA(control, GWL_STYLE);
    const LONG type = style & BS_TYPEMASK;
    const int edge = ::GetSystemMetrics(SM_CXEDGE);
    const bool checkLike = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
                           type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    // A check box draws its glyph, a gap and the text with a focus frame around it; a push button (or a
    // push-like check box) its text inside a raised frame with a margin on each side.
    if (checkLike && !(style & BS_PUSHLIKE))
        return ::GetSystemMetrics(SM_CXMENUCHECK) + 3 * edge + int(text.cx) + 2;
    return int(text.cx) + 8 * edge;
}

int CaptionWidth(HWND control) {
    return CaptionWidth(control, WindowText(control));
}

int FreeRightEdge(HWND control, int margin, int edgeMargin) {
    HWND parent = ::GetParent(control);
    const RECT own = RectInParent(control);
    RECT client = {};
    ::GetClientRect(parent, &client);
    int limit = client.right - edgeMargin;
    for (HWND sibling = ::GetWindow(parent, GW_CHILD); sibling; sibling = ::GetWindow(sibling, GW_HWNDNEXT)) {
        // The window's own style: during a dialog start the dialog, and so every child, is not shown yet.
        if (sibling == control || !(::GetWindowLongA(sibling, GWL_STYLE) & WS_VISIBLE)) continue;
        const RECT other = RectInParent(sibling);
        // A sibling that touches the right edge counts. One that only meets the control's bottom
        // does not: rows 10 to 30 and rows 30 to 50 share none.
        const bool beside = other.left >= own.right && other.top < own.bottom && other.bottom > own.top;
        if (beside) limit = std::min(limit, int(other.left) - margin);
    }
    // Never left of the present edge, so a control that is already crowded is not asked to shrink.
    return std::max(limit, int(own.right));
}

void GrowIntoFreeSpace(HWND control, int need, int margin, int edgeMargin) {
    const RECT r = RectInParent(control);
    const int right = std::min(int(r.left) + need, FreeRightEdge(control, margin, edgeMargin));
    // Only growth is applied. With left at 10, a need of 120 and a free edge at 100, the control
    // ends at 100 and is 90 wide, less than it needs.
    if (right <= r.right) return;
    ::SetWindowPos(control, nullptr, r.left, r.top, right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace fw::win

std::string CComboBox::GetLBText(int index) const {
    LRESULT length = SendMessage(CB_GETLBTEXTLEN, WPARAM(index));
    if (length == CB_ERR || length <= 0) return std::string();
    // The length leaves out the closing NUL, which CB_GETLBTEXT writes as well.
    std::vector<char> text(size_t(length) + 1);
    LRESULT got = SendMessage(CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
    return got == CB_ERR ? std::string() : std::string(text.data(), size_t(got));
}
