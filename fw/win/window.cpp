/*
 * Attaches C++ objects to window handles and routes the windows' messages to virtual handlers.
 * SubclassWindow stores the object in a window property and installs StaticWndProc, which looks
 * the object up, records the message in m_current and calls WindowProc. What a handler leaves
 * alone goes through Default to the procedure that was there before. The attachment ends in
 * Release, reached by UnsubclassWindow, the destructor or WM_NCDESTROY. Free functions beside the
 * class serve geometry, window text and message boxes.
 */
#include "fw/win/window.h"

#include <windowsx.h>
#undef SubclassWindow // a macro of <windowsx.h>; here the member of CWnd

#include <exception>
#include <vector>

IMPLEMENT_DYNAMIC(CWnd, CObject)

namespace fw::win {

namespace {
HINSTANCE g_resourceInstance = nullptr;
// SubclassWindow stores the object pointer under this property name, FromHandlePermanent reads it
// and Release removes it, so all three must agree on it.
constexpr const char* kObjectProperty = "fl.win.CWnd";
} // namespace

HINSTANCE ResourceInstance() {
    if (!g_resourceInstance) {
        // The module is found from the address of this very function, which gives the DLL rather
        // than the host's executable. The reference count stays unchanged, so there is nothing to
        // free, and the handle is kept for later calls.
        HMODULE module = nullptr;
        ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCSTR>(&ResourceInstance), &module);
        g_resourceInstance = module;
    }
    return g_resourceInstance;
}

void SetResourceInstance(HINSTANCE instance) {
    g_resourceInstance = instance;
}

HWND SafeOwner(HWND parent) {
    HWND window = parent ? parent : ::GetActiveWindow();
    return window ? ::GetAncestor(window, GA_ROOT) : nullptr;
}

RECT RectInParent(HWND window) {
    // The rectangle is mapped as two points, its corners. A window without a parent keeps screen
    // coordinates.
    RECT rect = {};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool CursorInClientArea(HWND window) {
    POINT cursor = {};
    ::GetCursorPos(&cursor);
    RECT client = {};
    ::GetClientRect(window, &client);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    // PtInRect counts the left and top edges as inside, the right and bottom edges as outside.
    return ::PtInRect(&client, cursor) != 0;
}

std::string WindowText(HWND window) {
    int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return std::string();
    std::vector<wchar_t> text(size_t(length) + 1);
    // The reported length can exceed the real one, so the count actually copied decides how much
    // is converted.
    int got = ::GetWindowTextW(window, text.data(), length + 1);
    return fw::Narrow(std::wstring_view(text.data(), size_t(got > 0 ? got : 0)));
}

// Blanks are copied one at a time and words are taken whole, so existing spacing and line breaks
// survive. With width 10, "C:\abc\defghijk" becomes "C:\abc\" and "defghijk": the cut starts at 10
// and moves back to 7, just after the separator. A width of 0 turns wrapping off.
std::string WrapMessageText(const std::string& text, size_t width) {
    if (width == 0) return text;
    constexpr const char* kBlanks = " \t\r\n";
    std::string wrapped;
    wrapped.reserve(text.size() + text.size() / width + 1);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(kBlanks, at);
        if (end == at) {
            wrapped += text[at++];
            continue;
        }
        if (end == std::string::npos) end = text.size();
        while (end - at > width) {
            size_t cut = at + width;
            while (cut > at && text[cut - 1] != '\\' && text[cut - 1] != '/')
                --cut;
            // No separator within width: cut at full width, which also makes sure that at
            // advances.
            if (cut == at) cut = at + width;
            wrapped.append(text, at, cut - at);
            wrapped += '\n';
            at = cut;
        }
        wrapped.append(text, at, end - at);
        at = end;
    }
    return wrapped;
}

void ShowError(HWND owner, const std::string& text) {
    HWND root = owner ? ::GetAncestor(owner, GA_ROOT) : nullptr;
    ::MessageBoxW(root, fw::Widen(WrapMessageText(text)).c_str(), fw::Widen(kErrorCaption).c_str(),
                  MB_OK | MB_ICONERROR);
}

int ShowMessage(HWND owner, const std::string& text, UINT type) {
    return ::MessageBoxW(owner, fw::Widen(WrapMessageText(text)).c_str(), fw::Widen(kErrorCaption).c_str(), type);
}

} // namespace fw::win

// An owned window is destroyed, a borrowed one gets its old procedure back. DestroyWindow sends
// its messages before it returns, so StaticWndProc still runs on this object, but virtual calls
// now reach CWnd's own handlers and no longer those of a derived class. The last Release also
// covers a handle whose window is already gone.
CWnd::~CWnd() {
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        if (m_ownsWindow)
            ::DestroyWindow(m_hWnd);
        else
            UnsubclassWindow();
    }
    Release();
}

bool CWnd::CreateEx(DWORD exStyle, const char* className, const char* text, DWORD style, const RECT& rect,
                    HWND parent, UINT id) {
    // For a child window the menu argument carries the control id; for other windows id is
    // ignored.
    HMENU menu = (style & WS_CHILD) ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)) : nullptr;
    HWND window = ::CreateWindowExA(exStyle, className, text ? text : "", style, rect.left, rect.top,
                                    rect.right - rect.left, rect.bottom - rect.top, parent, menu,
                                    fw::win::ResourceInstance(), nullptr);
    if (!window) return false;
    // Attaching happens after creation, so messages sent during CreateWindowExA, such as
    // WM_CREATE, do not reach the object's handlers.
    SubclassWindow(window);
    // Must follow SubclassWindow, which marks the window as borrowed.
    m_ownsWindow = true;
    return true;
}

bool CWnd::SubclassWindow(HWND window) {
    // One object per window and one window per object: a second attachment in either direction is
    // refused.
    if (!window || m_hWnd || FromHandlePermanent(window)) return false;
    ::SetPropA(window, fw::win::kObjectProperty, this);
    m_hWnd = window;
    m_superProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StaticWndProc)));
    m_ownsWindow = false;
    return true;
}

HWND CWnd::UnsubclassWindow() {
    HWND window = m_hWnd;
    // The old procedure goes back before Release, which forgets it.
    if (window && m_superProc)
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_superProc));
    Release();
    return window;
}

void CWnd::Release() {
    if (m_hWnd) ::RemovePropA(m_hWnd, fw::win::kObjectProperty);
    m_hWnd = nullptr;
    m_superProc = nullptr;
    m_ownsWindow = false;
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
    return window ? static_cast<CWnd*>(::GetPropA(window, fw::win::kObjectProperty)) : nullptr;
}

// Forwards the message recorded in m_current, not the arguments a handler received, so changing
// those has no effect on what is passed on.
LRESULT CWnd::Default() {
    if (!m_hWnd) return 0;
    if (!m_superProc) return ::DefWindowProcA(m_hWnd, m_current.msg, m_current.wp, m_current.lp);
    return ::CallWindowProcA(m_superProc, m_hWnd, m_current.msg, m_current.wp, m_current.lp);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_LBUTTONDOWN:
        // The macros keep the sign, as coordinates can be negative while the mouse is captured.
        OnLButtonDown(UINT(wp), POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_COMMAND:
        if (OnCommand(wp, lp)) return 0;
        break;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (OnNotify(wp, lp, &result)) return result;
        break;
    }
    default:
        break;
    }
    return Default();
}

void CWnd::OnLButtonDown(UINT, POINT) {
    Default();
}
void CWnd::OnDestroy() {
    Default();
}
BOOL CWnd::OnCommand(WPARAM, LPARAM) {
    return FALSE;
}
BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) {
    return FALSE;
}

LRESULT CALLBACK CWnd::StaticWndProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    CWnd* object = FromHandlePermanent(window);
    if (!object) return ::DefWindowProcA(window, msg, wp, lp);

    // Handlers can cause further messages to the same window, which re-enter here. The outer
    // message is put back afterwards, so that a handler calling Default after such a nested
    // message still forwards its own.
    Message outer = object->m_current;
    object->m_current = Message{msg, wp, lp};
    LRESULT result = 0;
    // No exception may leave a window procedure: the caller is the system, or the host beyond it.
    try {
        result = object->WindowProc(msg, wp, lp);
    } catch (const std::exception& e) {
        fw::win::ShowError(window, std::string("Unexpected error: ") + e.what());
    } catch (...) {
        fw::win::ShowError(window, "Unexpected error");
    }
    if (msg == WM_NCDESTROY) {
        // The window is gone: release the object from it whether or not the handler passed this on.
        if (object->m_hWnd == window) {
            object->Release();
            object->PostNcDestroy();
        }
        // The object is not touched after PostNcDestroy, since an override may delete it;
        // m_current is therefore not restored on this path.
        return result;
    }
    object->m_current = outer;
    return result;
}
