// The import command end to end, through the stand-in host (flhost.exe loading the plug-in DLL and
// calling its Run): this program works the real dialogs from outside, as a user would, then checks the
// model that the host received and the settings file.
#include "tests/gui/gui_driver.h"

#include "fw/app.h"
#include "fw/file_system.h"
#include "fw/file_write.h"
#include "host/import_sequence.h"
#include "host/model_store.h"
#include "model/model_loading.h"
#include "tests/support/test_paths.h"
#include "tools/flimport/import_run.h"
#include "ui/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace {

constexpr DWORD kTimeout = 30000;
constexpr const char* kGameKey = "SOFTWARE\\Microsoft\\Microsoft Games\\Freelancer\\1.0";
constexpr const char* kTitle = "Import Freelancer Model Files";
constexpr const char* kModel = "DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp";
constexpr const char* kBrowserTitle = "Select folder to extract textures to:";
constexpr const char* kErrorCaption = "Freelancer CMP import";
constexpr const char* kOptionsTitle = "Import Options";

// Standard controls of the open-file dialog.
constexpr int kFileTypeList = 1136, kFileTypeLabel = 1089, kFileNameBox = 1148, kFileNameEdit = 1152;

std::string HostExe() {
    return gui::WinePath(FL_FLHOST_EXE);
}
std::string PluginDll() {
    return gui::WinePath(FL_PLUGIN_DLL);
}
std::string ScreenshotDir() {
    return gui::WinePath(FL_SCREENSHOT_DIR);
}

std::string FileStem(const std::string& path) {
    std::string name = fw::FileNamePart(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void SetGameKey(bool present) {
    if (present) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, kGameKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(key);
    } else {
        LONG status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, kGameKey);
        ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
    }
}

bool IsCaption(HWND window, const std::string& caption) {
    return gui::ClassName(window) == "#32770" && gui::Text(window) == caption;
}

// One run of the import command on a host model that holds a scene already (flhost --seed: a material and
// a mesh named "kept"): its own settings folder (APPDATA of the host), textures folder and model file.
class HostRun {
  public:
    HostRun() {
        fw::CreateFolderTree(appData());
        fw::CreateFolderTree(textures());
    }

    std::string appData() const { return scratch / "appdata"; }
    std::string textures() const { return scratch / "textures"; }
    std::string jsonPath() const { return scratch / "model.json"; }
    std::string outputPath() const { return scratch / "host.txt"; }
    std::string iniPath() const { return fw::JoinPath(appData(), FileStem(PluginDll()) + ".ini"); }

    void Write(const char* key, const std::string& value) {
        WritePrivateProfileStringA(settings::kSection, key, value.c_str(), iniPath().c_str());
    }
    std::optional<std::string> Read(const char* key) const {
        char value[1024] = {};
        GetPrivateProfileStringA(settings::kSection, key, "\x01", value, sizeof value, iniPath().c_str());
        if (std::string(value) == "\x01") return std::nullopt;
        return std::string(value);
    }
    // A stored integer; fallback when absent.
    int ReadInt(const char* key, int fallback) const {
        std::optional<std::string> value = Read(key);
        return value ? fw::ParseProfileInt(*value) : fallback;
    }

    void Start() {
        std::string command =
            "\"" + HostExe() + "\" \"" + PluginDll() + "\" --seed --json \"" + jsonPath() + "\"";
        ASSERT_TRUE(host.Start(command, {{"APPDATA", appData()}}, outputPath())) << command;
    }

    // Starts the host and gives its import dialog once shown; null when it does not open.
    HWND OpenImportDialog() {
        Start();
        return WaitForImportDialog();
    }

    HWND WaitForImportDialog() {
        return gui::WaitForTopWindow(
            host.id(), [](HWND w) { return IsCaption(w, kTitle); }, kTimeout);
    }

    // The host's exit code after the dialog closed.
    DWORD Finish() { return host.Wait(kTimeout); }

    std::string Json() const {
        std::vector<unsigned char> bytes = testpaths::ReadBytes(jsonPath());
        return std::string(bytes.begin(), bytes.end());
    }

    // What the plug-in's Run returned, from the host's output; absent when it printed none.
    std::optional<int> RunResult() const {
        std::vector<unsigned char> bytes = testpaths::ReadBytes(outputPath());
        const std::string output(bytes.begin(), bytes.end());
        const size_t at = output.find("Run: ");
        if (at == std::string::npos) return std::nullopt;
        return std::atoi(output.c_str() + at + 5);
    }

    testpaths::ScratchFolder scratch;
    gui::Process host;
};

// The host model of a session before the import (flhost --seed).
ModelStore SeededModel() {
    ModelStore model;
    model.materials.emplace_back();
    model.materials.back().name = "kept";
    model.meshes.emplace_back();
    model.meshes.back().name = "kept";
    return model;
}

std::string SeedJson() {
    return ModelStoreToJson(SeededModel());
}

// What the session's host model holds after importing a file with these options and level, computed
// here without any dialog.
// The host ended after the dialog closed, the plug-in's Run having given `runResult`, its model as seeded.
void ExpectNothingImported(HostRun& session, int runResult) {
    ASSERT_EQ(session.Finish(), 0u);
    EXPECT_EQ(session.RunResult(), runResult);
    EXPECT_EQ(session.Json(), SeedJson());
}

std::string ExpectedJson(const std::string& path, LoadOptions options, int level) {
    options.level = level;
    CMPDocument document;
    ModelStore model = SeededModel();
    RunImport(path, options, document, model);
    return ModelStoreToJson(model);
}

HWND Control(HWND dialog, int id) {
    std::vector<HWND> found = gui::ChildrenWithId(dialog, id);
    return found.empty() ? nullptr : found.front();
}

// The file name field of the dialog (a combo box with an edit in newer dialogs, an edit in older ones).
HWND FileNameField(HWND dialog) {
    if (HWND box = Control(dialog, kFileNameBox)) return box;
    return Control(dialog, kFileNameEdit);
}

// Types a text into the file name field and presses the dialog's OK button: a folder opens it, a pattern
// becomes the filter.
void EnterFileName(HWND dialog, const std::string& text) {
    HWND field = FileNameField(dialog);
    ASSERT_NE(field, nullptr);
    SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    gui::PushButton(Control(dialog, IDOK));
}

// Chooses an entry of the file-type list as a user would, the dialog being told of the change.
void ChooseFileType(HWND dialog, const std::string& type) {
    HWND list = Control(dialog, kFileTypeList);
    std::vector<std::string> types = gui::ComboItems(list);
    auto found = std::find(types.begin(), types.end(), type);
    ASSERT_NE(found, types.end()) << type;
    SendMessageA(list, CB_SETCURSEL, WPARAM(found - types.begin()), 0);
    // What the list tells its dialog when a choice in it is made.
    for (WORD notification : {WORD(CBN_SELCHANGE), WORD(CBN_SELENDOK), WORD(CBN_CLOSEUP)})
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kFileTypeList, notification),
                     reinterpret_cast<LPARAM>(list));
}

HWND FileList(HWND dialog) {
    return gui::FindDescendant(dialog, "SysListView32");
}

// Opens the folder in the dialog and selects the named file in its file list, as a click on it would.
void SelectFile(HWND dialog, DWORD process, const std::string& folder, const std::string& name) {
    EnterFileName(dialog, folder);
    ASSERT_TRUE(gui::WaitUntil(
        [&] {
            HWND list = FileList(dialog);
            if (!list) return false;
            std::vector<std::string> items = gui::ListViewItems(list, process);
            return std::find(items.begin(), items.end(), name) != items.end();
        },
        kTimeout))
        << name << " does not appear in the file list of " << folder;
    ASSERT_TRUE(gui::SelectListViewItem(FileList(dialog), process, name));
}

// Selects another item of the folder shown.
void SelectShownFile(HWND dialog, DWORD process, const std::string& name) {
    ASSERT_TRUE(gui::SelectListViewItem(FileList(dialog), process, name)) << name;
}

// The hook's window of the dialog: the one dialog-class child.
HWND HookWindow(HWND dialog) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (gui::ClassName(child) == "#32770") return child;
    return nullptr;
}

// A point of the dialog's client area where a press reaches the hook's window.
std::optional<POINT> FreeSpotOfHookWindow(HWND dialog) {
    HWND hook = HookWindow(dialog);
    RECT client = {};
    GetClientRect(dialog, &client);
    for (int y = client.bottom - 4; y > client.top; y -= 6)
        for (int x = client.left + 4; x < client.right; x += 12) {
            POINT screen = {x, y};
            ClientToScreen(dialog, &screen);
            if (WindowFromPoint(screen) == hook) return POINT{x, y};
        }
    return std::nullopt;
}

void WaitDoubleClickTime() {
    Sleep(GetDoubleClickTime() + 150);
}

// How an addition may differ from its place in the layout table: not at all, or, when its caption does
// not fit, wider to the right; the option boxes also start right of the box before when it needed the room.
enum class Fit { Exact, Wider, WiderInRow, Free };

struct Addition {
    int id;
    const char* className;
    LONG style;
    std::string caption;
    RECT rect; // the layout table's
    Fit fit;
};

// The additions of the dialog start, placed by the file-type list T, its label L and OK's rectangle K.
// The folder button lacks the table's bitmap style bit (0x80), with which it would show no caption.
std::vector<Addition> ExpectedAdditions(const RECT& T, const RECT& L, const RECT& K,
                                        const std::string& folder) {
    const int W = (K.right - L.left) / 5;
    std::vector<Addition> additions = {
        {3004,
         "Button",
         0x50011006,
         "Mo&del + Hardpoints",
         {T.right + 5, K.top + 55, K.right, K.bottom + 55},
         Fit::Wider},
        {3003, "Static", 0x50000000, "&Materials", {L.left, T.top + 28, L.right, T.bottom + 28}, Fit::Wider},
        {3002,
         "Static",
         0x50000000,
         "&Level of Detail",
         {L.left, T.top + 56, L.right, T.bottom + 56},
         Fit::Wider},
        {3002,
         "Static",
         0x50000000,
         "Textures &Folder",
         {L.left, T.top + 84, L.right, T.bottom + 84},
         Fit::Wider},
        {3005, "ComboBox", 0x50210103, "", {T.left, T.top + 28, T.right, T.bottom + 28}, Fit::Exact},
        {3001, "ComboBox", 0x50210103, "", {T.left, T.top + 56, K.right, T.bottom + 56}, Fit::Exact},
        {3004, "Button", 0x50010300, folder, {T.left, T.top + 84, K.right, T.bottom + 84}, Fit::Exact},
    };
    const char* boxes[5] = {"&Extract Textures", "&Search for textures", "&Clear Milk Shape", "&Unpack",
                            "H&P Last"};
    for (int k = 0; k < 5; ++k)
        additions.push_back({3006 + k,
                             "Button",
                             0x50010003,
                             boxes[k],
                             {L.left + k * W, L.top + 114, L.left + (k + 1) * W, L.bottom + 114},
                             Fit::WiderInRow});
    return additions;
}

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// The additions as the dialog holds them, in creation order (children of the dialog after its own).
std::vector<HWND> AdditionWindows(HWND dialog) {
    std::vector<HWND> windows;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        int id = GetDlgCtrlID(child);
        if (id >= 3001 && id <= 3010) windows.push_back(child);
    }
    return windows;
}

// The additions against the layout table: identifiers, classes, styles, captions, the font, and places
// that differ only where a caption needed room, which came from free space: inside the dialog, over no
// other control. Under another resolution than 96 dots an inch (larger fonts) the table's distances do not
// hold; every addition must still lie inside the dialog, over no other control.
void CheckAdditions(HWND dialog, const std::string& folder, int dpi = 96) {
    const bool table = dpi == 96;
    const RECT T = gui::RectIn(Control(dialog, kFileTypeList), dialog);
    const RECT L = gui::RectIn(Control(dialog, kFileTypeLabel), dialog);
    const RECT ok = gui::RectIn(Control(dialog, IDOK), dialog);
    const RECT cancel = gui::RectIn(Control(dialog, IDCANCEL), dialog);
    // OK and Cancel keep top, right and height; their left edges move to T.right + 5.
    EXPECT_EQ(ok.left, T.right + MulDiv(5, dpi, 96));
    EXPECT_EQ(cancel.left, T.right + MulDiv(5, dpi, 96));
    const RECT K = {0, ok.top, ok.right, ok.bottom};
    RECT client = {};
    GetClientRect(dialog, &client);

    const std::vector<Addition> expected = ExpectedAdditions(T, L, K, folder);
    const std::vector<HWND> windows = AdditionWindows(dialog);
    ASSERT_EQ(windows.size(), expected.size());
    const LRESULT font = SendMessageA(Control(dialog, kFileTypeList), WM_GETFONT, 0, 0);
    // Two labels share 3002 and two buttons 3004: each expected addition is matched to a window by
    // identifier, class, style and caption.
    std::set<HWND> used;
    std::vector<std::pair<std::string, RECT>> placed = {
        {"OK", ok},
        {"Cancel", cancel},
        {"file types", T},
        {"file name", gui::RectIn(FileNameField(dialog), dialog)}};
    std::optional<RECT> previousBox;
    for (const Addition& a : expected) {
        HWND match = nullptr;
        for (HWND w : windows) {
            if (used.count(w) || GetDlgCtrlID(w) != a.id || gui::ClassName(w) != a.className) continue;
            // A combo box hands its vertical scroll bar to its list: the system drops WS_VSCROLL from the
            // combo box's own style.
            LONG style = gui::Style(w);
            bool styleMatches = style == a.style || (std::string(a.className) == "ComboBox" &&
                                                     style == (a.style & ~LONG(WS_VSCROLL)));
            if (!styleMatches) continue;
            if (gui::Text(w) != a.caption) continue;
            match = w;
            break;
        }
        ASSERT_NE(match, nullptr) << "no control " << a.id << " " << a.className << " style " << std::hex
                                  << a.style << " caption \"" << a.caption << "\"";
        used.insert(match);
        const RECT r = gui::RectIn(match, dialog);
        const std::string where =
            std::to_string(a.id) + " \"" + a.caption + "\" at " + Describe(r) + ", table " + Describe(a.rect);
        EXPECT_EQ(SendMessageA(match, WM_GETFONT, 0, 0), font) << a.id;
        EXPECT_LE(r.right, client.right) << where;
        EXPECT_LE(r.bottom, client.bottom) << where;
        EXPECT_GE(r.left, 0) << where;
        EXPECT_GT(r.right, r.left) << where;
        EXPECT_GT(r.bottom, r.top) << where;
        if (table) {
            EXPECT_EQ(r.top, a.rect.top) << where;
            EXPECT_EQ(r.bottom, a.rect.bottom) << where;
        }
        switch (table ? a.fit : Fit::Free) {
        case Fit::Free:
            break;
        case Fit::Exact:
            EXPECT_TRUE(EqualRect(&r, &a.rect)) << where;
            break;
        case Fit::Wider:
            EXPECT_EQ(r.left, a.rect.left) << where;
            EXPECT_GE(r.right, a.rect.right) << where;
            break;
        case Fit::WiderInRow:
            // Moved only as far as the box before it needed, and a small gap (two spaces) further, so that
            // its glyph does not touch the caption before it.
            EXPECT_GE(r.left, a.rect.left) << where;
            if (r.left != a.rect.left) {
                ASSERT_TRUE(previousBox.has_value()) << where;
                EXPECT_GT(r.left, previousBox->right) << where << " touches the box before it";
                EXPECT_LE(r.left - previousBox->right, (r.bottom - r.top) / 2) << where << " moved too far";
            }
            EXPECT_GT(r.right, r.left) << where;
            previousBox = r;
            break;
        }
        for (const auto& [name, other] : placed) {
            RECT overlap = {};
            EXPECT_FALSE(IntersectRect(&overlap, &r, &other))
                << where << " overlaps " << name << " at " << Describe(other);
        }
        placed.emplace_back(std::to_string(a.id) + " \"" + a.caption + "\"", r);
    }
}

HWND ModeButton(HWND dialog) {
    for (HWND w : gui::ChildrenWithId(dialog, 3004))
        if ((gui::Style(w) & 0xF) == BS_AUTO3STATE) return w;
    return nullptr;
}

HWND FolderButton(HWND dialog) {
    for (HWND w : gui::ChildrenWithId(dialog, 3004))
        if ((gui::Style(w) & 0xF) == BS_PUSHBUTTON) return w;
    return nullptr;
}

int CheckState(HWND button) {
    return int(SendMessageA(button, BM_GETCHECK, 0, 0));
}

const char* ModeCaptionOf(int mode) {
    static const char* captions[3] = {"Mo&del", "Mo&del + Hardpoints", "Har&dpoints"};
    return mode >= 0 && mode < 3 ? captions[mode] : "";
}

const char* OptionKey(int box) {
    return settings::kOptionKeys[box];
}

// Clicks an option box of the import dialog: the click changes the box and stores the state it gave.
void ClickOptionBox(HostRun& session, HWND dialog, int box) {
    HWND control = Control(dialog, 3006 + box);
    ASSERT_NE(control, nullptr);
    const int after = CheckState(control) == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
    gui::ClickCenter(control);
    EXPECT_TRUE(gui::WaitUntil(
        [&] { return CheckState(control) == after && session.ReadInt(OptionKey(box), -1) == after; },
        kTimeout))
        << OptionKey(box) << ": box " << CheckState(control) << ", stored "
        << session.ReadInt(OptionKey(box), -1);
    WaitDoubleClickTime();
}

// Clicks the mode button: the state moves on (0 -> 1 -> 2 -> 0), and the caption and the store follow the
// state the click gave.
void ClickModeButton(HostRun& session, HWND mode) {
    const int next = (CheckState(mode) + 1) % 3;
    gui::ClickCenter(mode);
    EXPECT_TRUE(gui::WaitUntil(
        [&] {
            return CheckState(mode) == next && session.ReadInt(settings::kImport, -1) == next &&
                   gui::Text(mode) == ModeCaptionOf(next);
        },
        kTimeout))
        << "state " << CheckState(mode) << ", stored " << session.ReadInt(settings::kImport, -1)
        << ", caption " << gui::Text(mode) << "; expected " << next;
    WaitDoubleClickTime();
}

std::vector<std::string> LevelEntries(HWND dialog) {
    return gui::ComboItems(Control(dialog, 3001));
}
std::vector<std::string> MaterialEntries(HWND dialog) {
    return gui::ComboItems(Control(dialog, 3005));
}

bool WaitForLevels(HWND dialog, size_t count) {
    return gui::WaitUntil([&] { return LevelEntries(dialog).size() == count; }, kTimeout);
}

// The textures that the materials list shows for a document: unique without regard to case, sorted as a
// sorted list sorts.
std::vector<std::string> ExpectedMaterialEntries(const std::string& path, const LoadOptions& options) {
    CMPDocument document;
    ModelStore model;
    RunImport(path, options, document, model);
    std::vector<std::string> entries;
    for (int i = 0; i < document.materials.GetSize(); ++i) {
        const std::string& texture = document.materials[i].strDiffuseTexture;
        if (texture.empty()) continue;
        bool known = std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
            return lstrcmpiA(e.c_str(), texture.c_str()) == 0;
        });
        if (!known) entries.push_back(texture);
    }
    std::sort(entries.begin(), entries.end(),
              [](const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) < 0; });
    return entries;
}

HWND WaitForBrowser(DWORD process) {
    return gui::WaitForTopWindow(
        process,
        [](HWND w) { return gui::ClassName(w) == "#32770" && gui::HasDescendantWithText(w, kBrowserTitle); },
        kTimeout);
}

bool WaitGone(HWND window) {
    return gui::WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, kTimeout);
}

// Cancels the folder browser; checks that it has no owner and leaves the window below it enabled.
void CancelBrowser(DWORD process, HWND stillEnabled) {
    HWND browser = WaitForBrowser(process);
    ASSERT_NE(browser, nullptr) << "the folder browser did not open";
    EXPECT_EQ(GetWindow(browser, GW_OWNER), nullptr);
    EXPECT_TRUE(IsWindowEnabled(stillEnabled));
    gui::PushButton(GetDlgItem(browser, IDCANCEL));
    ASSERT_TRUE(WaitGone(browser));
}

// Chooses the first folder below the browser's root (a drive).
void ChooseFolderInBrowser(DWORD process) {
    HWND browser = WaitForBrowser(process);
    ASSERT_NE(browser, nullptr) << "the folder browser did not open";
    ASSERT_TRUE(gui::SelectFirstChildOfTreeRoot(gui::FindDescendant(browser, "SysTreeView32")));
    gui::PushButton(GetDlgItem(browser, IDOK));
    ASSERT_TRUE(WaitGone(browser));
}

void CloseList(HWND dialog, int id) {
    SendMessageA(Control(dialog, id), CB_SHOWDROPDOWN, FALSE, 0);
    gui::WaitUntil([&] { return !SendMessageA(Control(dialog, id), CB_GETDROPPEDSTATE, 0, 0); }, kTimeout);
    WaitDoubleClickTime();
}

// Opens a drop-down list with a click on it, as a user would, and checks that the list shows its entries
// (up to ten before it scrolls), each one whole; then closes it, unless asked to leave it open.
void CheckListOpens(HWND dialog, int id, DWORD process, bool leaveOpen = false) {
    HWND combo = Control(dialog, id);
    ASSERT_NE(combo, nullptr);
    const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    ASSERT_GT(count, 0) << id;
    gui::ClickCenter(combo);
    HWND list = gui::WaitForTopWindow(
        process, [](HWND w) { return gui::ClassName(w) == "ComboLBox"; }, kTimeout);
    ASSERT_NE(list, nullptr) << "list " << id << " did not open";
    RECT client = {};
    GetClientRect(list, &client);
    const LRESULT item = SendMessageA(list, LB_GETITEMHEIGHT, 0, 0);
    ASSERT_GT(item, 0);
    EXPECT_GE(client.bottom, LONG(std::min<LRESULT>(count, 10) * item))
        << "list " << id << " opens " << client.bottom << " pixels high for " << count << " entries";
    EXPECT_GE(client.bottom, LONG(item)) << id;
    if (!leaveOpen) CloseList(dialog, id);
}

// Text without its spaces and line breaks: what wrapping (which breaks lines at spaces, dropping them, and
// in paths) leaves unchanged.
std::string Squeezed(const std::string& text) {
    std::string squeezed;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r') squeezed += c;
    return squeezed;
}

// A message box of the plug-in's: its text, its owner and its place.
struct ErrorBox {
    HWND window = nullptr;
    std::string text;
    HWND owner = nullptr;
    RECT rect = {};
    // Whether the text says this, however wrapped.
    bool Says(const std::string& words) const {
        return Squeezed(text).find(Squeezed(words)) != std::string::npos;
    }
    bool Begins(const std::string& words) const { return Squeezed(text).rfind(Squeezed(words), 0) == 0; }
};

std::optional<ErrorBox> WaitForErrorBox(DWORD process, DWORD timeoutMs = kTimeout) {
    HWND window = gui::WaitForTopWindow(
        process, [](HWND w) { return IsCaption(w, kErrorCaption); }, timeoutMs);
    if (!window) return std::nullopt;
    ErrorBox box;
    box.window = window;
    box.text = gui::Text(GetDlgItem(window, 0xFFFF));
    box.owner = GetWindow(window, GW_OWNER);
    GetWindowRect(window, &box.rect);
    return box;
}

void CheckOnScreen(const ErrorBox& box) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_GE(box.rect.left, 0) << Describe(box.rect);
    EXPECT_GE(box.rect.top, 0) << Describe(box.rect);
    EXPECT_LE(box.rect.right, width) << Describe(box.rect);
    EXPECT_LE(box.rect.bottom, height) << Describe(box.rect);
    EXPECT_LE(box.rect.right - box.rect.left, width / 2) << Describe(box.rect);
}

void Dismiss(const ErrorBox& box) {
    gui::PushButton(GetDlgItem(box.window, IDOK));
    EXPECT_TRUE(WaitGone(box.window));
}

std::string Screenshot(const char* name) {
    return fw::JoinPath(ScreenshotDir(), name);
}

struct OptionsControl {
    int id;
    const char* className;
    LONG style;
    const char* text;
    int x, y, cx, cy;
};

// Template 3000 as the options dialog shows it.
const OptionsControl kOptionsControls[] = {
    {1, "Button", 0x50010001, "OK", 7, 105, 172, 16},
    {-1, "Static", 0x50020000, "Textures Folder", 7, 10, 50, 10},
    {3006, "Button", 0x50010000, nullptr, 7, 21, 172, 14}, // the folder in force
    {3007, "Button", 0x50010003, "Extract Textures", 7, 38, 79, 10},
    {3008, "Button", 0x50010003, "Search for Materials", 7, 49, 79, 10},
    {3009, "Button", 0x50010003, "Import Front to Back", 7, 60, 79, 10},
    {3010, "Button", 0x50010003, "Reroup Meshes", 7, 71, 79, 10},
    {3011, "Button", 0x50010003, "Use Arrow hard points", 7, 82, 79, 10},
    {3012, "Button", 0x50010003, "Clear Milkshape", 7, 93, 79, 10},
    // The system's edit control draws its own border: WS_BORDER leaves its style.
    {3003, "MfcEditBrowse", 0x50810080 & ~LONG(WS_BORDER), "", 106, 59, 80, 14},
};
const char* const kOptionsKeys[6] = {settings::kExtractTextures, settings::kSearch, settings::kFrontToBack,
                                     settings::kRegroup,         settings::kArrow,  settings::kClear};

// Checks the options dialog against its template: identifiers, classes, styles, texts, and positions
// converted from dialog units with the dialog's base units (taken from the OK button); no two controls
// overlap. Its folder button shows the folder in force; it stands over the middle of the import dialog.
void CheckOptionsDialog(HWND options, const HostRun& session, HWND importDialog, const std::string& folder) {
    EXPECT_EQ(gui::Text(options), kOptionsTitle);
    EXPECT_EQ(GetWindow(options, GW_OWNER), importDialog);
    RECT own = {}, over = {};
    GetWindowRect(options, &own);
    GetWindowRect(importDialog, &over);
    EXPECT_LE(std::abs((own.left + own.right) - (over.left + over.right)), 2)
        << Describe(own) << Describe(over);
    EXPECT_LE(std::abs((own.top + own.bottom) - (over.top + over.bottom)), 2)
        << Describe(own) << Describe(over);
    RECT client = {};
    GetClientRect(options, &client);
    const RECT ok = gui::RectIn(GetDlgItem(options, IDOK), options);
    const int baseX = ((ok.right - ok.left) * 4 + 86) / 172, baseY = ((ok.bottom - ok.top) * 8 + 8) / 16;
    auto toPixelsX = [&](int units) { return MulDiv(units, baseX, 4); };
    auto toPixelsY = [&](int units) { return MulDiv(units, baseY, 8); };
    EXPECT_EQ(client.right, toPixelsX(186));
    EXPECT_EQ(client.bottom, toPixelsY(129));

    std::vector<HWND> children;
    for (HWND c = GetWindow(options, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        children.push_back(c);
    ASSERT_EQ(children.size(), std::size(kOptionsControls));
    std::vector<RECT> placed;
    for (size_t i = 0; i < children.size(); ++i) {
        const OptionsControl& e = kOptionsControls[i];
        HWND c = children[i];
        EXPECT_EQ(GetDlgCtrlID(c), e.id) << i;
        EXPECT_EQ(gui::ClassName(c), e.className) << e.id;
        EXPECT_EQ(gui::Style(c), e.style) << e.id;
        EXPECT_EQ(gui::Text(c), e.text ? std::string(e.text) : folder) << e.id;
        const RECT r = gui::RectIn(c, options);
        // The dialog manager converts position and size each on its own.
        const RECT expected = {toPixelsX(e.x), toPixelsY(e.y), toPixelsX(e.x) + toPixelsX(e.cx),
                               toPixelsY(e.y) + toPixelsY(e.cy)};
        const std::string where =
            std::to_string(e.id) + " at " + Describe(r) + ", template " + Describe(expected);
        if (e.id == -1 || (e.id >= 3007 && e.id <= 3012)) {
            // The label and the boxes may be wider to the right, where their captions need it, over free
            // space.
            EXPECT_EQ(r.left, expected.left) << where;
            EXPECT_EQ(r.top, expected.top) << where;
            EXPECT_EQ(r.bottom, expected.bottom) << where;
            EXPECT_GE(r.right, expected.right) << where;
            EXPECT_LE(r.right, client.right - toPixelsX(7)) << where;
        } else {
            EXPECT_TRUE(EqualRect(&r, &expected)) << where;
        }
        placed.push_back(r);
    }
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            RECT overlap = {};
            EXPECT_FALSE(IntersectRect(&overlap, &placed[i], &placed[j]))
                << Describe(placed[i]) << " overlaps " << Describe(placed[j]);
        }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(CheckState(GetDlgItem(options, 3007 + i)), session.ReadInt(kOptionsKeys[i], 1) != 0 ? 1 : 0)
            << kOptionsKeys[i];
    // The edit-with-browse field keeps room for its browse button beside the text.
    HWND field = GetDlgItem(options, 3003);
    RECT fieldClient = {}, fieldWindow = {};
    GetClientRect(field, &fieldClient);
    GetWindowRect(field, &fieldWindow);
    EXPECT_GE((fieldWindow.right - fieldWindow.left) - fieldClient.right, GetSystemMetrics(SM_CXVSCROLL));
}

class ImportDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model = testpaths::RealFile(kModel);
        if (model.empty() || !fw::FileExists(model)) GTEST_SKIP() << "real game files not found";
        CreateDirectoryA(ScreenshotDir().c_str(), nullptr);
    }
    std::string model;
};

TEST_F(ImportDialogTest, OpenImportsTheChosenLevelWithTheModeAndBoxesAsTheyStand) {
    SetGameKey(true);
    HostRun session;
    session.Write(settings::kTexturesFolder, session.textures());
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr) << "the import dialog did not open";
    const DWORD process = session.host.id();

    CheckAdditions(dialog, session.textures());
    // The folder button shows its folder: its caption is drawn.
    EXPECT_GT(gui::DarkPixels(FolderButton(dialog)), 20);
    // Nothing stored but the folder: every box shows the value that the loads use when nothing is stored
    // ("HP Last" included), the mode is 1 and was stored at start.
    const LoadOptions unset;
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(CheckState(Control(dialog, 3006 + k)), unset.Flag(k) ? BST_CHECKED : BST_UNCHECKED)
            << OptionKey(k);
    HWND mode = ModeButton(dialog);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(CheckState(mode), 1);
    EXPECT_EQ(gui::Text(mode), "Mo&del + Hardpoints");
    EXPECT_EQ(session.ReadInt(settings::kImport, -1), 1);
    EXPECT_TRUE(LevelEntries(dialog).empty());
    EXPECT_TRUE(MaterialEntries(dialog).empty());

    // Each click on the mode button names and stores the state it gives: 1 -> 2 -> 0 -> 1.
    for (int click = 0; click < 3; ++click)
        ClickModeButton(session, mode);

    // "Unpack" off before the preview.
    ClickOptionBox(session, dialog, kOptUnpack);

    const std::string folder = fw::ParentFolder(model);
    SelectFile(dialog, process, folder, fw::FileNamePart(model));
    ASSERT_TRUE(WaitForLevels(dialog, 3)) << "level list: " << LevelEntries(dialog).size() << " entries";

    std::vector<std::string> levels = LevelEntries(dialog);
    std::vector<std::string> sortedLevels = levels;
    std::sort(sortedLevels.begin(), sortedLevels.end(),
              [](const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(levels, sortedLevels);
    for (int level = 0; level < 3; ++level) {
        const std::string pattern = ".lod" + std::to_string(level) + "-112";
        EXPECT_EQ(std::count_if(levels.begin(), levels.end(),
                                [&](const std::string& e) { return e.find(pattern) != std::string::npos; }),
                  1)
            << pattern;
    }
    const int selectedLevel = gui::ComboSelection(Control(dialog, 3001));
    ASSERT_GE(selectedLevel, 0);
    EXPECT_NE(levels[size_t(selectedLevel)].find(".lod0-112"), std::string::npos);

    LoadOptions preview;
    preview.unpack = false;
    preview.texturesFolder = session.textures();
    const std::vector<std::string> materials = MaterialEntries(dialog);
    EXPECT_FALSE(materials.empty());
    EXPECT_EQ(materials, ExpectedMaterialEntries(model, preview));
    EXPECT_EQ(gui::ComboSelection(Control(dialog, 3005)), 0);
    for (const std::string& texture : materials)
        EXPECT_TRUE(fw::FileExists(texture)) << texture;

    // Both lists open to show their entries; the picture shows the level list open.
    CheckListOpens(dialog, 3005, process);
    CheckListOpens(dialog, 3001, process, true);
    EXPECT_TRUE(gui::SaveWindowImage(dialog, Screenshot("import-dialog.bmp")));
    CloseList(dialog, 3001);

    // After the preview: the mode to "Model" (1 -> 2 -> 0), "Clear Milk Shape" and "HP Last" off. They
    // apply to this import.
    ClickModeButton(session, mode);
    ClickModeButton(session, mode);
    EXPECT_EQ(gui::Text(mode), "Mo&del");
    ClickOptionBox(session, dialog, kOptClear);
    ClickOptionBox(session, dialog, kOptImportHPLast);

    // The options dialog opens on a press on the dialog's own (hook) window.
    std::optional<POINT> spot = FreeSpotOfHookWindow(dialog);
    ASSERT_TRUE(spot.has_value()) << "no free spot of the hook window";
    gui::Click(dialog, *spot);
    HWND options = gui::WaitForTopWindow(
        process, [](HWND w) { return IsCaption(w, kOptionsTitle); }, kTimeout);
    ASSERT_NE(options, nullptr) << "the options dialog did not open";
    CheckOptionsDialog(options, session, dialog, session.textures());
    EXPECT_TRUE(gui::SaveWindowImage(options, Screenshot("options-dialog.bmp")));

    // Typing into the edit-with-browse field changes nothing.
    HWND field = GetDlgItem(options, 3003);
    SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Z:\\nowhere"));
    // Its browse button (right of its text) opens a folder browser; cancelled, the text stays.
    RECT fieldRect = gui::RectIn(field, options), fieldClient = {};
    GetClientRect(field, &fieldClient);
    const int buttonWidth = (fieldRect.right - fieldRect.left) - fieldClient.right;
    gui::Click(options, POINT{fieldRect.right - buttonWidth / 2, (fieldRect.top + fieldRect.bottom) / 2});
    HWND fieldBrowser = gui::WaitForTopWindow(
        process, [&](HWND w) { return w != options && gui::FindDescendant(w, "SysTreeView32") != nullptr; },
        kTimeout);
    ASSERT_NE(fieldBrowser, nullptr) << "the field's browse button opened nothing";
    gui::PushButton(GetDlgItem(fieldBrowser, IDCANCEL));
    ASSERT_TRUE(WaitGone(fieldBrowser));
    EXPECT_EQ(gui::Text(field), "Z:\\nowhere");
    WaitDoubleClickTime();
    // "Import Front to Back" off; stored when the dialog closes.
    HWND frontToBack = GetDlgItem(options, 3009);
    gui::ClickCenter(frontToBack);
    ASSERT_TRUE(gui::WaitUntil([&] { return CheckState(frontToBack) == BST_UNCHECKED; }, kTimeout));
    EXPECT_FALSE(session.Read(settings::kFrontToBack).has_value());
    WaitDoubleClickTime();
    // Its folder button opens the browser; cancelled, nothing is chosen.
    gui::ClickCenter(GetDlgItem(options, 3006));
    CancelBrowser(process, options);
    gui::PushButton(GetDlgItem(options, IDOK));
    ASSERT_TRUE(WaitGone(options));
    // The window may be gone a moment before the store is written.
    EXPECT_TRUE(gui::WaitUntil([&] { return session.ReadInt(settings::kFrontToBack, -1) == 0; }, kTimeout));
    EXPECT_EQ(session.ReadInt(settings::kRegroup, -1), 1);
    EXPECT_EQ(session.ReadInt(settings::kArrow, -1), 1);
    EXPECT_EQ(session.ReadInt(settings::kClear, -1), 0);
    EXPECT_EQ(session.Read(settings::kTexturesFolder), session.textures());

    // The folder button of the import dialog: the browser, cancelled, leaves the folder as it was.
    HWND folderButton = FolderButton(dialog);
    ASSERT_NE(folderButton, nullptr);
    WaitDoubleClickTime();
    gui::ClickCenter(folderButton);
    CancelBrowser(process, dialog);
    EXPECT_EQ(gui::Text(folderButton), session.textures());
    EXPECT_EQ(session.Read(settings::kTexturesFolder), session.textures());

    // Level 1 chosen, then Open.
    HWND levelList = Control(dialog, 3001);
    int levelOne = -1;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i].find(".lod1-112") != std::string::npos) levelOne = int(i);
    ASSERT_GE(levelOne, 0);
    SendMessageA(levelList, CB_SETCURSEL, WPARAM(levelOne), 0);
    gui::PushButton(Control(dialog, IDOK));
    ASSERT_EQ(session.Finish(), 0u);
    EXPECT_EQ(session.RunResult(), 0);

    // Mode 0 (no hardpoint markers) and the scene kept ("Clear" off), as the controls stood at Open.
    LoadOptions atOpen = preview;
    atOpen.importMode = kImportModel;
    atOpen.clear = false;
    atOpen.importHPLast = false;
    const std::string expected = ExpectedJson(model, atOpen, 1);
    EXPECT_NE(expected, ExpectedJson(model, atOpen, 0)) << "levels 0 and 1 must differ for this check";
    EXPECT_NE(expected, ExpectedJson(model, preview, 1))
        << "the preview's options must differ for this check";
    EXPECT_NE(expected.find("\"kept\""), std::string::npos);
    EXPECT_EQ(session.Json(), expected);

    // The closing step stored the boxes' states and the folder.
    const int finalBoxes[5] = {1, 1, 0, 0, 0};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(session.ReadInt(OptionKey(k), -1), finalBoxes[k]) << OptionKey(k);
    EXPECT_EQ(session.Read(settings::kTexturesFolder), session.textures());
    EXPECT_EQ(session.ReadInt(settings::kImport, -1), kImportModel);
    EXPECT_EQ(session.ReadInt(settings::kFrontToBack, -1), 0);
}

TEST_F(ImportDialogTest, CancelTransfersNothingButStoresTheSettings) {
    SetGameKey(true);
    HostRun session;
    session.Write(settings::kTexturesFolder, session.textures());
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr);
    const DWORD process = session.host.id();

    // "Extract Textures" off: the preview decodes no materials, so the materials list stays empty.
    ClickOptionBox(session, dialog, kOptExtractTextures);
    SelectFile(dialog, process, fw::ParentFolder(model), fw::FileNamePart(model));
    ASSERT_TRUE(WaitForLevels(dialog, 3));
    EXPECT_TRUE(MaterialEntries(dialog).empty());

    // "Search for textures" pressed, released outside: no click, so the box and the store stay as they were.
    HWND search = Control(dialog, 3006 + kOptSearch);
    RECT box = {};
    GetClientRect(search, &box);
    gui::MouseDown(search, POINT{box.right / 2, box.bottom / 2});
    gui::MouseUp(search, POINT{box.right / 2, box.bottom + 40});
    Sleep(300);
    EXPECT_EQ(CheckState(search), BST_CHECKED);
    EXPECT_FALSE(session.Read(settings::kSearch).has_value());
    WaitDoubleClickTime();

    // "HP Last" toggled with the keyboard: stored at once, as a click would.
    HWND hpLast = Control(dialog, 3006 + kOptImportHPLast);
    gui::TapKey(hpLast, VK_SPACE);
    EXPECT_TRUE(gui::WaitUntil(
        [&] {
            return CheckState(hpLast) == BST_UNCHECKED && session.ReadInt(settings::kImportHPLast, -1) == 0;
        },
        kTimeout));

    // A folder chosen with the folder button is stored at once and shown on the button.
    HWND folderButton = FolderButton(dialog);
    ASSERT_NE(folderButton, nullptr);
    gui::ClickCenter(folderButton);
    ChooseFolderInBrowser(process);
    ASSERT_TRUE(gui::WaitUntil([&] { return session.Read(settings::kTexturesFolder) != session.textures(); },
                               kTimeout));
    const std::string chosen = session.Read(settings::kTexturesFolder).value_or("");
    EXPECT_TRUE(fw::FolderExists(chosen)) << chosen;
    EXPECT_EQ(gui::Text(folderButton), chosen);
    // The first click after the browser closed is the user's: it toggles "Unpack".
    ClickOptionBox(session, dialog, kOptUnpack);

    gui::PushButton(Control(dialog, IDCANCEL));
    ASSERT_NO_FATAL_FAILURE(ExpectNothingImported(session, 0));
    // The closing step stored every box's real state and kept the chosen folder.
    const int stored[5] = {0, 1, 1, 0, 0};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(session.ReadInt(OptionKey(k), -1), stored[k]) << OptionKey(k);
    EXPECT_EQ(session.ReadInt(settings::kImport, -1), 1);
    EXPECT_EQ(session.Read(settings::kTexturesFolder), chosen);
}

TEST_F(ImportDialogTest, DoubleClicksAndTheOptionsDialogLeaveTheControlsAndTheStoreEqual) {
    SetGameKey(true);
    HostRun session;
    session.Write(settings::kTexturesFolder, session.textures());
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr);
    const DWORD process = session.host.id();

    // A double click is two clicks: each box ends as it was, and so does its stored value.
    for (int k : {kOptClear, kOptImportHPLast}) {
        HWND control = Control(dialog, 3006 + k);
        const int before = CheckState(control);
        gui::DoubleClickCenter(control);
        EXPECT_TRUE(gui::WaitUntil([&] { return session.ReadInt(OptionKey(k), -1) == before; }, kTimeout))
            << OptionKey(k);
        Sleep(300);
        EXPECT_EQ(CheckState(control), before) << OptionKey(k);
        EXPECT_EQ(session.ReadInt(OptionKey(k), -1), CheckState(control)) << OptionKey(k);
        WaitDoubleClickTime();
    }
    // The mode button moves on twice (1 -> 2 -> 0).
    HWND mode = ModeButton(dialog);
    gui::DoubleClickCenter(mode);
    EXPECT_TRUE(gui::WaitUntil(
        [&] { return CheckState(mode) == 0 && session.ReadInt(settings::kImport, -1) == 0; }, kTimeout));
    EXPECT_EQ(gui::Text(mode), "Mo&del");
    WaitDoubleClickTime();

    // The options dialog: "Clear Milkshape" off and a folder chosen. The import dialog shows both.
    std::optional<POINT> spot = FreeSpotOfHookWindow(dialog);
    ASSERT_TRUE(spot.has_value());
    gui::Click(dialog, *spot);
    HWND options = gui::WaitForTopWindow(
        process, [](HWND w) { return IsCaption(w, kOptionsTitle); }, kTimeout);
    ASSERT_NE(options, nullptr);
    HWND clear = GetDlgItem(options, 3012);
    gui::ClickCenter(clear);
    ASSERT_TRUE(gui::WaitUntil([&] { return CheckState(clear) == BST_UNCHECKED; }, kTimeout));
    WaitDoubleClickTime();
    gui::ClickCenter(GetDlgItem(options, 3006));
    ChooseFolderInBrowser(process);
    // Its folder button shows the folder chosen.
    std::string shownInOptions;
    EXPECT_TRUE(gui::WaitUntil(
        [&] { return (shownInOptions = gui::Text(GetDlgItem(options, 3006))) != session.textures(); },
        kTimeout));
    gui::PushButton(GetDlgItem(options, IDOK));
    ASSERT_TRUE(WaitGone(options));
    // The window may be gone a moment before the store is written.
    ASSERT_TRUE(gui::WaitUntil([&] { return session.Read(settings::kTexturesFolder) != session.textures(); },
                               kTimeout));
    const std::string chosen = session.Read(settings::kTexturesFolder).value_or("");
    EXPECT_TRUE(fw::FolderExists(chosen)) << chosen;
    EXPECT_EQ(shownInOptions, chosen);
    EXPECT_TRUE(gui::WaitUntil([&] { return gui::Text(FolderButton(dialog)) == chosen; }, kTimeout));
    EXPECT_EQ(CheckState(Control(dialog, 3006 + kOptClear)), BST_UNCHECKED);

    // Closing keeps what the options dialog stored.
    gui::PushButton(Control(dialog, IDCANCEL));
    ASSERT_EQ(session.Finish(), 0u);
    EXPECT_EQ(session.Read(settings::kTexturesFolder), chosen);
    EXPECT_EQ(session.ReadInt(settings::kClear, -1), 0);
    EXPECT_EQ(session.ReadInt(settings::kImport, -1), 0);
}

TEST_F(ImportDialogTest, ATypedFileNameIsPreviewedAndImported) {
    const std::string cart = testpaths::RealFile("DATA/EQUIPMENT/MODELS/CARTS/br_cart.3db");
    ASSERT_TRUE(fw::FileExists(cart)) << cart;
    SetGameKey(true);
    HostRun session;
    session.Write(settings::kTexturesFolder, session.textures());
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr);
    const DWORD process = session.host.id();

    // One model previewed by its selection, another typed and confirmed with Open.
    SelectFile(dialog, process, fw::ParentFolder(model), fw::FileNamePart(model));
    ASSERT_TRUE(WaitForLevels(dialog, 3));
    EnterFileName(dialog, gui::WinePath(cart));
    ASSERT_EQ(session.Finish(), 0u);
    EXPECT_EQ(session.RunResult(), 0);

    LoadOptions defaults;
    defaults.texturesFolder = session.textures();
    const std::string expected = ExpectedJson(cart, defaults, 0);
    EXPECT_NE(expected, ExpectedJson(model, defaults, 0));
    EXPECT_EQ(session.Json(), expected);
}

// Each way an import can fail after Open: one message, owned by the host's window, that names the model
// file and what failed, wrapped to fit the screen however long the path; Run reports the failure and the
// scene keeps what it had (no "Clear", no materials added).
TEST_F(ImportDialogTest, AFailedImportLeavesTheSceneAsItWasAndSaysWhyOnce) {
    SetGameKey(true);
    const std::vector<unsigned char> whole = testpaths::ReadBytes(model);
    const std::string notContainer = "this is not a container file";
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* reason;
    } cases[] = {
        {"cut_short.cmp", std::vector<unsigned char>(whole.begin(), whole.begin() + whole.size() / 2),
         "is not in the mesh data read from the file (the file may be damaged or cut short)"},
        {"library.mat", testpaths::ReadBytes(testpaths::RealFile("DATA/SHIPS/LIBERTY/li_playerships.mat")),
         "the file is not a model: it is a material library"},
        {"text.3db", std::vector<unsigned char>(notContainer.begin(), notContainer.end()),
         "the file is not a UTF container file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostRun session;
        session.Write(settings::kTexturesFolder, session.textures());
        // A path far longer than a message box line.
        const std::string folder =
            fw::JoinPath(session.scratch / "a_folder_whose_name_is_long_enough_to_need_a_line_of_its_own",
                         "and_below_it_another_one_with_a_name_just_as_long_as_the_first");
        fw::CreateFolderTree(folder);
        const std::string path = fw::JoinPath(folder, c.name);
        testpaths::WriteBytes(path, c.bytes);
        HWND dialog = session.OpenImportDialog();
        ASSERT_NE(dialog, nullptr);
        const DWORD process = session.host.id();

        EnterFileName(dialog, path);
        std::optional<ErrorBox> box = WaitForErrorBox(process);
        ASSERT_TRUE(box.has_value()) << "no message";
        EXPECT_FALSE(IsWindow(dialog) && IsWindowVisible(dialog)) << "the dialog is still open";
        EXPECT_NE(box->owner, nullptr);
        EXPECT_NE(box->owner, dialog);
        EXPECT_TRUE(box->Begins("The import of the model failed:\n")) << box->text;
        EXPECT_TRUE(box->Says(c.reason)) << box->text;
        EXPECT_TRUE(box->Says("Model file: " + path)) << box->text;
        // The box wraps the words itself: the reason stands as it was written, and the only breaks added
        // are those in the path, none of its pieces longer than a line.
        EXPECT_NE(box->text.find(c.reason), std::string::npos) << box->text;
        const size_t file = box->text.rfind("\n\nModel file: ");
        ASSERT_NE(file, std::string::npos) << box->text;
        std::string shownPath = box->text.substr(file + 14);
        size_t pieceStart = 0;
        for (size_t i = 0; i <= shownPath.size(); ++i)
            if (i == shownPath.size() || shownPath[i] == '\n') {
                EXPECT_LE(i - pieceStart, 64u) << shownPath;
                pieceStart = i + 1;
            }
        EXPECT_GT(std::count(shownPath.begin(), shownPath.end(), '\n'), 0) << shownPath;
        shownPath.erase(std::remove(shownPath.begin(), shownPath.end(), '\n'), shownPath.end());
        EXPECT_EQ(shownPath, path);
        CheckOnScreen(*box);
        Dismiss(*box);
        EXPECT_FALSE(WaitForErrorBox(process, 1000).has_value()) << "more than one message";
        ASSERT_NO_FATAL_FAILURE(ExpectNothingImported(session, -1));
    }
}

TEST_F(ImportDialogTest, FilesThatAreNoModelsChangeNothingOrEmptyThePreviewAndOpenImportsNothing) {
    SetGameKey(true);
    HostRun session;
    session.Write(settings::kTexturesFolder, session.textures());
    const std::string models = session.scratch / "models";
    fw::CreateFolderTree(fw::JoinPath(models, "folder.cmp"));
    testpaths::WriteBytes(fw::JoinPath(models, "li_elite.cmp"), testpaths::ReadBytes(model));
    testpaths::WriteBytes(fw::JoinPath(models, "li_playerships.mat"),
                          testpaths::ReadBytes(testpaths::RealFile("DATA/SHIPS/LIBERTY/li_playerships.mat")));
    const std::string notContainer = "this is not a container file";
    testpaths::WriteBytes(fw::JoinPath(models, "broken.CMP"),
                          std::vector<unsigned char>(notContainer.begin(), notContainer.end()));
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr);
    const DWORD process = session.host.id();

    // Preview the model, then show every file of its folder.
    SelectFile(dialog, process, models, "li_elite.cmp");
    ASSERT_TRUE(WaitForLevels(dialog, 3));
    const std::vector<std::string> materials = MaterialEntries(dialog);
    ChooseFileType(dialog, "All Files (*.*)");
    ASSERT_TRUE(gui::WaitUntil(
        [&] {
            std::vector<std::string> items = gui::ListViewItems(FileList(dialog), process);
            return std::find(items.begin(), items.end(), "li_playerships.mat") != items.end();
        },
        kTimeout));

    // A material library and a folder named like a model leave the preview as it is.
    for (const char* name : {"li_playerships.mat", "folder.cmp"}) {
        SelectShownFile(dialog, process, name);
        Sleep(500);
        EXPECT_EQ(LevelEntries(dialog).size(), 3u) << name;
        EXPECT_EQ(MaterialEntries(dialog), materials) << name;
    }
    // A model file (its extension in capitals) that is no container empties the document and both lists.
    SelectShownFile(dialog, process, "broken.CMP");
    EXPECT_TRUE(WaitForLevels(dialog, 0));
    EXPECT_TRUE(MaterialEntries(dialog).empty());

    // Open on it imports nothing and says why, once.
    gui::PushButton(Control(dialog, IDOK));
    std::optional<ErrorBox> box = WaitForErrorBox(process);
    ASSERT_TRUE(box.has_value()) << "no message";
    EXPECT_TRUE(box->Says("the file is not a UTF container file")) << box->text;
    EXPECT_TRUE(box->Says(fw::JoinPath(models, "broken.CMP"))) << box->text;
    Dismiss(*box);
    EXPECT_FALSE(WaitForErrorBox(process, 1000).has_value()) << "more than one message";
    ASSERT_NO_FATAL_FAILURE(ExpectNothingImported(session, -1));
}

TEST_F(ImportDialogTest, WithoutTheGameTheDialogIsAPlainOpenDialogThatStillImports) {
    SetGameKey(false);
    HostRun session;
    session.Write(settings::kTexturesFolder, session.textures());
    session.Start();
    const DWORD process = session.host.id();
    HWND box = gui::WaitForTopWindow(
        process, [](HWND w) { return IsCaption(w, "Freelancer"); }, kTimeout);
    ASSERT_NE(box, nullptr) << "no game-not-installed message";
    EXPECT_EQ(gui::Text(GetDlgItem(box, 0xFFFF)), "Freelancer not installed\n\rTerminating Application");
    // Owned by the open-file dialog, which is not shown yet.
    HWND owner = GetWindow(box, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    EXPECT_NE(Control(owner, kFileTypeList), nullptr);
    EXPECT_EQ(GetDlgItem(box, IDCANCEL), nullptr);
    gui::PushButton(GetDlgItem(box, IDOK));
    ASSERT_TRUE(WaitGone(box));

    HWND dialog = gui::WaitForTopWindow(
        process, [](HWND w) { return gui::ClassName(w) == "#32770" && Control(w, kFileTypeList) != nullptr; },
        kTimeout);
    ASSERT_NE(dialog, nullptr) << "no open-file dialog after the message";
    EXPECT_NE(gui::Text(dialog), kTitle);
    EXPECT_TRUE(AdditionWindows(dialog).empty());
    EXPECT_TRUE(gui::TopWindows(process, [](HWND w) { return IsCaption(w, "Freelancer"); }).empty());

    // Selecting the model still previews it: its textures are written out.
    SelectFile(dialog, process, fw::ParentFolder(model), fw::FileNamePart(model));
    EXPECT_TRUE(gui::WaitUntil([&] { return !fw::ListFolder(session.textures()).empty(); }, kTimeout));
    gui::PushButton(Control(dialog, IDOK));
    ASSERT_EQ(session.Finish(), 0u);
    EXPECT_EQ(session.RunResult(), 0);

    // Level 0 with the preview's defaults; the dialog stored nothing.
    LoadOptions defaults;
    defaults.texturesFolder = session.textures();
    EXPECT_EQ(session.Json(), ExpectedJson(model, defaults, 0));
    for (const char* key : {settings::kExtractTextures, settings::kSearch, settings::kClear,
                            settings::kUnpack, settings::kImportHPLast, settings::kImport})
        EXPECT_FALSE(session.Read(key).has_value()) << key;
    EXPECT_EQ(session.Read(settings::kTexturesFolder), session.textures());
}

// The dialog start makes the window as wide as the client area + 10 and as high as it + 139. The
// system arranges the dialog after the start in the same way with and without the additions, so the
// extended dialog's window is the plain dialog's client area + (10, 139).
TEST_F(ImportDialogTest, TheDialogIsEnlargedFromItsClientAreaAndStartsFromTheStore) {
    SIZE plainClient = {};
    {
        SetGameKey(false);
        HostRun session;
        session.Start();
        HWND box = gui::WaitForTopWindow(
            session.host.id(), [](HWND w) { return IsCaption(w, "Freelancer"); }, kTimeout);
        ASSERT_NE(box, nullptr);
        gui::PushButton(GetDlgItem(box, IDOK));
        HWND dialog = gui::WaitForTopWindow(
            session.host.id(), [](HWND w) { return Control(w, kFileTypeList) != nullptr; }, kTimeout);
        ASSERT_NE(dialog, nullptr);
        RECT client = {};
        GetClientRect(dialog, &client);
        plainClient = {client.right, client.bottom};
        gui::PushButton(Control(dialog, IDCANCEL));
        ASSERT_EQ(session.Finish(), 0u);
    }
    SetGameKey(true);
    HostRun session;
    // The controls start from the store: mode 2, a flag stored as 5 (on), one stored as 0.
    session.Write(settings::kImport, "2");
    session.Write(settings::kUnpack, "5");
    session.Write(settings::kExtractTextures, "0");
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr);
    RECT window = {};
    GetWindowRect(dialog, &window);
    EXPECT_EQ(window.right - window.left, plainClient.cx + 10);
    EXPECT_EQ(window.bottom - window.top, plainClient.cy + 139);
    EXPECT_EQ(gui::Text(ModeButton(dialog)), "Har&dpoints");
    EXPECT_EQ(CheckState(ModeButton(dialog)), 2);
    EXPECT_EQ(CheckState(Control(dialog, 3006 + kOptUnpack)), BST_CHECKED);
    EXPECT_EQ(CheckState(Control(dialog, 3006 + kOptExtractTextures)), BST_UNCHECKED);
    // Nothing stored for the folder: the button shows the default folder, which the loads use.
    EXPECT_EQ(gui::Text(FolderButton(dialog)), "C:\\TEXTURES");
    gui::PushButton(Control(dialog, IDCANCEL));
    ASSERT_EQ(session.Finish(), 0u);
}

// The preview's failure is shown by the dialog, which goes on; the closing step's load fails the same way.
// After Cancel that concerns no import and is not shown; after Open it is the import's one message.
TEST_F(ImportDialogTest, ATextureFileThatCannotBeCreatedIsReportedOnceAndNothingIsImported) {
    for (int closer : {IDCANCEL, IDOK}) {
        SCOPED_TRACE(closer == IDOK ? "Open" : "Cancel");
        SetGameKey(true);
        HostRun session;
        const std::string blocker = session.scratch / "blocker";
        testpaths::WriteBytes(blocker, {'x'});
        const std::string unreachable = fw::JoinPath(blocker, "textures");
        session.Write(settings::kTexturesFolder, unreachable);
        HWND dialog = session.OpenImportDialog();
        ASSERT_NE(dialog, nullptr);
        const DWORD process = session.host.id();

        SelectFile(dialog, process, fw::ParentFolder(model), fw::FileNamePart(model));
        std::optional<ErrorBox> error = WaitForErrorBox(process);
        ASSERT_TRUE(error.has_value()) << "no error message";
        EXPECT_EQ(error->owner, dialog);
        EXPECT_TRUE(error->Begins("The preview of the model failed:")) << error->text;
        EXPECT_TRUE(error->Says(unreachable)) << error->text;
        EXPECT_TRUE(error->Says(model)) << error->text;
        CheckOnScreen(*error);
        Dismiss(*error);
        EXPECT_FALSE(WaitForErrorBox(process, 500).has_value()) << "the error was shown more than once";

        // The document kept what it had read: the model's levels are listed.
        EXPECT_TRUE(WaitForLevels(dialog, 3));

        gui::PushButton(Control(dialog, closer));
        if (closer == IDOK) {
            std::optional<ErrorBox> failed = WaitForErrorBox(process);
            ASSERT_TRUE(failed.has_value()) << "no message after Open";
            EXPECT_NE(failed->owner, dialog);
            EXPECT_TRUE(
                failed->Begins("The import of the model failed:\nloading level 0 of the model failed:"))
                << failed->text;
            EXPECT_TRUE(failed->Says(unreachable)) << failed->text;
            EXPECT_TRUE(failed->Says("Model file: " + model)) << failed->text;
            CheckOnScreen(*failed);
            Dismiss(*failed);
        }
        EXPECT_FALSE(WaitForErrorBox(process, 1000).has_value()) << "more than one message";
        ASSERT_NO_FATAL_FAILURE(ExpectNothingImported(session, closer == IDOK ? -1 : 0));
    }
}

// A settings file that cannot be written (a folder stands in its place, which no write gets past, whoever
// runs the test): the dialog says so once, when it opens, and the import still takes the mode and the boxes
// as the dialog shows them, not the values that the store gives (the defaults here: mode 1, "Clear" on).
TEST_F(ImportDialogTest, SettingsThatCannotBeSavedAreSaidOnceAndTheImportTakesWhatTheDialogShows) {
    SetGameKey(true);
    HostRun session;
    fw::CreateFolderTree(session.iniPath());
    ASSERT_FALSE(
        WritePrivateProfileStringA(settings::kSection, settings::kImport, "0", session.iniPath().c_str()))
        << "the settings file can be written";
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr);
    const DWORD process = session.host.id();

    std::optional<ErrorBox> box = WaitForErrorBox(process);
    ASSERT_TRUE(box.has_value()) << "the unsaved settings are not said";
    EXPECT_EQ(box->owner, dialog);
    EXPECT_TRUE(box->Begins("The settings cannot be saved")) << box->text;
    EXPECT_TRUE(box->Says(session.iniPath())) << box->text;
    Dismiss(*box);

    // The mode to "Model" (1 -> 2 -> 0) and "Clear Milk Shape" off; the store keeps none of it.
    HWND mode = ModeButton(dialog);
    ASSERT_NE(mode, nullptr);
    for (int click = 0; click < 2; ++click) {
        gui::ClickCenter(mode);
        WaitDoubleClickTime();
    }
    EXPECT_TRUE(gui::WaitUntil([&] { return CheckState(mode) == kImportModel; }, kTimeout));
    EXPECT_EQ(gui::Text(mode), ModeCaptionOf(kImportModel));
    HWND clear = Control(dialog, 3006 + kOptClear);
    gui::ClickCenter(clear);
    EXPECT_TRUE(gui::WaitUntil([&] { return CheckState(clear) == BST_UNCHECKED; }, kTimeout));
    WaitDoubleClickTime();
    EXPECT_FALSE(WaitForErrorBox(process, 1000).has_value()) << "said more than once";

    SelectFile(dialog, process, fw::ParentFolder(model), fw::FileNamePart(model));
    ASSERT_TRUE(WaitForLevels(dialog, 3));
    gui::PushButton(Control(dialog, IDOK));
    // The closing step's writes fail too, and are not said again: nothing keeps the host from ending.
    ASSERT_EQ(session.Finish(), 0u);
    EXPECT_EQ(session.RunResult(), 0);

    LoadOptions shown;
    shown.importMode = kImportModel;
    shown.clear = false;
    shown.texturesFolder = kDefaultTexturesFolder;
    const std::string expected = ExpectedJson(model, shown, 0);
    LoadOptions stored;
    stored.texturesFolder = kDefaultTexturesFolder;
    EXPECT_NE(expected, ExpectedJson(model, stored, 0)) << "the stored options must differ for this check";
    EXPECT_EQ(session.Json(), expected);
}

// A new folder on drive C, removed with what it holds when the object goes.
struct FolderOnDrive {
    FolderOnDrive()
        : path("C:\\fl-dialog-test-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount())) {
        fw::CreateFolderTree(path);
    }
    ~FolderOnDrive() { fw::RemoveTree(path); }
    const std::string path;
};

// The preview into a textures folder that cannot be made fails once; a folder chosen then (the browser
// opens at the nearest folder that exists above the one in force) takes every texture at Open, the one
// that the preview failed on included, and the import succeeds.
TEST_F(ImportDialogTest, TexturesThatThePreviewCouldNotWriteAreWrittenIntoTheFolderChosenAfter) {
    SetGameKey(true);
    HostRun session;
    // On the drive's root: the browser's tree leaves out the hidden folders above the scratch folder.
    const FolderOnDrive good;
    const std::string blocker = fw::JoinPath(good.path, "blocker");
    testpaths::WriteBytes(blocker, {'x'});
    const std::string unreachable = fw::JoinPath(blocker, "textures");
    session.Write(settings::kTexturesFolder, unreachable);
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr);
    const DWORD process = session.host.id();

    SelectFile(dialog, process, fw::ParentFolder(model), fw::FileNamePart(model));
    std::optional<ErrorBox> error = WaitForErrorBox(process);
    ASSERT_TRUE(error.has_value()) << "no error message";
    EXPECT_TRUE(error->Begins("The preview of the model failed:")) << error->text;
    EXPECT_TRUE(error->Says(unreachable)) << error->text;
    Dismiss(*error);
    ASSERT_TRUE(WaitForLevels(dialog, 3));

    WaitDoubleClickTime();
    gui::ClickCenter(FolderButton(dialog));
    HWND browser = WaitForBrowser(process);
    ASSERT_NE(browser, nullptr);
    gui::PushButton(GetDlgItem(browser, IDOK));
    ASSERT_TRUE(WaitGone(browser));
    ASSERT_TRUE(
        gui::WaitUntil([&] { return session.Read(settings::kTexturesFolder) != unreachable; }, kTimeout));
    const std::string chosen = session.Read(settings::kTexturesFolder).value_or("");
    EXPECT_EQ(lstrcmpiA(chosen.c_str(), good.path.c_str()), 0)
        << chosen << " is not the nearest folder above " << unreachable;
    EXPECT_EQ(gui::Text(FolderButton(dialog)), chosen);

    gui::PushButton(Control(dialog, IDOK));
    EXPECT_FALSE(WaitForErrorBox(process, 2000).has_value()) << "the import failed";
    ASSERT_EQ(session.Finish(), 0u);
    EXPECT_EQ(session.RunResult(), 0);

    LoadOptions options;
    options.texturesFolder = chosen;
    const std::vector<std::string> textures = ExpectedMaterialEntries(model, options);
    ASSERT_FALSE(textures.empty());
    for (const std::string& texture : textures) {
        EXPECT_EQ(lstrcmpiA(fw::ParentFolder(texture).c_str(), chosen.c_str()), 0) << texture;
        EXPECT_TRUE(fw::FileExists(texture)) << texture;
    }
    EXPECT_EQ(session.Json(), ExpectedJson(model, options, 0));
}

// The mnemonic letter of a caption ("&&" shows an "&"); 0 when it has none.
char Mnemonic(const std::string& caption) {
    for (size_t i = 0; i + 1 < caption.size(); ++i)
        if (caption[i] == '&') {
            if (caption[i + 1] != '&') return char(std::tolower(static_cast<unsigned char>(caption[i + 1])));
            ++i;
        }
    return 0;
}

// The direct child of the dialog that holds a window.
HWND ChildOfDialog(HWND dialog, HWND window) {
    while (window && GetParent(window) != dialog)
        window = GetParent(window);
    return window;
}

// The keyboard: Tab reaches Open before Cancel and then every addition in the rows' order, left to right;
// Space moves the mode on (its caption drawn dark in every state), toggles a box (stored as a click is)
// and opens the folder browser; every caption of the dialog has its own mnemonic.
TEST_F(ImportDialogTest, TabReachesEveryAdditionInTheRowsOrderAndSpaceWorksThem) {
    SetGameKey(true);
    HostRun session;
    session.Write(settings::kTexturesFolder, session.textures());
    HWND dialog = session.OpenImportDialog();
    ASSERT_NE(dialog, nullptr);
    const DWORD process = session.host.id();
    HWND mode = ModeButton(dialog), folder = FolderButton(dialog);
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(folder, nullptr);

    // Mnemonics: one letter each, none used twice among the shown captions (the mode's three included).
    std::map<char, std::string> letters;
    auto useLetter = [&](const std::string& caption) {
        const char letter = Mnemonic(caption);
        if (!letter) return;
        EXPECT_TRUE(letters.emplace(letter, caption).second)
            << "\"" << caption << "\" and \"" << letters[letter] << "\" share their mnemonic";
    };
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child) || child == mode || child == folder) continue;
        useLetter(gui::Text(child));
        const int id = GetDlgCtrlID(child);
        if (id >= 3001 && id <= 3010 && gui::ClassName(child) != "ComboBox") {
            EXPECT_NE(Mnemonic(gui::Text(child)), 0) << gui::Text(child);
        }
    }
    EXPECT_NE(Mnemonic(ModeCaptionOf(0)), 0);
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(Mnemonic(ModeCaptionOf(m)), Mnemonic(ModeCaptionOf(0))) << ModeCaptionOf(m);
    useLetter(ModeCaptionOf(0));

    // Tab from the file name field round the dialog, once.
    HWND nameField = FileNameField(dialog);
    ASSERT_NE(nameField, nullptr);
    gui::ClickCenter(nameField);
    ASSERT_TRUE(gui::WaitUntil([&] { return ChildOfDialog(dialog, gui::FocusOfThread(dialog)) == nameField; },
                               kTimeout));
    std::vector<HWND> walk = {nameField};
    for (int step = 0; step < 40; ++step) {
        const HWND before = gui::FocusOfThread(dialog);
        ASSERT_TRUE(gui::PressKeyInThread(dialog, VK_TAB));
        ASSERT_TRUE(gui::WaitUntil([&] { return gui::FocusOfThread(dialog) != before; }, kTimeout))
            << "Tab left the focus at " << gui::ClassName(before) << " " << GetDlgCtrlID(before);
        HWND reached = ChildOfDialog(dialog, gui::FocusOfThread(dialog));
        if (reached == nameField) break;
        walk.push_back(reached);
    }
    std::vector<HWND> expected = {nameField,
                                  Control(dialog, kFileTypeList),
                                  Control(dialog, IDOK),
                                  Control(dialog, IDCANCEL),
                                  Control(dialog, 3005),
                                  mode,
                                  Control(dialog, 3001),
                                  folder};
    for (int k = 0; k < 5; ++k)
        expected.push_back(Control(dialog, 3006 + k));
    std::vector<HWND> reachedInOrder;
    for (HWND w : walk)
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) reachedInOrder.push_back(w);
    auto names = [](const std::vector<HWND>& windows) {
        std::string text;
        for (HWND w : windows)
            text += std::to_string(GetDlgCtrlID(w)) + " ";
        return text;
    };
    EXPECT_EQ(reachedInOrder, expected)
        << "reached " << names(reachedInOrder) << "; expected " << names(expected);

    // Space on the focused mode button moves the mode on, three times round; every state is drawn in dark
    // text, none greyed.
    auto tabTo = [&](HWND target) {
        for (int step = 0; step < 40 && ChildOfDialog(dialog, gui::FocusOfThread(dialog)) != target; ++step) {
            const HWND before = gui::FocusOfThread(dialog);
            gui::PressKeyInThread(dialog, VK_TAB);
            gui::WaitUntil([&] { return gui::FocusOfThread(dialog) != before; }, kTimeout);
        }
        return ChildOfDialog(dialog, gui::FocusOfThread(dialog)) == target;
    };
    ASSERT_TRUE(tabTo(mode));
    for (int press = 1; press <= 3; ++press) {
        const int next = (1 + press) % 3;
        ASSERT_TRUE(gui::PressKeyInThread(dialog, VK_SPACE));
        EXPECT_TRUE(gui::WaitUntil(
            [&] { return CheckState(mode) == next && session.ReadInt(settings::kImport, -1) == next; },
            kTimeout))
            << next;
        Sleep(200);
        EXPECT_GT(gui::DarkPixels(mode, 4), 30) << "the caption of mode " << next << " is not drawn dark";
    }
    EXPECT_TRUE(gui::SaveWindowImage(dialog, Screenshot("import-dialog-keyboard.bmp")));

    // Space on a box toggles it and stores what it gave.
    HWND clear = Control(dialog, 3006 + kOptClear);
    ASSERT_TRUE(tabTo(clear));
    const int before = CheckState(clear);
    ASSERT_TRUE(gui::PressKeyInThread(dialog, VK_SPACE));
    const int after = before == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    EXPECT_TRUE(gui::WaitUntil(
        [&] { return CheckState(clear) == after && session.ReadInt(settings::kClear, -1) == after; },
        kTimeout));

    // Space on the folder button opens the browser.
    ASSERT_TRUE(tabTo(folder));
    ASSERT_TRUE(gui::PressKeyInThread(dialog, VK_SPACE));
    CancelBrowser(process, dialog);
    EXPECT_EQ(gui::Text(folder), session.textures());

    gui::PushButton(Control(dialog, IDCANCEL));
    ASSERT_EQ(session.Finish(), 0u);
}

// The system's resolution for the programs started from now on (HKCU\Control Panel\Desktop LogPixels),
// restored when the object goes.
class ScreenResolution {
  public:
    explicit ScreenResolution(DWORD dpi) {
        RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &m_key, nullptr);
        DWORD size = sizeof m_previous;
        m_had = RegQueryValueExA(m_key, "LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&m_previous),
                                 &size) == ERROR_SUCCESS;
        RegSetValueExA(m_key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    }
    ~ScreenResolution() {
        if (m_had)
            RegSetValueExA(m_key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&m_previous),
                           sizeof m_previous);
        else
            RegDeleteValueA(m_key, "LogPixels");
        RegCloseKey(m_key);
    }
    ScreenResolution(const ScreenResolution&) = delete;
    ScreenResolution& operator=(const ScreenResolution&) = delete;

  private:
    HKEY m_key = nullptr;
    DWORD m_previous = 96;
    bool m_had = false;
};

// Larger fonts: at 120 and 144 dots an inch the dialog's own controls grow, and the additions' rows with
// them; nothing overlaps and everything stays inside the dialog. The pictures show the dialog at 144.
TEST_F(ImportDialogTest, UnderLargerFontsTheAdditionsOverlapNothingAndStayInsideTheDialog) {
    SetGameKey(true);
    int previousHeight = 0;
    for (DWORD dpi : {96u, 120u, 144u}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        const ScreenResolution resolution(dpi);
        HostRun session;
        session.Write(settings::kTexturesFolder, session.textures());
        HWND dialog = session.OpenImportDialog();
        ASSERT_NE(dialog, nullptr);
        const DWORD process = session.host.id();
        // The resolution took effect: the file-type list grows with it.
        const RECT T = gui::RectIn(Control(dialog, kFileTypeList), dialog);
        EXPECT_GT(T.bottom - T.top, previousHeight);
        previousHeight = T.bottom - T.top;
        CheckAdditions(dialog, session.textures(), int(dpi));
        if (dpi == 144) {
            SelectFile(dialog, process, fw::ParentFolder(model), fw::FileNamePart(model));
            ASSERT_TRUE(WaitForLevels(dialog, 3));
            EXPECT_TRUE(gui::SaveWindowImage(dialog, Screenshot("import-dialog-144dpi.bmp")));
            std::optional<POINT> spot = FreeSpotOfHookWindow(dialog);
            ASSERT_TRUE(spot.has_value());
            gui::Click(dialog, *spot);
            HWND options = gui::WaitForTopWindow(
                process, [](HWND w) { return IsCaption(w, kOptionsTitle); }, kTimeout);
            ASSERT_NE(options, nullptr);
            EXPECT_TRUE(gui::SaveWindowImage(options, Screenshot("options-dialog-144dpi.bmp")));
            gui::PushButton(GetDlgItem(options, IDOK));
            ASSERT_TRUE(WaitGone(options));
        }
        gui::PushButton(Control(dialog, IDCANCEL));
        ASSERT_EQ(session.Finish(), 0u);
    }
}

} // namespace
