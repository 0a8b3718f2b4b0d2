/*
 * Starts a program, finds its windows, reads their controls and sends them mouse and key input,
 * then reports what the screen shows. A started process supplies the id that the top-level window
 * searches filter by, and the handles they return feed the text, list, input and capture
 * functions. The searches pass a small struct through the enumeration callback's LPARAM and
 * collect matches in it. List view messages carry pointers the system does not translate, so those
 * go through memory allocated in the other process. Mouse input and captures use the real cursor
 * and screen, so a window must be visible and uncovered where it is clicked or captured.
 */
#include "tests/gui/gui_driver.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace gui {

// Only a leading '/' triggers the conversion: "/tmp/a.txt" becomes "Z:\tmp\a.txt", while
// "tmp/a.txt" keeps its slashes.
std::string WinePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::string result = "Z:" + path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

// TerminateProcess only starts the ending, so the destructor waits up to five seconds for the
// process to be gone before it closes the handle. A process that has already ended is only closed,
// and its exit code is not replaced by 99.
Process::~Process() {
    if (m_process) {
        if (Running()) {
            ::TerminateProcess(m_process, 99);
            ::WaitForSingleObject(m_process, 5000);
        }
        ::CloseHandle(m_process);
    }
}

namespace {

// Changes ASCII letters only. The result serves as a map key, so "Path" and "PATH" meet in one
// entry while the stored text keeps its own spelling.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

} // namespace

// Returns true once the process exists, which says nothing about its windows being up; callers
// wait for those separately. It returns false when the output file cannot be created or the
// process cannot be started, and the object then keeps its previous state.
bool Process::Start(const std::string& commandLine, const std::map<std::string, std::string>& environment,
                    const std::string& outputPath) {
    std::map<std::string, std::string> variables; // by upper-case name: "NAME=value"
    if (char* block = ::GetEnvironmentStringsA()) {
        // The block is a run of null-terminated strings closed by an empty one, so each step skips
        // one string and its terminator.
        for (const char* entry = block; *entry; entry += std::strlen(entry) + 1) {
            std::string text = entry;
            // The search starts at index 1 because Windows keeps per-drive folders in entries
            // whose names begin with '=', such as "=C:=C:\work". From index 0 the name would come
            // out empty and those entries would overwrite one another.
            size_t equals = text.find('=', 1);
            if (equals == std::string::npos) continue;
            variables[Upper(text.substr(0, equals))] = text;
        }
        ::FreeEnvironmentStringsA(block);
    }
    // Runs after the inherited variables are in the map, so a given value replaces an inherited
    // one whatever the case of its name.
    for (const auto& [name, value] : environment)
        variables[Upper(name)] = name + "=" + value;
    // Rebuilds the form CreateProcess expects: each "NAME=value" with its terminator, then one
    // more null to end the block. Walking the map also yields the entries sorted by upper-case
    // name.
    std::vector<char> block;
    for (const auto& entry : variables) {
        block.insert(block.end(), entry.second.begin(), entry.second.end());
        block.push_back('\0');
    }
    block.push_back('\0');

    // CreateProcess takes a writable command line, hence the terminated copy instead of the const
    // string's own characters.
    std::vector<char> command(commandLine.begin(), commandLine.end());
    command.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputPath.empty()) {
        // The handle must be inheritable, and CreateProcess must be told to inherit, for the child
        // to write to it. Without an output path neither is set up.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        output = ::CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) return false;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info = {};
    const BOOL started =
        ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, output != INVALID_HANDLE_VALUE, 0,
                         block.data(), nullptr, &startup, &info);
    // The child holds its own inherited copy, so this one is closed whether or not the start
    // succeeded.
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    if (!started) return false;
    ::CloseHandle(info.hThread);
    m_process = info.hProcess;
    m_id = info.dwProcessId;
    return true;
}

// A process that was never started also yields STILL_ACTIVE. A timeout of 0 just asks for the
// current state.
DWORD Process::Wait(DWORD timeoutMs) {
    if (!m_process) return STILL_ACTIVE;
    if (::WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process, &code);
    return code;
}

bool Process::Running() const {
    return m_process && ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0.
// Time spent inside the condition counts but is not cut short, so the call can outlast timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    for (;;) {
        if (condition()) return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, which is 32 ms.
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(50);
    }
}

namespace {

// Carries the filter and the results through EnumWindows. The match pointer is borrowed from the
// caller and is used only while the enumeration runs.
struct TopSearch {
    DWORD processId;
    const std::function<bool(HWND)>* match;
    std::vector<HWND> found;
};

// Checks owner and visibility first, so the caller's match sees only visible windows of the wanted
// process. Returning TRUE keeps the enumeration going, since all matches are collected.
BOOL CALLBACK CollectTop(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<TopSearch*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && ::IsWindowVisible(window) && (*search->match)(window))
        search->found.push_back(window);
    return TRUE;
}

} // namespace

std::vector<HWND> TopWindows(DWORD processId, const std::function<bool(HWND)>& match) {
    TopSearch search{processId, &match, {}};
    ::EnumWindows(&CollectTop, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForTopWindow(DWORD processId, const std::function<bool(HWND)>& match, DWORD timeoutMs) {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            // Each poll searches afresh, so a window that appears later is found; with several
            // matches the first one enumerated is taken.
            std::vector<HWND> windows = TopWindows(processId, match);
            found = windows.empty() ? nullptr : windows.front();
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

namespace {

// With length -1 the reported size includes the terminator: "abc" gives 4 and a string of 3. A
// size of 1 is empty text and 0 is a failed conversion, and both return an empty string.
// Characters the ANSI code page lacks are replaced by the conversion.
std::string Narrow(const wchar_t* text) {
    int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string result(size_t(size - 1), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], size, nullptr, nullptr);
    return result;
}

} // namespace

// The Unicode messages: Wine carries the ANSI forms of some text messages across processes without
// converting the answer back.
std::string Text(HWND window) {
    // Holds 1023 characters and a terminator; longer text comes back cut. The zeroed array gives
    // an empty string if the window does not answer.
    wchar_t text[1024] = {};
    ::SendMessageW(window, WM_GETTEXT, sizeof text / sizeof text[0], reinterpret_cast<LPARAM>(text));
    text[1023] = 0;
    return Narrow(text);
}

std::string ClassName(HWND window) {
    char name[256] = {};
    int n = ::GetClassNameA(window, name, sizeof name);
    return std::string(name, size_t(std::max(0, n)));
}

LONG Style(HWND window) {
    return ::GetWindowLongA(window, GWL_STYLE);
}

std::vector<HWND> ChildrenWithId(HWND parent, int id) {
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (::GetDlgCtrlID(child) == id) children.push_back(child);
    return children;
}

namespace {

// A null className or text means that criterion is not checked. The first match is stored in
// found, which otherwise stays null.
struct DescendantSearch {
    const char* className;
    const std::string* text;
    HWND found;
};

// TRUE moves on to the next descendant and FALSE ends the enumeration at the first match. The
// class is compared first, which spares a message to windows of other classes.
BOOL CALLBACK MatchDescendant(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<DescendantSearch*>(data);
    if (search->className && ClassName(window) != search->className) return TRUE;
    if (search->text && Text(window) != *search->text) return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

HWND FindDescendant(HWND parent, const char* className) {
    DescendantSearch search{className, nullptr, nullptr};
    ::EnumChildWindows(parent, &MatchDescendant, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool HasDescendantWithText(HWND parent, const std::string& text) {
    DescendantSearch search{nullptr, &text, nullptr};
    ::EnumChildWindows(parent, &MatchDescendant, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
}

// Treats the rectangle as two points, its top-left and bottom-right corners, and maps both from
// screen coordinates, which the null source window stands for.
RECT RectIn(HWND window, HWND reference) {
    RECT rect = {};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(nullptr, reference, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

namespace {

// Absolute mouse input spans 0 to 65535 across the primary screen, whatever its size. Adding half
// the divisor rounds to the nearest step: on a 1920-pixel width, x = 1919 gives 65535 and x = 960
// gives 32785. The minimum of 2 keeps the divisor from being zero.
void SendMouse(DWORD flags, const POINT& screen) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    int width = std::max(2, ::GetSystemMetrics(SM_CXSCREEN));
    int height = std::max(2, ::GetSystemMetrics(SM_CYSCREEN));
    input.mi.dx = LONG((screen.x * 65535 + (width - 1) / 2) / (width - 1));
    input.mi.dy = LONG((screen.y * 65535 + (height - 1) / 2) / (height - 1));
    input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    ::SendInput(1, &input, sizeof input);
}

} // namespace

// Moves first, with flags of 0, and pauses so the target can handle the move before the press
// arrives. The press goes to whatever window is at that screen point, so window serves only to
// convert the coordinates.
void MouseDown(HWND window, POINT clientPoint) {
    POINT screen = clientPoint;
    ::ClientToScreen(window, &screen);
    ::SetCursorPos(screen.x, screen.y);
    SendMouse(0, screen);
    ::Sleep(60);
    SendMouse(MOUSEEVENTF_LEFTDOWN, screen);
    ::Sleep(100);
}

// Moves to its own point before releasing, so a press elsewhere followed by this call makes a
// drag.
void MouseUp(HWND window, POINT clientPoint) {
    POINT screen = clientPoint;
    ::ClientToScreen(window, &screen);
    ::SetCursorPos(screen.x, screen.y);
    SendMouse(0, screen);
    ::Sleep(60);
    SendMouse(MOUSEEVENTF_LEFTUP, screen);
    ::Sleep(100);
}

void Click(HWND window, POINT clientPoint) {
    MouseDown(window, clientPoint);
    MouseUp(window, clientPoint);
}

// Builds the lParam real keystrokes carry: repeat count 1, the scan code from bit 16, and for the
// release bits 30 and 31, meaning the key was down and is going up. For scan code 0x0F that is
// 0x000F0001, then 0xC00F0001. The messages are posted, so the call returns before the control has
// handled them.
void TapKey(HWND control, WORD key) {
    const UINT scan = ::MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
    ::PostMessageA(control, WM_KEYDOWN, key, LPARAM(1 | (scan << 16)));
    ::PostMessageA(control, WM_KEYUP, key, LPARAM(1 | (scan << 16) | (1u << 30) | (1u << 31)));
}

// Item handles are plain values that mean something only to the tree, so they can travel in
// messages without a remote buffer.
bool SelectFirstChildOfTreeRoot(HWND tree) {
    LRESULT root = ::SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    if (!root) return false;
    ::SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, root);
    LRESULT child = 0;
    // The children may be filled in only after the expansion, so this polls for up to ten seconds
    // before treating the root as childless.
    WaitUntil([&] { return (child = ::SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, root)) != 0; }, 10000);
    return child && ::SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, child);
}

void ClickCenter(HWND window) {
    RECT client = {};
    ::GetClientRect(window, &client);
    Click(window, POINT{(client.left + client.right) / 2, (client.top + client.bottom) / 2});
}

void DoubleClickCenter(HWND window) {
    RECT client = {};
    ::GetClientRect(window, &client);
    POINT screen = {(client.left + client.right) / 2, (client.top + client.bottom) / 2};
    ::ClientToScreen(window, &screen);
    ::SetCursorPos(screen.x, screen.y);
    SendMouse(0, screen);
    ::Sleep(60);
    // The cursor stays at one point and the pauses put the second press about 60 ms after the
    // first. Two calls of Click would add much longer pauses between the presses.
    for (int click = 0; click < 2; ++click) {
        SendMouse(MOUSEEVENTF_LEFTDOWN, screen);
        ::Sleep(30);
        SendMouse(MOUSEEVENTF_LEFTUP, screen);
        ::Sleep(30);
    }
    ::Sleep(100);
}

// Posting returns at once, where sending would wait for the button's handler, including any modal
// window it opens.
void PushButton(HWND button) {
    ::PostMessageA(button, BM_CLICK, 0, 0);
}

std::vector<std::string> ComboItems(HWND combo) {
    std::vector<std::string> items;
    LRESULT count = ::SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[1024] = {};
        LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(i), 0);
        // An entry that fails or would not fit the buffer with its terminator is kept as an empty
        // string, so positions in the result still equal the combo box's indexes.
        if (length < 0 || length >= 1024) {
            items.emplace_back();
            continue;
        }
        ::SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        items.push_back(Narrow(text));
    }
    return items;
}

// Gives the zero-based index that also fits the result of ComboItems, or -1 (CB_ERR) when nothing
// is selected.
int ComboSelection(HWND combo) {
    return int(::SendMessageA(combo, CB_GETCURSEL, 0, 0));
}

// If the process cannot be opened or the allocation fails, the address stays null. Callers must
// check ok() before using the buffer.
RemoteBuffer::RemoteBuffer(DWORD processId, size_t size) {
    m_process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (m_process)
        m_address = ::VirtualAllocEx(m_process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// Releasing a whole allocation requires a size of 0. After Leave the address is null, so only the
// process handle is closed.
RemoteBuffer::~RemoteBuffer() {
    if (m_address) ::VirtualFreeEx(m_process, m_address, 0, MEM_RELEASE);
    if (m_process) ::CloseHandle(m_process);
}

// Succeeds only when the full size was written. The offset and size are not checked against the
// allocation, so the caller must stay inside it.
bool RemoteBuffer::Write(size_t offset, const void* data, size_t size) {
    SIZE_T written = 0;
    return ::WriteProcessMemory(m_process, address(offset), data, size, &written) && written == size;
}

bool RemoteBuffer::Read(size_t offset, void* data, size_t size) const {
    SIZE_T read = 0;
    return ::ReadProcessMemory(m_process, address(offset), data, size, &read) && read == size;
}

namespace {

// Layout of the remote buffer: the LVITEMA at offset 0, which must stay below 256 bytes, then 512
// bytes of text, 768 in all.
constexpr size_t kTextOffset = 256;
constexpr int kTextSize = 512;

// The item is copied byte for byte, so both processes need the same LVITEMA layout, pointer width
// included.
std::string ListViewItemText(HWND listView, RemoteBuffer& remote, int index) {
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    // This pointer is an address in the other process, where the list view writes the text; it
    // must not be dereferenced here.
    item.pszText = static_cast<char*>(remote.address(kTextOffset));
    item.cchTextMax = kTextSize;
    // Clears the text left from the previous item, so a request that yields nothing reads as empty
    // and not as the item before.
    char zero = 0;
    remote.Write(kTextOffset, &zero, 1);
    remote.Write(0, &item, sizeof item);
    ::SendMessageA(listView, LVM_GETITEMTEXTA, WPARAM(index), reinterpret_cast<LPARAM>(remote.address()));
    char text[kTextSize] = {};
    // Reads one byte less than the array holds, so the last zero remains as terminator.
    remote.Read(kTextOffset, text, sizeof text - 1);
    return text;
}

} // namespace

std::vector<std::string> ListViewItems(HWND listView, DWORD processId) {
    std::vector<std::string> items;
    RemoteBuffer remote(processId, kTextOffset + kTextSize);
    if (!remote.ok()) return items;
    int count = int(::SendMessageA(listView, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        items.push_back(ListViewItemText(listView, remote, i));
    return items;
}

// Takes the first item whose text matches, so later duplicates are not reached. Text is compared
// as read back, at most 511 characters. True means the selection was requested, even if the list
// view had not answered in time.
bool SelectListViewItem(HWND listView, DWORD processId, const std::string& text) {
    RemoteBuffer remote(processId, kTextOffset + kTextSize);
    if (!remote.ok()) return false;
    int count = int(::SendMessageA(listView, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        if (ListViewItemText(listView, remote, i) != text) continue;
        LVITEMA state = {};
        // The mask names the bits to change and state gives their new values. Zero with index -1
        // clears selection and focus on all items, so afterwards only the wanted one has them.
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = 0;
        remote.Write(0, &state, sizeof state);
        ::SendMessageA(listView, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(remote.address()));
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        remote.Write(0, &state, sizeof state);
        // The selection notifies the dialog, whose handling may open a modal window: wait for it only a
        // while, and leave the buffer to the other process while the message may still be in hand.
        DWORD_PTR result = 0;
        if (!::SendMessageTimeoutA(listView, LVM_SETITEMSTATE, WPARAM(i),
                                   reinterpret_cast<LPARAM>(remote.address()), SMTO_NORMAL, 2000, &result))
            remote.Leave();
        return true;
    }
    return false;
}

namespace {

// What the screen shows of a window: 24-bit rows, bottom-up, each padded to four bytes.
struct Capture {
    BITMAPINFOHEADER header = {};
    std::vector<unsigned char> bits;
    DWORD stride = 0;
};

// Copies from the screen and not from the window, so anything lying on top of it is captured too.
// The area is the whole window with its frame.
bool CaptureWindow(HWND window, Capture& capture) {
    RECT rect = {};
    if (!::GetWindowRect(window, &rect)) return false;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;

    BITMAPINFOHEADER& header = capture.header;
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height; // bottom-up rows, as BMP files keep them
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // Rounds the row up to a multiple of four bytes: a width of 5 needs 15 bytes, and (15 + 3) &
    // ~3 gives 16.
    capture.stride = DWORD((width * 3 + 3) & ~3);
    header.biSizeImage = capture.stride * DWORD(height);

    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    void* bits = nullptr;
    BITMAPINFO info = {};
    info.bmiHeader = header;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap && bits) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ok = ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
        ::GdiFlush();
        ::SelectObject(memory, old);
        if (ok) {
            // The pixels belong to the bitmap and vanish with it, so they are copied before
            // DeleteObject. The GdiFlush above makes sure the copy has reached that memory.
            const auto* first = static_cast<const unsigned char*>(bits);
            capture.bits.assign(first, first + header.biSizeImage);
        }
    }
    if (bitmap) ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return ok;
}

} // namespace

bool SaveWindowImage(HWND window, const std::string& path) {
    Capture capture;
    if (!CaptureWindow(window, capture)) return false;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    // The pixels follow the two headers directly, at 14 + 40 = 54 bytes. For a 5 by 2 window they
    // take 2 * 16 = 32 bytes, making a file of 86.
    file.bfOffBits = sizeof file + sizeof capture.header;
    file.bfSize = file.bfOffBits + capture.header.biSizeImage;
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out && std::fwrite(&file, sizeof file, 1, out) == 1 &&
              std::fwrite(&capture.header, sizeof capture.header, 1, out) == 1 &&
              std::fwrite(capture.bits.data(), capture.bits.size(), 1, out) == 1;
    // The file is closed even after a failed write, and a failing close counts as failure because
    // buffered data may only be written then.
    if (out) ok = std::fclose(out) == 0 && ok;
    return ok;
}

// Asks about the window's own thread, since GetFocus would report only the calling thread's focus.
// The structure size must be set or the call fails.
HWND FocusOfThread(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

bool PressKeyInThread(HWND window, WORD key) {
    HWND focus = FocusOfThread(window);
    if (!focus) return false;
    TapKey(focus, key);
    return true;
}

// Returns 0 when the capture fails, the same as for a window without dark pixels. The border is
// equal on all sides, so the bottom-up row order makes no difference.
int DarkPixels(HWND window, int inset) {
    Capture capture;
    if (!CaptureWindow(window, capture)) return 0;
    int dark = 0;
    for (LONG y = inset; y < capture.header.biHeight - inset; ++y)
        for (LONG x = inset; x < capture.header.biWidth - inset; ++x) {
            // Rows are stride bytes apart, not three times the width, because of their padding. A
            // pixel is dark when its three channels sum to less than 192: 60, 60, 60 counts with
            // 180, while 64, 64, 64 does not.
            const unsigned char* pixel = &capture.bits[size_t(y) * capture.stride + size_t(x) * 3];
            if (pixel[0] + pixel[1] + pixel[2] < 3 * 64) ++dark;
        }
    return dark;
}

} // namespace gui
