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

// Window styles of the additions.
constexpr DWORD kModeStyle = 0x50001006;  // child, visible, push-like, automatic three-state
constexpr DWORD kLabelStyle = 0x50000000; // child, visible, left-aligned static text
constexpr DWORD kListStyle =
    0x50210103; // child, visible, vertical scroll bar, tab stop, sorted, drop-down list
// Child, visible, push button, centred. Without the bitmap style bit (0x80) of the original layout: a
// button with it shows a bitmap, none here, instead of its caption.
constexpr DWORD kFolderStyle = 0x50000300;
constexpr DWORD kOptionStyle = 0x50000003; // child, visible, automatic check box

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
constexpr OptionBox kOptionBoxes[5] = {
    {"Extract Textures", settings::kExtractTextures},
    {"Search for textures", settings::kSearch},
    {"Clear Milk Shape", settings::kClear},
    {"Unpack", settings::kUnpack},
    {"HP Last", settings::kImportHPLast},
};

// Moves a standard button so that its left edge lies at left, keeping its top, right edge and height,
// and places it on top of its siblings.
void MoveLeftEdge(HWND button, int left) {
    RECT rect = fw::win::RectInParent(button);
    ::SetWindowPos(button, HWND_TOP, left, rect.top, rect.right - left, rect.bottom - rect.top, 0);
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

BOOL CImportFileDialog::OnInitDialog() {
    CFileDialog::OnInitDialog();
    HWND dialog = GetFileDialogWindow();

    if (!GameInstalled()) {
        ::MessageBoxA(dialog, kNotInstalledText, kNotInstalledCaption, MB_OK);
        return TRUE;
    }
    m_extended = true;

    RECT client = {};
    ::GetClientRect(dialog, &client);
    ::SetWindowPos(dialog, nullptr, 0, 0, client.right + 10, client.bottom + 139, SWP_NOMOVE | SWP_NOZORDER);
    ::SetWindowTextA(dialog, kTitle);

    HWND typeList = ::GetDlgItem(dialog, kFileTypeList);
    const RECT T = fw::win::RectInParent(typeList);
    const RECT K = fw::win::RectInParent(::GetDlgItem(dialog, IDOK));
    MoveLeftEdge(::GetDlgItem(dialog, IDOK), T.right + 5);
    MoveLeftEdge(::GetDlgItem(dialog, IDCANCEL), T.right + 5);

    auto giveFont = [typeList](CWnd& control) {
        control.SetFont(reinterpret_cast<HFONT>(::SendMessageA(typeList, WM_GETFONT, 0, 0)), true);
    };

    m_btnMode.Create(ModeCaption(kImportModelAndHardpoints), kModeStyle,
                     RECT{T.right + 5, K.top + 55, K.right, K.bottom + 55}, dialog, kModeButton);
    giveFont(m_btnMode);
    m_btnMode.SetCheck(settings::GetInt(settings::kImport, kImportModelAndHardpoints));
    m_btnMode.UpdateMode();

    const RECT L = fw::win::RectInParent(::GetDlgItem(dialog, kFileTypeLabel));
    const int W = (K.right - L.left) / 5;

    m_stMaterials.Create("Materials", kLabelStyle, RECT{L.left, T.top + 28, L.right, T.bottom + 28}, dialog,
                         kMaterialsLabel);
    giveFont(m_stMaterials);
    m_stLevel.Create("Level of Detail", kLabelStyle, RECT{L.left, T.top + 56, L.right, T.bottom + 56}, dialog,
                     kLevelLabel);
    giveFont(m_stLevel);
    m_stFolder.Create("Textures Folder", kLabelStyle, RECT{L.left, T.top + 84, L.right, T.bottom + 84},
                      dialog, kLevelLabel);
    giveFont(m_stFolder);

    m_cbMaterials.Create(kListStyle, RECT{T.left, T.top + 28, T.right, T.bottom + 28}, dialog,
                         kMaterialsList);
    giveFont(m_cbMaterials);
    m_cbMaterials.SetVisibleItems(kVisibleEntries);
    m_cbLevel.Create(kListStyle, RECT{T.left, T.top + 56, K.right, T.bottom + 56}, dialog, kLevelList);
    giveFont(m_cbLevel);
    m_cbLevel.SetVisibleItems(kVisibleEntries);
    m_cbLevel.SetFocus();

    g_strTexturesFolder = settings::GetString(settings::kTexturesFolder, "");
    m_btnFolder.Create(g_strTexturesFolder.c_str(), kFolderStyle,
                       RECT{T.left, T.top + 84, K.right, T.bottom + 84}, dialog, kModeButton);
    giveFont(m_btnFolder);
    m_btnFolder.SetWindowText(g_strTexturesFolder);

    for (int k = 0; k < 5; ++k) {
        const OptionBox& box = kOptionBoxes[k];
        m_btnOptions[k].Create(box.caption, kOptionStyle,
                               RECT{L.left + k * W, L.top + 114, L.left + (k + 1) * W, L.bottom + 114},
                               dialog, UINT(kFirstOptionBox + k));
        giveFont(m_btnOptions[k]);
    }
    ShowStoredOptions();
    FitCaptions();
    return TRUE;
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
    int previousRight = INT_MIN;
    for (COptButton& box : m_btnOptions) {
        const RECT r = fw::win::RectInParent(box.m_hWnd);
        const int left = std::max<int>(r.left, previousRight);
        const int right =
            std::max(left, std::min(edge, std::max<int>(r.right, left + fw::win::CaptionWidth(box.m_hWnd))));
        if (left != r.left || right != r.right)
            ::SetWindowPos(box.m_hWnd, nullptr, left, r.top, right - left, r.bottom - r.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        previousRight = right;
    }
}

void CImportFileDialog::ShowStoredOptions() {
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
        m_loader.Preview(m_document, path, settings::ReadLoadOptions());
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

// The settings are stored first, so that the final load takes the mode and the boxes as they stand; after
// Cancel the load still runs (it writes the textures) but its failure concerns no import.
void CImportFileDialog::OnDestroy() {
    if (m_extended) {
        int selected = m_cbLevel.GetCurSel();
        if (selected != CB_ERR) m_strLevel = m_cbLevel.GetLBText(selected);
        for (int k = 0; k < 5; ++k)
            settings::WriteInt(kOptionBoxes[k].key, m_btnOptions[k].GetCheck() == BST_UNCHECKED ? 0 : 1);
        settings::WriteString(settings::kTexturesFolder, g_strTexturesFolder);
    }
    m_strLevel = ReduceLevelEntry(m_strLevel);
    const int level = LevelOfReducedEntry(m_strLevel);
    try {
        m_loader.FinalLoad(m_document, level, settings::ReadLoadOptions());
    } catch (...) {
        if (m_loadFailure.empty())
            m_loadFailure = "loading level " + std::to_string(level) +
                            " of the model failed: " + DescribeError(std::current_exception());
    }
    CFileDialog::OnDestroy();
}

// The options dialog stores three of the boxes' options and may choose a folder: the boxes and the folder
// button show what it stored, and so the closing step keeps it.
void CImportFileDialog::OnLButtonDown(UINT, POINT) {
    if (fw::win::CursorInClientArea(m_hWnd)) {
        COptDialog options;
        options.DoModal();
        if (m_extended) {
            ShowStoredOptions();
            g_strTexturesFolder = settings::GetString(settings::kTexturesFolder, "");
            m_btnFolder.SetWindowText(g_strTexturesFolder);
        }
    }
    Default();
}

void CImportFileDialog::ShowLoadError(const std::string& what, const std::string& path,
                                      const std::exception_ptr& error) {
    const std::string text = what + " failed:\n" + DescribeError(error) + "\n\nModel file: " + path;
    HWND owner = m_hWnd ? GetFileDialogWindow() : nullptr;
    ::MessageBoxA(owner, fw::win::WrapMessageText(text).c_str(), fw::win::kErrorCaption,
                  MB_OK | MB_ICONERROR);
}
