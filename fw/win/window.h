// Our window layer over Win32: a window object attached to a window handle, whose messages go through
// WindowProc to virtual handlers; anything a handler does not take is passed on with Default().
#pragma once

#include "fw/wide_text.h"
#include "fw/win/runtime_class.h"

#include <windows.h>

#include <string>

namespace fw::win {

// The module whose resources and window classes the layer uses: by default the module that holds this
// code (the plug-in DLL inside a host).
HINSTANCE ResourceInstance();
void SetResourceInstance(HINSTANCE instance);

// Owner for a modal window: the top-level window of the given parent or, with none, of the thread's
// active window; null when there is neither.
HWND SafeOwner(HWND parent);

// A window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND window);

// Whether the cursor lies inside a window's client area, both in screen coordinates.
bool CursorInClientArea(HWND window);

// Text of a window.
std::string WindowText(HWND window);

// The text with every word (a run without spaces or line breaks) longer than width broken for a message
// box, which wraps lines at spaces itself but grows as wide as its longest word: such a word (a long path)
// is broken after its last path separator within width, else at width. Nothing else changes.
constexpr size_t kMessageLineWidth = 64;
std::string WrapMessageText(const std::string& text, size_t width = kMessageLineWidth);

// Shows an error in a message box owned by the top-level window of owner (or by nobody), its text wrapped.
void ShowError(HWND owner, const std::string& text);
// A message box of the layer's caption owned by owner, its text (UTF-8) wrapped and shown in UTF-16, so that
// names outside the code page show as they are; returns the button pressed.
int ShowMessage(HWND owner, const std::string& text, UINT type);

// Caption of the layer's error boxes.
constexpr const char* kErrorCaption = "Freelancer CMP import";

} // namespace fw::win

class CWnd : public CObject {
    DECLARE_DYNAMIC(CWnd)

  public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    // Creates a child or top-level window of a registered class and attaches it; the object destroys it.
    bool CreateEx(DWORD exStyle, const char* className, const char* text, DWORD style, const RECT& rect,
                  HWND parent, UINT id);
    // Routes the messages of an existing window through this object until it is destroyed or released.
    bool SubclassWindow(HWND window);
    HWND UnsubclassWindow();
    // The object attached to a window, or null.
    static CWnd* FromHandlePermanent(HWND window);

    void SetWindowText(const std::string& text) { ::SetWindowTextW(m_hWnd, fw::Widen(text).c_str()); }
    std::string GetWindowText() const { return fw::win::WindowText(m_hWnd); }
    void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    void ClientToScreen(RECT* rect) const {
        ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(rect), 2);
    }
    void SetFont(HFONT font, bool redraw = true) {
        ::SendMessageA(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
    }
    HFONT GetFont() const { return reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        return ::SendMessageA(m_hWnd, msg, wp, lp);
    }
    int MessageBox(const std::string& text, const std::string& caption, UINT type) {
        return ::MessageBoxW(m_hWnd, fw::Widen(text).c_str(), fw::Widen(caption).c_str(), type);
    }

  protected:
    // Dispatches a message to the handlers below; everything else goes to Default().
    virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
    // Passes the message being handled to the window's previous procedure.
    LRESULT Default();

    virtual void OnLButtonDown(UINT flags, POINT point);
    virtual void OnDestroy();
    // True when the command or notification was handled.
    virtual BOOL OnCommand(WPARAM wp, LPARAM lp);
    virtual BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result);
    // After the window is gone and the object released from it.
    virtual void PostNcDestroy() {}

  private:
    struct Message {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
    };
    static LRESULT CALLBACK StaticWndProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
    void Release();

    WNDPROC m_superProc = nullptr;
    Message m_current = {};
    bool m_ownsWindow = false;
};
