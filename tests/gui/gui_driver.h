// Driving the windows of another process as a user would: finding them, reading their controls,
// clicking with the mouse, and reading list views through memory of that process.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gui {

// Unix path to the Wine path of the same file (drive Z:); other paths unchanged.
std::string WinePath(const std::string& path);

// A child process that is ended when the object goes while it still runs.
class Process {
  public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts commandLine with the current environment plus the given variables; with outputPath, its
    // standard output and error go to that file.
    bool Start(const std::string& commandLine, const std::map<std::string, std::string>& environment,
               const std::string& outputPath = std::string());
    // Exit code, or STILL_ACTIVE when it did not end within timeoutMs.
    DWORD Wait(DWORD timeoutMs);
    bool Running() const;
    DWORD id() const { return m_id; }
    HANDLE handle() const { return m_process; }

  private:
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

// Polls until the condition holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// Visible top-level windows of a process that satisfy match.
std::vector<HWND> TopWindows(DWORD processId, const std::function<bool(HWND)>& match);
// Waits for one such window; null after timeoutMs.
HWND WaitForTopWindow(DWORD processId, const std::function<bool(HWND)>& match, DWORD timeoutMs);

std::string Text(HWND window);
std::string ClassName(HWND window);
LONG Style(HWND window);
// Direct children of a window with a control identifier, in z-order.
std::vector<HWND> ChildrenWithId(HWND parent, int id);
// First descendant of a class, or null.
HWND FindDescendant(HWND parent, const char* className);
// Whether a descendant with that text exists.
bool HasDescendantWithText(HWND parent, const std::string& text);
// A window's rectangle in the client coordinates of another window.
RECT RectIn(HWND window, HWND reference);

// Mouse click at a point given in the client coordinates of window, sent as hardware input.
void Click(HWND window, POINT clientPoint);
void ClickCenter(HWND window);
// Two clicks at the centre within the double-click time: the second press arrives as a double click.
void DoubleClickCenter(HWND window);
// The halves of a click, each at a point in the client coordinates of a window (the release may be
// elsewhere than the press).
void MouseDown(HWND window, POINT clientPoint);
void MouseUp(HWND window, POINT clientPoint);
// A key pressed and released on a control, through its messages.
void TapKey(HWND control, WORD key);
// Pushes a button through its message (for windows whose press would block the caller).
void PushButton(HWND button);

// Expands the first item of a tree view and selects its first child; false when there is none.
bool SelectFirstChildOfTreeRoot(HWND tree);

// Drop-down list contents (the messages carry text across processes).
std::vector<std::string> ComboItems(HWND combo);
int ComboSelection(HWND combo);

// A buffer in another process, for messages whose pointers the system does not carry across.
class RemoteBuffer {
  public:
    RemoteBuffer(DWORD processId, size_t size);
    ~RemoteBuffer();
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;
    bool ok() const { return m_address != nullptr; }
    void* address(size_t offset = 0) const { return static_cast<char*>(m_address) + offset; }
    bool Write(size_t offset, const void* data, size_t size);
    bool Read(size_t offset, void* data, size_t size) const;
    // Leaves the buffer to the other process (freed when it ends), for a message still being handled.
    void Leave() { m_address = nullptr; }

  private:
    HANDLE m_process = nullptr;
    void* m_address = nullptr;
};

// Texts of the items of a list view in another process.
std::vector<std::string> ListViewItems(HWND listView, DWORD processId);
// Selects and focuses the item with that text (deselecting the others); false when it is absent. Does
// not wait for the selection's consequences (a message box, say) to end.
bool SelectListViewItem(HWND listView, DWORD processId, const std::string& text);

// Saves what the screen shows of a window as a 24-bit BMP file.
bool SaveWindowImage(HWND window, const std::string& path);
// How many pixels of what the screen shows of a window are dark (text drawn on a light face), leaving out
// a border of inset pixels (a frame's dark edge).
int DarkPixels(HWND window, int inset = 0);

// The window that has the keyboard focus on the thread of a window; null when none.
HWND FocusOfThread(HWND window);
// A key pressed and released on whichever window has the focus on the thread of a window, as posted input
// (the dialog manager of that thread handles it, so Tab moves the focus); false when nothing has the focus.
bool PressKeyInThread(HWND window, WORD key);

} // namespace gui
