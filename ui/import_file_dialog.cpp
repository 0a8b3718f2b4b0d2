#include "ui/import_file_dialog.h"

#include "fw/exceptions.h"
#include "fw/file_system.h"
#include "model/model_loading.h"
#include "ui/level_choice.h"
#include "ui/options_dialog.h"
#include "ui/settings.h"

#include <algorithm>
#include <climits>
#include <new>

IMPLEMENT_DYNAMIC(CImportFileDialog, CFileDialog)

using namespace importdialog;

namespace {

// Window styles of the additions. The buttons and boxes are tab stops, as the lists are.
constexpr DWORD kModeStyle = 0x50011006;  // child, visible, tab stop, push-like, automatic three-state
constexpr DWORD kLabelStyle = 0x50000000; // child, visible, left-aligned static text
constexpr DWORD kListStyle =
    0x50210103; // child, visible, vertical scroll bar, tab stop, sorted, drop-down list
// Child, visible, tab stop, push button, centred. Without the bitmap style bit (0x80) of the original
// layout: a button with it shows a bitmap, none here, instead of its caption.
constexpr DWORD kFolderStyle = 0x50010300;
constexpr DWORD kOptionStyle = 0x50010003; // child, visible, tab stop, automatic check box

// Posted to the dialog when a write to the store failed.
constexpr UINT kSettingsNotSavedMessage = WM_APP + 1;

// Entries that the opened lists show before they scroll.
constexpr int kVisibleEntries = 10;
// Least room kept between a widened control and the next control, and the dialog's edge.
constexpr int kFitMargin = 4;
constexpr int kEdgeMargin = 2;

// The boxes start from the store with the defaults that the loads use (settings::DefaultFlag).
struct OptionBox {
    const char* caption;
    const char* key;
};
// The mnemonics (here and in the labels and the mode captions) are letters that the common dialog's own
// captions do not use.
constexpr OptionBox kOptionBoxes[5] = {
    {"&Extract Textures", settings::kExtractTextures},
    {"&Search for textures", settings::kSearch},
    {"&Clear Milk Shape", settings::kClear},
    {"&Unpack", settings::kUnpack},
    {"H&P Last", settings::kImportHPLast},
};
// The boxes of the options dialog that share a key with these, by box: index into its m_optionKeys.
constexpr int kOptionsDialogBox[5] = {0, 1, 5, -1, -1};

// Moves a standard button so that its left edge lies at left, keeping its top, right edge and height, and
// its place in the tab order.
void MoveLeftEdge(HWND button, int left) {
    RECT rect = fw::win::RectInParent(button);
    ::SetWindowPos(button, nullptr, left, rect.top, rect.right - left, rect.bottom - rect.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

int Height(const RECT& r) {
    return r.bottom - r.top;
}

RECT Row(int left, int top, int right, int height) {
    return RECT{left, top, right, top + height};
}

std::string DescribeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CMemoryException&) {
        return "out of memory";
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

bool importdialog::GameInstalled() {
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kGameKey, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS || !key) return false;
    ::RegCloseKey(key);
    return true;
}

CImportFileDialog::CImportFileDialog(const char* filter, DocumentLoader& loader)
    : CFileDialog(true, "cmp", "*.cmp;*.3db", 0x1804, filter, nullptr, 0), m_loader(loader) {}

CImportFileDialog::~CImportFileDialog() {
    StopWatchingSettings();
}

INT_PTR CImportFileDialog::DoModal() {
    const INT_PTR result = CFileDialog::DoModal();
    StopWatchingSettings();
    if (m_settingsNotSaved && !m_settingsNotSavedSaid) SaySettingsNotSaved(fw::win::SafeOwner(m_parent));
    return result;
}

BOOL CImportFileDialog::OnInitDialog() {
    CFileDialog::OnInitDialog();
    HWND dialog = GetFileDialogWindow();

    if (!GameInstalled()) {
        ::MessageBoxA(dialog, kNotInstalledText, kNotInstalledCaption, MB_OK);
        return TRUE;
    }
    m_extended = true;
    settings::SetWriteFailureHandler([this](const std::string& file) { OnSettingsNotSaved(file); });
    m_watchingSettings = true;
    ::SetWindowTextA(dialog, kTitle);
    PlaceAdditions();
    return TRUE;
}

// The rows of the additions stand below the file-type row, by the layout table at 96 dots an inch: the
// lists and their labels 28, 56 and 84 pixels below the file-type list, the mode button 55 below OK and
// the option boxes 114 below the file-type label; the dialog 10 pixels wider and 139 higher than its client
// area. Under larger fonts the dialog's own controls grow with the screen's resolution, and so do these
// distances; a row (or the mode button) that would still touch the one above it, or Cancel, moves down
// until there is a gap between them, and the dialog grows until the boxes' row fits inside it.
void CImportFileDialog::PlaceAdditions() {
    HWND dialog = GetFileDialogWindow();
    HDC screen = ::GetDC(dialog);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(dialog, screen);
    auto px = [dpi](int at96) { return ::MulDiv(at96, dpi > 0 ? dpi : 96, 96); };
    const int gap = px(3);

    RECT client = {};
    ::GetClientRect(dialog, &client);
    ::SetWindowPos(dialog, nullptr, 0, 0, client.right + px(10), client.bottom + px(139),
                   SWP_NOMOVE | SWP_NOZORDER);

    HWND typeList = ::GetDlgItem(dialog, kFileTypeList);
    const RECT T = fw::win::RectInParent(typeList);
    const RECT K = fw::win::RectInParent(::GetDlgItem(dialog, IDOK));
    const RECT cancel = fw::win::RectInParent(::GetDlgItem(dialog, IDCANCEL));
    const RECT L = fw::win::RectInParent(::GetDlgItem(dialog, kFileTypeLabel));
    MoveLeftEdge(::GetDlgItem(dialog, IDOK), T.right + px(5));
    MoveLeftEdge(::GetDlgItem(dialog, IDCANCEL), T.right + px(5));

    const int rowHeight = Height(T);
    const int materialsTop = std::max<int>(T.top + px(28), T.bottom + gap);
    const RECT mode =
        Row(T.right + px(5), std::max<int>(K.top + px(55), cancel.bottom + gap), K.right, Height(K));
    const int levelTop =
        std::max({int(T.top + px(56)), materialsTop + rowHeight + gap, int(mode.bottom) + gap});
    const int folderTop = std::max<int>(T.top + px(84), levelTop + rowHeight + gap);
    const int boxesTop = std::max<int>(L.top + px(114), folderTop + rowHeight + gap);
    const int W = (K.right - L.left) / 5;

    auto giveFont = [typeList](CWnd& control) {
        control.SetFont(reinterpret_cast<HFONT>(::SendMessageA(typeList, WM_GETFONT, 0, 0)), true);
    };

    // Made in the order of the tab stops, which is the rows' order, each row from left to right; a label
    // comes before its list, so that its mnemonic reaches the list.
    m_stMaterials.Create("&Materials", kLabelStyle, Row(L.left, materialsTop, L.right, rowHeight), dialog,
                         kMaterialsLabel);
    giveFont(m_stMaterials);
    m_cbMaterials.Create(kListStyle, Row(T.left, materialsTop, T.right, rowHeight), dialog, kMaterialsList);
    giveFont(m_cbMaterials);
    m_cbMaterials.SetVisibleItems(kVisibleEntries);

    m_btnMode.Create(ModeCaption(kImportModelAndHardpoints), kModeStyle, mode, dialog, kModeButton);
    giveFont(m_btnMode);
    m_btnMode.SetCheck(settings::GetInt(settings::kImport, kImportModelAndHardpoints));
    m_btnMode.UpdateMode();

    m_stLevel.Create("&Level of Detail", kLabelStyle, Row(L.left, levelTop, L.right, rowHeight), dialog,
                     kLevelLabel);
    giveFont(m_stLevel);
    m_cbLevel.Create(kListStyle, Row(T.left, levelTop, K.right, rowHeight), dialog, kLevelList);
    giveFont(m_cbLevel);
    m_cbLevel.SetVisibleItems(kVisibleEntries);
    m_cbLevel.SetFocus();

    m_stFolder.Create("Textures &Folder", kLabelStyle, Row(L.left, folderTop, L.right, rowHeight), dialog,
                      kLevelLabel);
    giveFont(m_stFolder);
    // With nothing stored the loads use the default folder: the button shows it.
    g_strTexturesFolder = settings::TexturesFolder();
    m_btnFolder.Create(CaptionOf(g_strTexturesFolder).c_str(), kFolderStyle,
                       Row(T.left, folderTop, K.right, rowHeight), dialog, kModeButton);
    giveFont(m_btnFolder);

    for (int k = 0; k < 5; ++k) {
        const OptionBox& box = kOptionBoxes[k];
        m_btnOptions[k].Create(box.caption, kOptionStyle,
                               Row(L.left + k * W, boxesTop, L.left + (k + 1) * W, Height(L)), dialog,
                               UINT(kFirstOptionBox + k));
        giveFont(m_btnOptions[k]);
    }
    ShowStoredOptions();

    ::GetClientRect(dialog, &client);
    const int lowest = boxesTop + Height(L) + gap;
    if (client.bottom < lowest) {
        RECT window = {};
        ::GetWindowRect(dialog, &window);
        ::SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left,
                       window.bottom - window.top + (lowest - client.bottom), SWP_NOMOVE | SWP_NOZORDER);
    }
    FitCaptions();
}

// The table's rectangles are kept where the captions fit. A caption that does not fit under the dialog's
// font widens its control into free space only: a label towards the lists right of it, the mode button
// towards the dialog's edge (wide enough for its longest caption, the caption changing with the mode). The
// option boxes share their row with no room between them, so a box that needs more width takes it and
// the boxes after it start right of it, each as far as needed and no further, keeping their right edges
// where they can: the room comes from boxes whose captions are shorter than the table's width.
void CImportFileDialog::FitCaptions() {
    for (CStatic* label : {&m_stMaterials, &m_stLevel, &m_stFolder})
        fw::win::GrowIntoFreeSpace(label->m_hWnd, fw::win::CaptionWidth(label->m_hWnd), kFitMargin,
                                   kEdgeMargin);

    int modeNeed = 0;
    for (int mode = kImportModel; mode <= kImportHardpoints; ++mode)
        modeNeed = std::max(modeNeed, fw::win::CaptionWidth(m_btnMode.m_hWnd, ModeCaption(mode)));
    fw::win::GrowIntoFreeSpace(m_btnMode.m_hWnd, modeNeed, kFitMargin, kEdgeMargin);

    RECT client = {};
    ::GetClientRect(GetFileDialogWindow(), &client);
    const int edge = client.right - kEdgeMargin;
    // A box pushed right by the caption before it keeps the width of two spaces from it, so that a caption
    // does not run into the next box's glyph; where the row would not fit so, the boxes only touch.
    const int spaced = fw::win::CaptionWidth(m_btnOptions[0].m_hWnd, "  ") -
                       fw::win::CaptionWidth(m_btnOptions[0].m_hWnd, "");
    for (const int gap : {std::max(spaced, 0), 0}) {
        struct Placed {
            int left, right;
        };
        Placed placed[5];
        int previousRight = INT_MIN;
        for (int k = 0; k < 5; ++k) {
            const RECT r = fw::win::RectInParent(m_btnOptions[k].m_hWnd);
            const int left = previousRight == INT_MIN ? int(r.left) : std::max<int>(r.left, previousRight + gap);
            const int right = std::max(
                left, std::min(edge, std::max<int>(r.right, left + fw::win::CaptionWidth(m_btnOptions[k].m_hWnd))));
            placed[k] = {left, right};
            previousRight = right;
        }
        const bool fits = placed[4].right - placed[4].left >= fw::win::CaptionWidth(m_btnOptions[4].m_hWnd);
        if (gap != 0 && !fits) continue;
        for (int k = 0; k < 5; ++k) {
            const RECT r = fw::win::RectInParent(m_btnOptions[k].m_hWnd);
            if (placed[k].left != r.left || placed[k].right != r.right)
                ::SetWindowPos(m_btnOptions[k].m_hWnd, nullptr, placed[k].left, r.top, placed[k].right - placed[k].left,
                               r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        break;
    }
}

void CImportFileDialog::ShowStoredOptions() {
    // The defaults are those of the loads (settings::DefaultFlag).
    for (int k = 0; k < 5; ++k)
        m_btnOptions[k].SetCheck(
            settings::GetFlag(kOptionBoxes[k].key, settings::DefaultFlag(k)) ? BST_CHECKED : BST_UNCHECKED);
}

// Where the system gives the hook's window no size, it is stretched over the whole dialog below all
// controls, so that a press on a free spot of the dialog reaches it. This waits until the system has
// arranged the dialog, which sizes the dialog by the hook's window.
void CImportFileDialog::OnInitDone() {
    if (!m_extended) return;
    RECT own = {};
    ::GetClientRect(m_hWnd, &own);
    if (!::IsRectEmpty(&own)) return;
    RECT client = {};
    ::GetClientRect(GetFileDialogWindow(), &client);
    ::SetWindowPos(m_hWnd, HWND_BOTTOM, 0, 0, client.right, client.bottom, SWP_NOACTIVATE);
}

void CImportFileDialog::OnFileNameChange() {
    CFileDialog::OnFileNameChange();
    const std::string path = GetPathName();
    fw::FileStatus status;
    if (!fw::GetFileStatus(path, status) || status.isFolder) return;
    const std::string ext = GetFileExt();
    if (!fw::EqualsAnyCase(ext, "3db") && !fw::EqualsAnyCase(ext, "cmp")) return;

    // The document keeps what the preview had loaded before a failure.
    if (std::exception_ptr failure = Preview(path)) ShowLoadError("The preview of the model", path, failure);
}

// The file confirmed is the one to import, whatever its name or kind: one that the selection did not
// preview (a typed name, a file of another extension) is previewed now, and what fails is reported by the
// import once the dialog has closed.
void CImportFileDialog::OnFileNameOK(const std::string& path) {
    m_chosenPath = path;
    if (!m_previewedPath.empty() && fw::EqualsAnyCase(path, m_previewedPath)) return;
    if (std::exception_ptr failure = Preview(path))
        m_loadFailure = "the preview of the model failed: " + DescribeError(failure);
}

std::exception_ptr CImportFileDialog::Preview(const std::string& path) {
    std::exception_ptr failure;
    m_previewedPath = path;
    try {
        m_loader.Preview(m_document, path, ShownOptions());
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_extended) {
        FillLevelList();
        FillMaterialsList();
    }
    return failure;
}

void CImportFileDialog::FillLevelList() {
    m_cbLevel.ResetContent();
    if (!m_document.nodes) return;
    const std::vector<std::string> names = FindLevelNodes(m_document);
    for (const std::string& name : names)
        m_cbLevel.AddString(name);
    // Level 0 is chosen until the user picks another.
    if (!names.empty()) m_cbLevel.SetCurSel(m_cbLevel.FindStringExact(-1, names.front()));
}

void CImportFileDialog::FillMaterialsList() {
    m_cbMaterials.ResetContent();
    for (int i = 0; i < m_document.materials.GetSize(); ++i) {
        const std::string& texture = m_document.materials[i].strDiffuseTexture;
        if (texture.empty()) continue;
        if (m_cbMaterials.FindStringExact(-1, texture) == CB_ERR) m_cbMaterials.AddString(texture);
    }
    m_cbMaterials.SetCurSel(0);
    // The entries are paths, longer than the field: the opened list may reach the dialog's edge.
    RECT client = {};
    ::GetClientRect(GetFileDialogWindow(), &client);
    m_cbMaterials.FitDroppedWidth(client.right - kEdgeMargin -
                                  fw::win::RectInParent(m_cbMaterials.m_hWnd).left);
}

LoadOptions CImportFileDialog::ShownOptions() const {
    LoadOptions options = settings::ReadLoadOptions();
    if (!m_extended) return options;
    bool* flags[5] = {&options.extractTextures, &options.search, &options.clear, &options.unpack,
                      &options.importHPLast};
    for (int k = 0; k < 5; ++k)
        *flags[k] = m_btnOptions[k].GetCheck() != BST_UNCHECKED;
    options.importMode = m_btnMode.GetCheck();
    options.texturesFolder = g_strTexturesFolder;
    return options;
}

// The final load takes the mode, the boxes and the folder as they stand, whether or not the store kept
// them; after Cancel the load still runs (it writes the textures) but its failure concerns no import.
void CImportFileDialog::OnDestroy() {
    m_closing = true;
    const LoadOptions options = ShownOptions();
    if (m_extended) {
        int selected = m_cbLevel.GetCurSel();
        if (selected != CB_ERR) m_strLevel = m_cbLevel.GetLBText(selected);
        for (int k = 0; k < 5; ++k)
            settings::WriteInt(kOptionBoxes[k].key, options.Flag(k) ? 1 : 0);
        settings::WriteString(settings::kTexturesFolder, g_strTexturesFolder);
    }
    m_strLevel = ReduceLevelEntry(m_strLevel);
    const int level = LevelOfReducedEntry(m_strLevel);
    try {
        m_loader.FinalLoad(m_document, level, options);
    } catch (...) {
        if (m_loadFailure.empty())
            m_loadFailure = "loading level " + std::to_string(level) +
                            " of the model failed: " + DescribeError(std::current_exception());
    }
    CFileDialog::OnDestroy();
}

// The options dialog shares three of the boxes' options and may choose a folder: the boxes and the folder
// button take what it showed when it closed (not what it stored, which the store may not have kept), and
// so the closing step keeps it.
void CImportFileDialog::OnLButtonDown(UINT, POINT) {
    if (fw::win::CursorInClientArea(m_hWnd)) {
        COptDialog options(GetFileDialogWindow());
        options.DoModal();
        if (m_extended) {
            for (int k = 0; k < 5; ++k) {
                const int shared = kOptionsDialogBox[k];
                if (shared >= 0 && options.m_boxStates[shared] >= 0)
                    m_btnOptions[k].SetCheck(options.m_boxStates[shared] ? BST_CHECKED : BST_UNCHECKED);
            }
            if (!options.m_strFolder.empty()) {
                g_strTexturesFolder = options.m_strFolder;
                m_btnFolder.ShowFolder(g_strTexturesFolder);
            }
        }
    }
    Default();
}

LRESULT CImportFileDialog::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kSettingsNotSavedMessage) {
        if (m_settingsNotSaved && !m_settingsNotSavedSaid) SaySettingsNotSaved(GetFileDialogWindow());
        return 0;
    }
    return CFileDialog::WindowProc(msg, wp, lp);
}

void CImportFileDialog::OnSettingsNotSaved(const std::string& file) {
    if (m_settingsNotSaved) return;
    m_settingsNotSaved = true;
    m_unsavedSettingsFile = file;
    if (m_hWnd && !m_closing) ::PostMessageA(m_hWnd, kSettingsNotSavedMessage, 0, 0);
}

void CImportFileDialog::SaySettingsNotSaved(HWND owner) {
    m_settingsNotSavedSaid = true;
    const std::string text =
        "The settings cannot be saved" +
        (m_unsavedSettingsFile.empty()
             ? std::string(".")
             : ": the file cannot be written.\n\nSettings file: " + m_unsavedSettingsFile) +
        "\n\nThis import uses the options as the dialog shows them; the next one starts from the settings "
        "saved before.";
    fw::win::ShowMessage(owner, text, MB_OK | MB_ICONWARNING);
}

void CImportFileDialog::StopWatchingSettings() {
    if (!m_watchingSettings) return;
    settings::SetWriteFailureHandler(nullptr);
    m_watchingSettings = false;
}

void CImportFileDialog::ShowLoadError(const std::string& what, const std::string& path,
                                      const std::exception_ptr& error) {
    const std::string text = what + " failed:\n" + DescribeError(error) + "\n\nModel file: " + path;
    HWND owner = m_hWnd ? GetFileDialogWindow() : nullptr;
    fw::win::ShowMessage(owner, text, MB_OK | MB_ICONERROR);
}
