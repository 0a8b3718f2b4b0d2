// The window layer, the buttons and the options dialog inside this process (on a virtual display).
#include "fw/win/controls.h"
#include "fw/win/edit_browse.h"
#include "fw/win/window.h"
#include "tests/gui/settings_env.h"
#include "ui/dialog_buttons.h"
#include "ui/import_file_dialog.h"
#include "ui/level_choice.h"
#include "ui/options_dialog.h"
#include "ui/resource_ids.h"
#include "ui/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

// ---- Run-time class information ----

struct ClassCase {
    const CRuntimeClass* cls;
    const char* name;
    // The direct base only: the test goes one step up through m_pBaseClass, so a class wrongly
    // placed deeper in the tree shows up here.
    const char* base;
};

// Pairs each class with its parent by name, so a wrong base in a class's run-time information
// fails even where the C++ inheritance is right.
TEST(RuntimeClass, NamesEachClassAndItsBase) {
    const ClassCase cases[] = {
        {RUNTIME_CLASS(CDirButton), "CDirButton", "CButton"},
        {RUNTIME_CLASS(CModeButton), "CModeButton", "CButton"},
        {RUNTIME_CLASS(COptButton), "COptButton", "CButton"},
        {RUNTIME_CLASS(COptDialog), "COptDialog", "CDialog"},
        {RUNTIME_CLASS(CImportFileDialog), "CImportFileDialog", "CFileDialog"},
        {RUNTIME_CLASS(CFileDialog), "CFileDialog", "CDialog"},
        {RUNTIME_CLASS(CButton), "CButton", "CWnd"},
        {RUNTIME_CLASS(CComboBox), "CComboBox", "CWnd"},
        {RUNTIME_CLASS(CStatic), "CStatic", "CWnd"},
        {RUNTIME_CLASS(CWnd), "CWnd", "CObject"},
    };
    for (const ClassCase& c : cases) {
        EXPECT_STREQ(c.cls->m_lpszClassName, c.name);
        // An ASSERT, since the next line reads through this pointer; a null here ends the test
        // instead of crashing it.
        ASSERT_NE(c.cls->m_pBaseClass, nullptr) << c.name;
        EXPECT_STREQ(c.cls->m_pBaseClass->m_lpszClassName, c.base) << c.name;
    }
}

// No window is created: the class information belongs to the C++ object alone. IsKindOf goes up
// from the object's own class, so a button is also a CWnd, but neither a sibling class nor a
// dialog.
TEST(RuntimeClass, ObjectsKnowWhatTheyDeriveFrom) {
    COptButton option;
    CModeButton mode;
    EXPECT_TRUE(option.IsKindOf(RUNTIME_CLASS(COptButton)));
    EXPECT_TRUE(option.IsKindOf(RUNTIME_CLASS(CButton)));
    EXPECT_TRUE(option.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_FALSE(option.IsKindOf(RUNTIME_CLASS(CModeButton)));
    EXPECT_FALSE(mode.IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_STREQ(mode.GetRuntimeClass()->m_lpszClassName, "CModeButton");
}

// ---- Pure helpers ----

TEST(ModeButton, CaptionNamesEachModeAndNothingElse) {
    // The modes 3 and -1 lie just outside the range 0 to 2 on either side; a null caption in the
    // table stands for "no such mode".
    const struct {
        int mode;
        const char* caption;
    } cases[] = {{0, "Mo&del"}, {1, "Mo&del + Hardpoints"}, {2, "Har&dpoints"}, {3, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        if (c.caption) {
            EXPECT_STREQ(ModeCaption(c.mode), c.caption) << c.mode;
        } else {
            // An unknown mode must give a null pointer, not an empty string, so callers can tell
            // it from a caption.
            EXPECT_EQ(ModeCaption(c.mode), nullptr) << c.mode;
        }
    }
}

// The keys belong to the identifiers 3006 to 3010, and both neighbours give null. In template 3000
// some of these numbers name other boxes: 3007 is "Extract Textures" there but maps to "Search"
// here, so this mapping must not be used for that dialog.
TEST(OptionButton, IdentifierSelectsTheKey) {
    const struct {
        int id;
        const char* key;
    } cases[] = {{3005, nullptr},  {3006, "ExtractTextures"}, {3007, "Search"}, {3008, "Clear"},
                 {3009, "Unpack"}, {3010, "ImportHPLast"},    {3011, nullptr}};
    for (const auto& c : cases) {
        if (c.key) {
            EXPECT_STREQ(OptionKeyForControl(c.id), c.key) << c.id;
        } else {
            EXPECT_EQ(OptionKeyForControl(c.id), nullptr) << c.id;
        }
    }
}

// Exactly one character after the first ".lod" is kept. So "part.lod12-112.vms" gives "1" and
// level 1, not 12, and the second ".lod5" in "a.lod3-112.lod5-112" is ignored. With no ".lod", or
// nothing behind it, the reduced entry is empty.
TEST(LevelChoice, TheDigitAfterTheFirstLodChoosesTheLevel) {
    const struct {
        const char* entry;
        const char* reduced;
        int level;
    } cases[] = {
        {"li_elite.lod0-112.vms", "0", 0},
        {"li_elite.lod2-112.vms", "2", 2},
        {"part.lod12-112.vms", "1", 1},
        {"a.lod3-112.lod5-112", "3", 3},
        {"", "", 0},
        {"no level here", "", 0},
        {"x.lodx-112.vms", "x", 0},
        {"ends.lod", "", 0},
    };
    for (const auto& c : cases) {
        std::string reduced = ReduceLevelEntry(c.entry);
        EXPECT_EQ(reduced, c.reduced) << c.entry;
        // Takes the result of the first step as its input, as a pair of calls would. An empty
        // entry and a character that is no digit, such as "x", both count as level 0.
        EXPECT_EQ(LevelOfReducedEntry(reduced), c.level) << c.entry;
    }
}

// Only a complete element holding exactly 1 or 2 chooses a mode. Other numbers, an empty element,
// trailing characters as in "1x" and a missing end tag all fall back to kBrowseNone.
TEST(EditBrowse, ModeComesFromTheCreationData) {
    const struct {
        const char* text;
        int mode;
    } cases[] = {
        {"<MFCEditBrowse_Mode>1</MFCEditBrowse_Mode>", fw::win::kBrowseFolder},
        {"<MFCEditBrowse_Mode>2</MFCEditBrowse_Mode>", fw::win::kBrowseFile},
        {"<MFCEditBrowse_Mode>0</MFCEditBrowse_Mode>", fw::win::kBrowseNone},
        {"<MFCEditBrowse_Mode>7</MFCEditBrowse_Mode>", fw::win::kBrowseNone},
        {"<MFCEditBrowse_Mode></MFCEditBrowse_Mode>", fw::win::kBrowseNone},
        {"<MFCEditBrowse_Mode>1x</MFCEditBrowse_Mode>", fw::win::kBrowseNone},
        {"<MFCEditBrowse_Mode>1", fw::win::kBrowseNone},
        {"", fw::win::kBrowseNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::win::EditBrowseModeFromText(c.text, std::strlen(c.text)), c.mode) << c.text;
        // Creation data is a 16-bit byte count followed by the text without a terminating zero.
        // For the first case that is 42 characters in a buffer of 44 bytes, so a parser that ran
        // on to a terminator would read past the end.
        std::vector<char> data(2 + std::strlen(c.text));
        const WORD size = WORD(std::strlen(c.text));
        std::memcpy(data.data(), &size, 2);
        std::memcpy(data.data() + 2, c.text, size);
        EXPECT_EQ(fw::win::EditBrowseModeFromCreationData(data.data()), c.mode) << c.text;
    }
    // The byte count bounds the search.
    const char* text = "<MFCEditBrowse_Mode>1</MFCEditBrowse_Mode>";
    // Ten bytes end inside the opening tag, which alone is 20 characters long, so the mode must
    // not be found although the whole text is in memory behind it.
    EXPECT_EQ(fw::win::EditBrowseModeFromText(text, 10), fw::win::kBrowseNone);
    EXPECT_EQ(fw::win::EditBrowseModeFromCreationData(nullptr), fw::win::kBrowseNone);
}

// ---- Template 3000 as compiled into this program ----

class TemplateReader {
  public:
    // Reads a dialog template front to back. It knows no length, so the calls must follow the
    // layout field by field: one read too many or too few shifts every later value.
    explicit TemplateReader(const BYTE* data) : m_p(data), m_start(data) {}
    WORD Word() {
        WORD v;
        // Copied bytewise, because the position is a plain byte pointer and need not be aligned
        // for the type that is read.
        std::memcpy(&v, m_p, 2);
        m_p += 2;
        return v;
    }
    DWORD Dword() {
        DWORD v;
        std::memcpy(&v, m_p, 4);
        m_p += 4;
        return v;
    }
    // Positions and sizes are signed in the template: the word 0xFFFF reads as -1.
    short Short() { return short(Word()); }
    // A string or an ordinal ("#n"); empty for none.
    std::string NameOrOrdinal() {
        // The first word decides the form: 0 means no value, 0xFFFF announces an ordinal in the
        // next word (0x0080 would give "#128"), and anything else is already the first character
        // of a zero-terminated string of 16-bit characters. Each is cut to a char, which is enough
        // for the plain ASCII texts compared here.
        WORD first = Word();
        if (first == 0) return std::string();
        if (first == 0xFFFF) return "#" + std::to_string(Word());
        std::string text(1, char(first));
        for (WORD c = Word(); c; c = Word())
            text += char(c);
        return text;
    }
    // Counts from the start of the template, not from address zero: at offset 30 it moves on to
    // 32, at 32 it stays.
    void AlignDword() {
        while ((m_p - m_start) % 4)
            ++m_p;
    }
    // Returns where the skipped bytes begin, so the caller can still look at them after the reader
    // has moved on.
    const BYTE* Skip(size_t bytes) {
        const BYTE* at = m_p;
        m_p += bytes;
        return at;
    }

  private:
    const BYTE* m_p;
    // Stays at the first byte as the origin for AlignDword.
    const BYTE* m_start;
};

// One expected control. The fields are grouped for reading, not in the order of the resource,
// which puts a help identifier and the extended style before the style. A null data means the item
// carries no creation data.
struct TemplateItem {
    DWORD style;
    int x, y, cx, cy;
    int id;
    const char* className;
    const char* text;
    const char* data;
};

// Walks the compiled resource in one pass, header first and then each item. Reads without an
// expectation are there to move past a field whose value does not matter.
TEST(OptionsTemplate, MatchesTheDialogTable) {
    HRSRC found =
        FindResourceA(fw::win::ResourceInstance(), MAKEINTRESOURCEA(IDD_OPTIONS), MAKEINTRESOURCEA(5));
    ASSERT_NE(found, nullptr) << "dialog resource 3000 is not in the program";
    const BYTE* data =
        static_cast<const BYTE*>(LockResource(LoadResource(fw::win::ResourceInstance(), found)));
    ASSERT_NE(data, nullptr);
    TemplateReader in(data);
    EXPECT_EQ(in.Word(), 1);      // version
    EXPECT_EQ(in.Word(), 0xFFFF); // extended form
    in.Dword();                   // help identifier
    EXPECT_EQ(in.Dword(), 0u);    // extended style
    EXPECT_EQ(in.Dword(), 0x80C800C0u);
    // Kept for later: the number of items stands in the middle of the header, but can only be
    // compared once the expected table exists.
    const WORD count = in.Word();
    EXPECT_EQ(in.Short(), 0);
    EXPECT_EQ(in.Short(), 0);
    EXPECT_EQ(in.Short(), 186);
    EXPECT_EQ(in.Short(), 129);
    EXPECT_EQ(in.NameOrOrdinal(), ""); // menu
    EXPECT_EQ(in.NameOrOrdinal(), ""); // class
    EXPECT_EQ(in.NameOrOrdinal(), "Import Options");
    EXPECT_EQ(in.Word(), 8); // points
    in.Word();               // weight
    in.Word();               // italic, character set
    EXPECT_EQ(in.NameOrOrdinal(), "MS Sans Serif");

    const TemplateItem expected[] = {
        {0x50010001, 7, 105, 172, 16, 1, "Button", "OK", nullptr},
        {0x50020000, 7, 10, 50, 10, -1, "Static", "Textures Folder", nullptr},
        {0x50010000, 7, 21, 172, 14, 3006, "Button", "Textures Folder", nullptr},
        {0x50010003, 7, 38, 79, 10, 3007, "Button", "Extract Textures", nullptr},
        {0x50010003, 7, 49, 79, 10, 3008, "Button", "Search for Materials", nullptr},
        {0x50010003, 7, 60, 79, 10, 3009, "Button", "Import Front to Back", nullptr},
        {0x50010003, 7, 71, 79, 10, 3010, "Button", "Reroup Meshes", nullptr},
        {0x50010003, 7, 82, 79, 10, 3011, "Button", "Use Arrow hard points", nullptr},
        {0x50010003, 7, 93, 79, 10, 3012, "Button", "Clear Milkshape", nullptr},
        {0x50810080, 106, 59, 80, 14, 3003, "MfcEditBrowse", "",
         "<MFCEditBrowse_Mode>1</MFCEditBrowse_Mode>"},
    };
    // An ASSERT, because the loop below reads one item for each expected row; with fewer items in
    // the resource it would run past the template.
    ASSERT_EQ(count, std::size(expected));
    for (const TemplateItem& e : expected) {
        // Items begin on a four-byte boundary, while the strings and creation data before them
        // have any length. Without this step the first field of the item would be read from the
        // padding.
        in.AlignDword();
        in.Dword(); // help identifier
        EXPECT_EQ(in.Dword(), 0u) << e.id;
        EXPECT_EQ(in.Dword(), e.style) << e.id;
        EXPECT_EQ(in.Short(), e.x) << e.id;
        EXPECT_EQ(in.Short(), e.y) << e.id;
        EXPECT_EQ(in.Short(), e.cx) << e.id;
        EXPECT_EQ(in.Short(), e.cy) << e.id;
        // The label's identifier is stored as 0xFFFFFFFF and becomes the -1 of the table through
        // the conversion to int.
        EXPECT_EQ(int(in.Dword()), e.id);
        // Window class names are not case-sensitive (the resource compiler writes them in capitals).
        EXPECT_EQ(lstrcmpiA(in.NameOrOrdinal().c_str(), e.className), 0) << e.id;
        EXPECT_EQ(in.NameOrOrdinal(), e.text) << e.id;
        // The length of the creation data in bytes, 0 for the plain controls. The comparison takes
        // all of these bytes, so a terminating zero counted in the length would also fail the
        // test.
        const WORD extra = in.Word();
        const char* bytes = reinterpret_cast<const char*>(in.Skip(extra));
        EXPECT_EQ(std::string(bytes, extra), e.data ? e.data : "") << e.id;
    }
}

// ---- Windows of this process, driven from a second thread ----

struct ThreadSearch {
    // Borrowed from the caller. That is enough, since EnumThreadWindows returns only after its
    // last callback and the search structure lives on the stack of the function that calls it.
    const std::function<bool(HWND)>* match;
    HWND found;
};

// Carries the search through the callback's LPARAM. FALSE stops the enumeration at the first hit,
// so later windows cannot replace it; hidden windows are passed over before match is asked.
BOOL CALLBACK MatchThreadWindow(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<ThreadSearch*>(p);
    if (IsWindowVisible(w) && (*s->match)(w)) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of a thread that satisfies match.
HWND FindThreadWindow(DWORD thread, const std::function<bool(HWND)>& match) {
    ThreadSearch search{&match, nullptr};
    EnumThreadWindows(thread, &MatchThreadWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls up to 400 times with 25 ms between tries, about ten seconds in all, because the dialog
// appears on another thread at a time the caller cannot know. Gives null when the time is up, so
// callers must check the result.
HWND WaitForThreadWindow(DWORD thread, const std::function<bool(HWND)>& match) {
    for (int i = 0; i < 400; ++i) {
        if (HWND w = FindThreadWindow(thread, match)) return w;
        Sleep(25);
    }
    return nullptr;
}

std::string TextOf(HWND window) {
    return fw::win::WindowText(window);
}

// A plain top-level window as the parent of the controls under test. Its procedure is
// DefWindowProcA, which does nothing with a button's notifications, so the effects a test sees
// come from the control's own code.
class HostWindow {
  public:
    HostWindow() {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "FlUiTestHost";
        // The result is not looked at: for the second and later hosts in this process the class
        // name is already registered and the first registration serves them.
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "FlUiTestHost", "ui test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400,
                                 300, nullptr, nullptr, wc.hInstance, nullptr);
    }
    // Destroys the remaining child windows along with the host.
    ~HostWindow() { DestroyWindow(window); }
    HWND window;
};

// What a user does to a button, through the messages the system would send it (the cursor where the
// press is).
enum class Input { Click, ReleasedOutside, DoubleClick, SpaceKey };

// Uses SendMessageA throughout, so every handler has run when this returns and the caller can
// check the state at once.
void Send(HWND control, Input input) {
    RECT r = {};
    GetWindowRect(control, &r);
    POINT screen = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    SetCursorPos(screen.x, screen.y);
    POINT inside = screen;
    ScreenToClient(control, &inside);
    // Mouse messages carry client coordinates, while the cursor is set in screen coordinates; both
    // name the centre of the control.
    const LPARAM at = MAKELPARAM(inside.x, inside.y);
    switch (input) {
    case Input::Click:
        SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(control, WM_LBUTTONUP, 0, at);
        break;
    // The press lands on the button, but the release comes 40 pixels beyond its lower right
    // corner, with the cursor there too. A button gives up such a press, so no click may follow.
    case Input::ReleasedOutside: {
        SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
        POINT outside = {r.right + 40, r.bottom + 40};
        SetCursorPos(outside.x, outside.y);
        ScreenToClient(control, &outside);
        SendMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(outside.x, outside.y));
        break;
    }
    // For the second press the system sends WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN. With two
    // releases the button has to count two clicks.
    case Input::DoubleClick:
        SendMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(control, WM_LBUTTONUP, 0, at);
        SendMessageA(control, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageA(control, WM_LBUTTONUP, 0, at);
        break;
    case Input::SpaceKey:
        SendMessageA(control, WM_KEYDOWN, VK_SPACE, 1);
        // A key release has bit 30 (the key was down before) and bit 31 (it is going up) set
        // besides the repeat count of 1.
        SendMessageA(control, WM_KEYUP, VK_SPACE, LPARAM(1 | (1u << 30) | (1u << 31)));
        break;
    }
}

TEST(ModeButton, UpdateModeNamesAndStoresTheState) {
    // Declared first and so destroyed last: the button and the host go while the application and
    // its store still exist. The tests below keep the same order.
    SettingsEnv env;
    HostWindow host;
    CModeButton mode;
    ASSERT_TRUE(mode.Create("?", 0x50001006, RECT{10, 10, 200, 40}, host.window, 3004));
    // Each state differs from the one before it, so a caption or a stored value left over from the
    // previous round cannot pass.
    for (int state : {2, 0, 1}) {
        mode.SetCheck(state);
        mode.UpdateMode();
        EXPECT_EQ(mode.GetWindowText(), ModeCaption(state));
        // The default of -1 is no valid mode, which tells a missing key from a stored 0.
        EXPECT_EQ(env.store->GetInt(settings::kSection, settings::kImport, -1), state);
    }
}

TEST(ModeButton, EachClickNamesAndStoresTheStateItGives) {
    SettingsEnv env;
    HostWindow host;
    CModeButton mode;
    ASSERT_TRUE(mode.Create("Model", 0x50001006, RECT{10, 10, 200, 40}, host.window, 3004));
    mode.SetCheck(0);
    // Has is asked rather than GetInt, since what matters is that nothing was written at all.
    EXPECT_FALSE(env.store->Has(settings::kSection, settings::kImport)) << "SetCheck is no click";
    const struct {
        Input input;
        int steps; // how far the state moves on (0 -> 1 -> 2 -> 0)
    } cases[] = {{Input::Click, 1},           {Input::Click, 1},       {Input::Click, 1},
                 {Input::ReleasedOutside, 0}, {Input::DoubleClick, 2}, {Input::SpaceKey, 1}};
    // Starts from the SetCheck(0) above and follows the table: the three clicks give 1, 2 and 0,
    // the outside release leaves 0, the double click gives 2 and the space key 0 again.
    int expected = 0;
    for (const auto& c : cases) {
        Send(mode.m_hWnd, c.input);
        expected = (expected + c.steps) % 3;
        EXPECT_EQ(mode.GetCheck(), expected) << int(c.input);
        EXPECT_EQ(mode.GetWindowText(), ModeCaption(expected)) << int(c.input);
        EXPECT_EQ(env.store->GetInt(settings::kSection, settings::kImport, -1), expected) << int(c.input);
    }
}

// One store serves all cases, which works because each case looks at a different key; a key
// repeated in the table could find the value of an earlier case.
TEST(OptionButton, EveryClickStoresTheStateItGivesAndNothingElseDoes) {
    SettingsEnv env;
    HostWindow host;
    const struct {
        int id;
        Input input;
        int initial;
        int final;
        // The double click on 3009 ends where it began (on, off, on), so only the stored key shows
        // that it was handled. 3011 does change its state, but has no key and stores nothing.
        bool stores; // the box's key holds its final state
    } cases[] = {{3006, Input::Click, BST_CHECKED, BST_UNCHECKED, true},
                 {3007, Input::Click, BST_UNCHECKED, BST_CHECKED, true},
                 {3008, Input::ReleasedOutside, BST_CHECKED, BST_CHECKED, false},
                 {3009, Input::DoubleClick, BST_CHECKED, BST_CHECKED, true},
                 {3010, Input::SpaceKey, BST_UNCHECKED, BST_CHECKED, true},
                 {3011, Input::Click, BST_CHECKED, BST_UNCHECKED, false}};
    for (const auto& c : cases) {
        COptButton box;
        ASSERT_TRUE(box.Create("box", 0x50000003, RECT{10, 60, 150, 80}, host.window, UINT(c.id)));
        box.SetCheck(c.initial);
        const char* key = OptionKeyForControl(c.id);
        // For the box without a key, "Arrow" is looked up instead, to show that a click on it does
        // not write that option either.
        const std::string probe = key ? key : "Arrow";
        Send(box.m_hWnd, c.input);
        EXPECT_EQ(box.GetCheck(), c.final) << c.id;
        EXPECT_EQ(env.store->Has(settings::kSection, probe), c.stores) << c.id;
        if (c.stores) {
            EXPECT_EQ(env.store->GetInt(settings::kSection, probe, -1), c.final) << c.id;
        }
    }
}

// A control grows to the right over free space only: up to the next sibling beside it (less the margin),
// else up to the parent's edge (less its margin), and no further than it needs. The parent is not shown
// yet, as during a dialog start.
TEST(Controls, GrowIntoFreeSpaceStopsAtTheSiblingBesideOrTheEdge) {
    HostWindow shown;
    // Created without WS_VISIBLE, so IsWindowVisible is false for all of its children. A shown
    // sibling can be told from a hidden one only by its own style.
    HWND parent = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 300, 100, shown.window, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    // Takes edges, as the table does, and turns them into the width and height that
    // CreateWindowExA expects.
    auto child = [&](int left, int top, int right, int bottom, DWORD visible) {
        return CreateWindowExA(0, "STATIC", "", WS_CHILD | visible, left, top, right - left, bottom - top,
                               parent, nullptr, GetModuleHandleA(nullptr), nullptr);
    };
    child(100, 10, 150, 30, WS_VISIBLE); // beside row 10..30
    child(60, 40, 90, 60, 0);            // beside row 40..60, but hidden
    child(200, 70, 250, 90, WS_VISIBLE); // beside row 70..90
    child(20, 95, 40, 100, WS_VISIBLE);  // below, not beside
    const struct {
        RECT control;
        int need;
        // With a margin of 4 to a sibling and 2 to the edge: 100 - 4 = 96, the wanted 10 + 60 =
        // 70, the old 50 since 30 is less than the present width of 40, 300 - 2 = 298, and 200 - 4
        // = 196.
        int right; // after growing
    } cases[] = {
        {{10, 10, 50, 30}, 200, 96},  // stops before the sibling beside it
        {{10, 15, 50, 25}, 60, 70},   // grows only as far as it needs
        {{10, 10, 50, 30}, 30, 50},   // needs less than it has: unchanged
        {{10, 40, 50, 60}, 500, 298}, // a hidden sibling is no obstacle: stops at the edge
        {{10, 70, 50, 90}, 500, 196},
    };
    for (const auto& c : cases) {
        HWND control = child(c.control.left, c.control.top, c.control.right, c.control.bottom, WS_VISIBLE);
        fw::win::GrowIntoFreeSpace(control, c.need, 4, 2);
        const RECT r = fw::win::RectInParent(control);
        EXPECT_EQ(r.left, c.control.left) << c.need;
        EXPECT_EQ(r.top, c.control.top) << c.need;
        EXPECT_EQ(r.bottom, c.control.bottom) << c.need;
        EXPECT_EQ(r.right, c.right) << c.control.top << " " << c.need;
        // Removed before the next round, where it would otherwise stand as one more sibling in the
        // parent.
        DestroyWindow(control);
    }
    DestroyWindow(parent);
}

// The message box wraps at spaces itself: only words longer than a line are broken, after a path separator
// or else anywhere, and nothing is dropped.
TEST(MessageText, OnlyWordsLongerThanALineBreakAfterPathSeparatorsThenAnywhere) {
    // The width applies to single words. The 27 characters of "one two three four five six" stay
    // whole at width 9, while "C:\aaaa\" (8) has no room for "bbbb\" (5) in a line of 10 and
    // breaks after the separator. In "a/b/cdefgh" at width 4 the rest "cdefgh" has no separator
    // and is cut to "cdef" and "gh".
    const struct {
        const char* text;
        size_t width;
        const char* wrapped;
    } cases[] = {
        {"short", 10, "short"},
        {"one two three four five six", 9, "one two three four five six"},
        {"C:\\aaaa\\bbbb\\cccc.cmp", 10, "C:\\aaaa\\\nbbbb\\\ncccc.cmp"},
        {"file: C:\\aaaa\\bbbb\\cccc.cmp, read", 10, "file: C:\\aaaa\\\nbbbb\\\ncccc.cmp, read"},
        {"a/b/cdefgh", 4, "a/b/\ncdef\ngh"},
        {"abcdefghijkl", 5, "abcde\nfghij\nkl"},
        {"kept\n\nlines", 4, "kept\n\nline\ns"},
        {"two  spaces\tand a tab", 6, "two  spaces\tand a tab"},
        {"", 4, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::win::WrapMessageText(c.text, c.width), c.wrapped) << c.text;

    // A message about a long path: the sentence stays whole, no word is wider than the box's line, and
    // only line breaks are added.
    std::string path = "C:\\";
    // Eight folders of 28 characters after the 3 of the drive make a path of 227 characters
    // without a space, thus one single word.
    for (int i = 0; i < 8; ++i)
        path += "a_folder_with_a_long_name_" + std::to_string(i) + "\\";
    const std::string sentence = "The import of the model failed because this file cannot be written:";
    const std::string text = sentence + " " + path + "x.DDS";
    const std::string wrapped = fw::win::WrapMessageText(text);
    // Searching backwards from position 0 can match only at the start, so this says that the text
    // begins with the unbroken sentence.
    EXPECT_EQ(wrapped.rfind(sentence + " ", 0), 0u) << wrapped;
    size_t wordStart = 0, breaks = 0;
    // Runs one step past the last character, so that the final word, which no separator follows,
    // is measured too.
    for (size_t i = 0; i <= wrapped.size(); ++i)
        if (i == wrapped.size() || wrapped[i] == '\n' || wrapped[i] == ' ') {
            EXPECT_LE(i - wordStart, fw::win::kMessageLineWidth) << wrapped.substr(wordStart, i - wordStart);
            wordStart = i + 1;
            breaks += i < wrapped.size() && wrapped[i] == '\n';
        }
    // The broken word is the path and the five characters of "x.DDS". Pieces no wider than the
    // line must number more than path.size() divided by the width, so the breaks between them
    // reach at least its whole part.
    EXPECT_GE(breaks, path.size() / fw::win::kMessageLineWidth);
    std::string joined = wrapped;
    joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
    // The input holds no line break of its own, so taking them all out must give back exactly the
    // same text.
    EXPECT_EQ(joined, text);
}

TEST(Window, AnExceptionInAHandlerIsShownAndDoesNotLeaveTheWindowProcedure) {
    class Throwing : public CWnd {
      protected:
        void OnLButtonDown(UINT, POINT) override { throw std::runtime_error("boom"); }
    };
    HostWindow host;
    Throwing window;
    ASSERT_TRUE(window.CreateEx(0, "STATIC", "", WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 50}, host.window, 1));
    // The error box opens on the thread that handles the message, which is this one, so the helper
    // has to search here and not among its own windows.
    const DWORD thread = GetCurrentThreadId();
    std::string shown;
    // Started before the message is sent: SendMessageA below does not return until the box is
    // closed, and only this thread can close it.
    std::thread dismiss([&] {
        HWND box = WaitForThreadWindow(thread, [](HWND w) { return TextOf(w) == fw::win::kErrorCaption; });
        if (!box) return;
        shown = TextOf(GetDlgItem(box, 0xFFFF));
        // Posted, so the helper does not wait for a box that is going away while it handles the
        // message.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(SendMessageA(window.m_hWnd, WM_LBUTTONDOWN, 0, 0), 0);
    // Joined before shown is read, as the other thread writes it. If no box appeared, shown is
    // still empty and the comparison fails.
    dismiss.join();
    EXPECT_EQ(shown, "Unexpected error: boom");
}

// The width of a text in pixels under the control's own font; DT_CALCRECT measures without
// drawing. A control that uses the system font answers WM_GETFONT with null, and the device
// context then keeps its default font.
int TextWidth(HWND control, const std::string& text) {
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    // As the controls draw it: a mnemonic's "&" is not drawn.
    RECT extent = {0, 0, 0, 0};
    DrawTextA(dc, text.c_str(), int(text.size()), &extent, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return int(extent.right);
}

// The captions of a window's static texts and buttons (those whose identifiers pass the filter) that do not
// fit their controls under their fonts beside what the system draws next to them: a check box's glyph and
// the gap after it, a push button's frame. The mode button is measured with each of its captions.
struct CaptionCheck {
    // Counted so that a test can demand a number: an empty tooNarrow alone would also come from a
    // window in which no caption was found.
    int captions = 0;
    std::vector<std::string> tooNarrow;
};

// Looks at direct children only and leaves out classes other than Button and Static, so the folder
// edit is never counted. A caption fits when its text and the extra for its kind of control are no
// wider than the client area.
CaptionCheck CheckCaptions(HWND window, const std::function<bool(int id)>& filter) {
    CaptionCheck check;
    HDC screen = GetDC(nullptr);
    // Scales with the screen's resolution: 12 + 1 = 13 pixels at 96 dots per inch, 15 + 1 = 16 at
    // 120.
    const int glyph = MulDiv(12, GetDeviceCaps(screen, LOGPIXELSX), 96) + 1;
    ReleaseDC(nullptr, screen);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char className[16] = {};
        GetClassNameA(child, className, sizeof className);
        const bool button = lstrcmpiA(className, "Button") == 0;
        if (!filter(GetDlgCtrlID(child)) || (!button && lstrcmpiA(className, "Static") != 0)) continue;
        // The low four bits of a button's style hold its type. The value means something else for
        // a static text, hence the test for button wherever it is used.
        const LONG type = GetWindowLongA(child, GWL_STYLE) & 0xF;
        const bool checkBox = button && type == BS_AUTOCHECKBOX;
        RECT client = {};
        GetClientRect(child, &client);
        std::vector<std::string> texts = {TextOf(child)};
        // Its caption changes with each click, so the text shown at the moment says nothing about
        // the other two; all three are measured and counted.
        if (button && type == BS_AUTO3STATE) texts = {ModeCaption(0), ModeCaption(1), ModeCaption(2)};
        for (const std::string& text : texts) {
            if (text.empty()) continue;
            ++check.captions;
            // At 96 dots per inch a check box needs 17 pixels besides its text, a push button or
            // the mode button 4, a static text none.
            const int needs = TextWidth(child, text) + (checkBox ? glyph + 4 : button ? 4 : 0);
            if (needs > client.right)
                check.tooNarrow.push_back(text + ": " + std::to_string(client.right) + " pixels for " +
                                          std::to_string(needs));
        }
    }
    return check;
}

// DoModal holds this thread until the dialog closes, so a second thread plays the user. It only
// gathers what it sees; the comparisons wait until it has been joined.
TEST(OptionsDialog, ShowsTheStoredOptionsAndStoresTheBoxesWhenItCloses) {
    SettingsEnv env;
    env.Set(settings::kFrontToBack, 0);
    env.Set(settings::kClear, 5); // any non-zero flag reads as on
    env.Set(settings::kTexturesFolder, std::string("C:\\kept"));
    const DWORD thread = GetCurrentThreadId();
    std::atomic<bool> driven{false};
    std::string editClass;
    int checks[6] = {};
    CaptionCheck captions;
    std::thread user([&] {
        HWND dialog = WaitForThreadWindow(thread, [](HWND w) { return TextOf(w) == "Import Options"; });
        if (!dialog) return;
        captions = CheckCaptions(dialog, [](int) { return true; });
        // Read before any click, so these are the states the dialog made from the store.
        for (int i = 0; i < 6; ++i)
            checks[i] = int(SendMessageA(GetDlgItem(dialog, 3007 + i), BM_GETCHECK, 0, 0));
        char name[64] = {};
        GetClassNameA(GetDlgItem(dialog, 3003), name, sizeof name);
        editClass = name;
        // Sets the text without choosing a folder, so that the end of the test can show it has no
        // effect on the stored one.
        SendMessageA(GetDlgItem(dialog, 3003), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("C:\\typed"));
        SendMessageA(GetDlgItem(dialog, 3010), BM_CLICK, 0, 0); // "Reroup Meshes" off
        SendMessageA(GetDlgItem(dialog, 3009), BM_CLICK, 0, 0); // "Import Front to Back" on
        // Set only after all the steps; a user thread that found no dialog leaves it false, and
        // the ASSERT below then stops the test before unfilled results are compared.
        driven = true;
        // Posted rather than sent, so this thread is not caught waiting for a dialog that is
        // closing.
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    COptDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    user.join();
    ASSERT_TRUE(driven);
    EXPECT_EQ(editClass, "MfcEditBrowse");
    // OK, the label, the folder button and six boxes show their captions whole.
    EXPECT_EQ(captions.captions, 9);
    EXPECT_TRUE(captions.tooNarrow.empty()) << ::testing::PrintToString(captions.tooNarrow);
    // In the order of the identifiers from 3007: only 3009 is off, from its stored 0. 3012 is on
    // from the stored 5, and the other four have nothing stored and start on.
    const int shown[6] = {1, 1, 0, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(checks[i], shown[i]) << i;
    // The first six keys follow the boxes 3007 to 3012 in order, so the position of a key is its
    // identifier less 3007; the folder comes last because it has no box.
    EXPECT_EQ(dialog.m_optionKeys, (std::vector<std::string>{"ExtractTextures", "Search", "FrontToBack",
                                                             "Regroup", "Arrow", "Clear", "TexturesFolder"}));
    // The states after the two clicks: FrontToBack went from 0 to 1 and Regroup from 1 to 0. Clear
    // was stored as 5 and comes back as 1, since the state of the box is written and not the old
    // number.
    const struct {
        const char* key;
        int value;
    } stored[] = {{"ExtractTextures", 1}, {"Search", 1}, {"FrontToBack", 1},
                  {"Regroup", 0},         {"Arrow", 1},  {"Clear", 1}};
    for (const auto& s : stored)
        EXPECT_EQ(env.store->GetInt(settings::kSection, s.key, -1), s.value) << s.key;
    // No folder was chosen: the stored one stays, and the typed text is not read.
    EXPECT_EQ(env.store->GetString(settings::kSection, settings::kTexturesFolder, ""), "C:\\kept");
    EXPECT_TRUE(dialog.m_strFolder.empty());
}

TEST(OptionsDialog, WithNothingStoredAllSixBoxesAreChecked) {
    SettingsEnv env;
    const DWORD thread = GetCurrentThreadId();
    // Stays 0 if the dialog is never found, so the count of six also proves that the user thread
    // did its work.
    int checked = 0;
    std::thread user([&] {
        HWND dialog = WaitForThreadWindow(thread, [](HWND w) { return TextOf(w) == "Import Options"; });
        if (!dialog) return;
        for (int i = 0; i < 6; ++i)
            checked += SendMessageA(GetDlgItem(dialog, 3007 + i), BM_GETCHECK, 0, 0) == BST_CHECKED;
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    COptDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    user.join();
    EXPECT_EQ(checked, 6);
    // Closed without OK, the boxes are still stored.
    for (const char* key : {"ExtractTextures", "Search", "FrontToBack", "Regroup", "Arrow", "Clear"})
        EXPECT_EQ(env.store->GetInt(settings::kSection, key, -1), 1) << key;
}

// ---- The import file dialog in this process ----

// Records what the dialog asks of the import sequence.
class RecordingLoader : public DocumentLoader {
  public:
    // Notes the call and loads nothing, so the dialog can run without model files.
    void Preview(CMPDocument&, const std::string& path, const LoadOptions&) override {
        previews.push_back(path);
    }
    void FinalLoad(CMPDocument&, int level, const LoadOptions& options) override {
        finalLevels.push_back(level);
        finalOptions = options;
    }
    std::vector<std::string> previews;
    std::vector<int> finalLevels;
    LoadOptions finalOptions;
};

// The game's registry key, present for the test's time.
class GameKey {
  public:
    // Opens the key or creates it; m_disposition records which of the two happened.
    GameKey() {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, importdialog::kGameKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, &m_disposition) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    ~GameKey() {
        // Deletes the key only if this object created it. A key that was there before stays, and
        // after a failed call the disposition is still 0, so nothing is deleted.
        if (m_disposition == REG_CREATED_NEW_KEY) RegDeleteKeyA(HKEY_LOCAL_MACHINE, importdialog::kGameKey);
    }

  private:
    DWORD m_disposition = 0;
};

TEST(ImportFileDialog, EveryCaptionIsShownWholeUnderTheDialogsFont) {
    SettingsEnv env;
    GameKey game;
    // Declared before the dialog that is given it by reference, so it lives longer than the
    // dialog.
    RecordingLoader loader;
    CImportFileDialog dialog("Models|*.cmp;*.3db||", loader);
    const DWORD thread = GetCurrentThreadId();
    CaptionCheck check;
    std::thread user([&] {
        HWND window = WaitForThreadWindow(thread, [](HWND w) { return TextOf(w) == importdialog::kTitle; });
        if (!window) return;
        // The range limits the check to the identifiers 3002 to 3010; captions of other controls
        // in the window are neither measured nor counted.
        check = CheckCaptions(window, [](int id) { return id >= 3002 && id <= 3010; });
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    user.join();
    // Three labels, three mode captions, the folder button (the default folder) and five boxes.
    EXPECT_EQ(check.captions, 12);
    EXPECT_TRUE(check.tooNarrow.empty()) << ::testing::PrintToString(check.tooNarrow);
    // The closing step ran the final load once, at level 0, though nothing was previewed.
    EXPECT_TRUE(loader.previews.empty());
    EXPECT_EQ(loader.finalLevels, std::vector<int>{0});
    EXPECT_TRUE(dialog.ChosenPath().empty());
}

} // namespace
