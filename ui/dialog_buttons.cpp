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
        return "Mo&del";
    case kImportModelAndHardpoints:
        return "Mo&del + Hardpoints";
    case kImportHardpoints:
        return "Har&dpoints";
    default:
        return nullptr;
    }
}

const char* OptionKeyForControl(int id) {
    // 3006 gives entry 0 and 3010 entry 4; 3005 and 3011 give null.
    int index = id - 3006;
    return index >= 0 && index < 5 ? settings::kOptionKeys[index] : nullptr;
}

std::string CaptionOf(const std::string& text) {
    std::string caption;
    caption.reserve(text.size());
    for (char c : text) {
        if (c == '&') caption += '&';
        caption += c;
    }
    return caption;
}

void CDirButton::OnLButtonDown(UINT, POINT) {
    if (!fw::win::CursorInClientArea(m_hWnd)) {
        Default();
        return;
    }
    ChooseFolder();
}

// The space key pushes the button on its press and clicks it on its release: the browser opens after the
// release, with the button released.
LRESULT CDirButton::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    const bool spaceUp = msg == WM_KEYUP && wp == VK_SPACE && (SendMessage(BM_GETSTATE) & BST_PUSHED);
    const LRESULT result = CButton::WindowProc(msg, wp, lp);
    if (spaceUp && m_hWnd) ChooseFolder();
    return result;
}

// The folder is the dialog's, which may differ from the stored one when the store cannot be written.
void CDirButton::ChooseFolder() {
    if (g_strTexturesFolder.empty()) g_strTexturesFolder = settings::TexturesFolder();
    std::string path;
    // No owner: the import dialog stays enabled while the browser is open.
    if (fw::win::BrowseForFolder(nullptr, CSIDL_DRIVES, kFolderBrowserTitle, kFolderBrowserFlags, path,
                                 g_strTexturesFolder) != fw::win::BrowseResult::Chosen) {
        ShowFolder(g_strTexturesFolder);
        return;
    }
    g_strTexturesFolder = path;
    ShowFolder(path);
    settings::WriteString(settings::kTexturesFolder, path);
}

void CModeButton::UpdateMode() {
    int state = GetCheck();
    if (const char* caption = ModeCaption(state)) SetWindowText(caption);
    settings::WriteInt(settings::kImport, state);
}

namespace {

// Messages after which the system has drawn a button at once, outside WM_PAINT.
bool DrawnBySystem(UINT msg) {
    switch (msg) {
    case BM_SETSTATE:
    case BM_SETCHECK:
    case BM_SETSTYLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
    case WM_SETFONT:
    case WM_UPDATEUISTATE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CAPTURECHANGED:
        return true;
    default:
        return false;
    }
}

} // namespace

LRESULT CModeButton::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT paint = {};
        HDC dc = ::BeginPaint(m_hWnd, &paint);
        Paint(dc);
        ::EndPaint(m_hWnd, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    default:
        break;
    }
    const LRESULT result = CButton::WindowProc(msg, wp, lp);
    if (m_hWnd && DrawnBySystem(msg) && ::IsWindowVisible(m_hWnd)) {
        HDC dc = ::GetDC(m_hWnd);
        Paint(dc);
        ::ReleaseDC(m_hWnd, dc);
    }
    return result;
}

// A push button's face: sunken while the mouse or the space key holds it, the caption centred with its
// mnemonic, the focus frame inside the edge.
void CModeButton::Paint(HDC dc) {
    RECT face = {};
    GetClientRect(&face);
    const bool pushed = (SendMessage(BM_GETSTATE) & BST_PUSHED) != 0;
    ::DrawFrameControl(dc, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0u));

    const int edge = ::GetSystemMetrics(SM_CXEDGE);
    RECT text = face;
    ::InflateRect(&text, -2 * edge, -edge);
    if (pushed) ::OffsetRect(&text, 1, 1);
    HGDIOBJ oldFont = ::SelectObject(dc, GetFont() ? GetFont() : ::GetStockObject(DEFAULT_GUI_FONT));
    const int oldMode = ::SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColor =
        ::SetTextColor(dc, ::GetSysColor(::IsWindowEnabled(m_hWnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    const LRESULT cues = SendMessage(WM_QUERYUISTATE);
    const std::string caption = GetWindowText();
    ::DrawTextA(dc, caption.c_str(), int(caption.size()), &text,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | ((cues & UISF_HIDEACCEL) ? DT_HIDEPREFIX : 0u));
    ::SetTextColor(dc, oldColor);
    ::SetBkMode(dc, oldMode);
    ::SelectObject(dc, oldFont);

    if (::GetFocus() == m_hWnd && !(cues & UISF_HIDEFOCUS)) {
        RECT focus = face;
        ::InflateRect(&focus, -(edge + 1), -(edge + 1));
        ::DrawFocusRect(dc, &focus);
    }
}

void COptButton::OnCheckChanged() {
    if (const char* key = OptionKeyForControl(GetDlgCtrlID()))
        settings::WriteInt(key, GetCheck() == BST_UNCHECKED ? 0 : 1);
}
