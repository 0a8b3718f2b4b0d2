/*
 * Gives the system's edit control a browse button in its non-client area by running a window
 * procedure in front of the edit's own. Registration copies the EDIT class and keeps its procedure
 * in g_editProc, which EditBrowseProc calls, so it must come before such a window is created. Each
 * window's state hangs on it as a property from WM_NCCREATE to WM_NCDESTROY. WM_NCCALCSIZE
 * reserves the button's strip, painting and hit testing find the button from it, and a press there
 * opens the picker whose choice becomes the field's text.
 */
#include "fw/win/edit_browse.h"

#include "fw/win/folder_browser.h"
#include "fw/win/window.h"

#include <commdlg.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace fw::win {

namespace {

constexpr const char* kStateProperty = "fl.win.EditBrowse";

struct EditBrowseState {
    // Written by WM_NCCALCSIZE and read by ButtonRect, so it must match the strip last taken off
    // the client area.
    int mode = kBrowseNone;
    int buttonWidth = 0;
};

WNDPROC g_editProc = nullptr;
bool g_registered = false;

// Null until WM_NCCREATE has set the property, so the handlers test it before use.
EditBrowseState* StateOf(HWND window) {
    return static_cast<EditBrowseState*>(::GetPropA(window, kStateProperty));
}

// The button's rectangle in screen coordinates: right of the client area, as high as it.
RECT ButtonRect(HWND window, const EditBrowseState& state) {
    RECT client = {};
    ::GetClientRect(window, &client);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    // WM_NCCALCSIZE has already cut the strip off, so the button begins where the client area now
    // ends.
    return RECT{client.right, client.top, client.right + state.buttonWidth, client.bottom};
}

void PaintButton(HWND window, const EditBrowseState& state) {
    RECT button = ButtonRect(window, state);
    // A window DC counts from the window's own top left corner, hence the shift: a button at
    // screen x 580 in a window at 500 is drawn at 80.
    RECT frame = {};
    ::GetWindowRect(window, &frame);
    ::OffsetRect(&button, -frame.left, -frame.top);
    HDC dc = ::GetWindowDC(window);
    if (!dc) return;
    ::DrawFrameControl(dc, &button, DFC_BUTTON, DFCS_BUTTONPUSH);
    HGDIOBJ oldFont = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(window, WM_GETFONT, 0, 0)));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    char dots[] = "...";
    ::DrawTextA(dc, dots, 3, &button, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // Null when the control has no font of its own (WM_GETFONT gave null) and nothing was
    // selected; the DC's font is then unchanged.
    if (oldFont) ::SelectObject(dc, oldFont);
    ::ReleaseDC(window, dc);
}

void Browse(HWND window, int mode) {
    std::string chosen;
    if (mode == kBrowseFolder) {
        if (BrowseForFolder(::GetAncestor(window, GA_ROOT), CSIDL_DRIVES, nullptr,
                            BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, chosen) != BrowseResult::Chosen)
            return;
    } else if (mode == kBrowseFile) {
        std::vector<wchar_t> file(MAX_PATH * 4, L'\0');
        const std::wstring current = fw::Widen(WindowText(window));
        // Copies at most 1039 of the buffer's 1040 units, so a NUL always remains behind the name.
        // The field's present text is where the file dialog starts.
        std::copy_n(current.begin(), std::min(current.size(), file.size() - 1), file.begin());
        OPENFILENAMEW ofn = {};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = ::GetAncestor(window, GA_ROOT);
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = DWORD(file.size());
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
        // A cancelled dialog leaves the field's text as it was.
        if (!::GetOpenFileNameW(&ofn)) return;
        chosen = fw::Narrow(file.data());
    } else {
        return;
    }
    // A single-line edit tells its parent with EN_CHANGE.
    ::SetWindowTextW(window, fw::Widen(chosen).c_str());
}

LRESULT CALLBACK EditBrowseProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    EditBrowseState* state = StateOf(window);
    try {
        switch (msg) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lp);
            auto* fresh = new EditBrowseState;
            fresh->mode = EditBrowseModeFromCreationData(create ? create->lpCreateParams : nullptr);
            ::SetPropA(window, kStateProperty, fresh);
            // Goes on to the edit's own procedure below, which must see WM_NCCREATE too for the
            // control to be set up.
            break;
        }
        case WM_NCDESTROY: {
            // The edit's procedure handles its last message first; then the property goes before
            // the state it points to is deleted.
            LRESULT result = ::CallWindowProcA(g_editProc, window, msg, wp, lp);
            ::RemovePropA(window, kStateProperty);
            delete state;
            return result;
        }
        case WM_NCCALCSIZE: {
            LRESULT result = ::CallWindowProcA(g_editProc, window, msg, wp, lp);
            if (state && state->mode != kBrowseNone) {
                // The first rectangle is the proposed window rectangle on entry and the client
                // area once the edit's procedure has run. With wp set it is the first of the three
                // in the structure, otherwise lp points to it directly.
                RECT* client =
                    wp ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0] : reinterpret_cast<RECT*>(lp);
                // A square button, but no narrower than a scroll bar and no wider than half the
                // field. With a scroll bar of 17, a client area 100 by 20 gives a button of 20 and
                // leaves 80 for text; one 30 by 20 gives 15.
                state->buttonWidth =
                    std::max<int>(client->bottom - client->top, ::GetSystemMetrics(SM_CXVSCROLL));
                state->buttonWidth =
                    std::min<int>(state->buttonWidth, std::max<int>(0, client->right - client->left) / 2);
                client->right -= state->buttonWidth;
            }
            return result;
        }
        case WM_NCPAINT: {
            LRESULT result = ::CallWindowProcA(g_editProc, window, msg, wp, lp);
            if (state && state->mode != kBrowseNone) PaintButton(window, *state);
            return result;
        }
        case WM_NCHITTEST:
            if (state && state->mode != kBrowseNone) {
                POINT point = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                RECT button = ButtonRect(window, *state);
                // Any non-client code makes the system report a press here as WM_NCLBUTTONDOWN
                // instead of a click in the text; HTBORDER also starts no sizing.
                if (::PtInRect(&button, point)) return HTBORDER;
            }
            break;
        case WM_NCLBUTTONDOWN:
            if (state && state->mode != kBrowseNone) {
                // Both mouse messages carry screen coordinates, as ButtonRect does. The macros
                // keep the sign, which matters on a monitor left of or above the main one.
                POINT point = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                RECT button = ButtonRect(window, *state);
                if (::PtInRect(&button, point)) {
                    Browse(window, state->mode);
                    return 0;
                }
            }
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        // No exception may leave a window procedure, since its caller is the system. For
        // WM_NCCREATE the 0 returned also makes the window's creation fail.
        ShowError(window, std::string("Unexpected error: ") + e.what());
        return 0;
    } catch (...) {
        ShowError(window, "Unexpected error");
        return 0;
    }
    return ::CallWindowProcA(g_editProc, window, msg, wp, lp);
}

} // namespace

int EditBrowseModeFromText(const char* text, size_t size) {
    static const char kOpen[] = "<MFCEditBrowse_Mode>";
    if (!text) return kBrowseNone;
    std::string data(text, size);
    size_t at = data.find(kOpen);
    if (at == std::string::npos) return kBrowseNone;
    // Steps over the tag without counting the array's closing NUL.
    at += sizeof kOpen - 1;
    size_t end = data.find("</MFCEditBrowse_Mode>", at);
    // One to three digits are taken, so the sum below cannot overflow; "002" still reads as 2.
    if (end == std::string::npos || end == at || end - at > 3) return kBrowseNone;
    int mode = 0;
    for (size_t i = at; i < end; ++i) {
        if (data[i] < '0' || data[i] > '9') return kBrowseNone;
        mode = mode * 10 + (data[i] - '0');
    }
    // A well-formed number outside the known modes, such as 12, also means no button.
    return mode == kBrowseFolder || mode == kBrowseFile ? mode : kBrowseNone;
}

int EditBrowseModeFromCreationData(const void* data) {
    if (!data) return kBrowseNone;
    WORD size = 0;
    // Copied rather than read through a WORD pointer, because the data may lie at an odd address.
    std::memcpy(&size, data, sizeof size);
    return EditBrowseModeFromText(static_cast<const char*>(data) + sizeof size, size);
}

bool RegisterEditBrowseClass() {
    HINSTANCE instance = ResourceInstance();
    WNDCLASSEXA existing = {};
    existing.cbSize = sizeof existing;
    // The flag alone is not enough: the system is asked whether the class still exists for this
    // module.
    if (g_registered && ::GetClassInfoExA(instance, kEditBrowseClass, &existing)) return true;

    WNDCLASSEXA edit = {};
    edit.cbSize = sizeof edit;
    if (!::GetClassInfoExA(nullptr, "EDIT", &edit)) return false;
    g_editProc = edit.lpfnWndProc;
    // The copy keeps the class's extra window bytes, in which the edit's procedure stores its own
    // data.
    WNDCLASSEXA browse = edit;
    browse.cbSize = sizeof browse;
    browse.lpfnWndProc = &EditBrowseProc;
    browse.hInstance = instance;
    browse.lpszClassName = kEditBrowseClass;
    // Keeps the class local to this module, where the lookup above and the unregistering name it.
    browse.style &= ~UINT(CS_GLOBALCLASS);
    // A class that is already there counts as success; g_editProc has been set by then in either
    // case.
    g_registered = ::RegisterClassExA(&browse) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return g_registered;
}

void UnregisterEditBrowseClass() {
    if (!g_registered) return;
    ::UnregisterClassA(kEditBrowseClass, ResourceInstance());
    g_registered = false;
}

} // namespace fw::win
