/*
 * Finds a starting folder that exists, runs the shell's folder browser on it and turns the choice
 * into a path. BrowseForFolder hands the walked-up start folder to SelectStartFolder through the
 * browser's callback data, and the callback selects it once the browser is up. The caller's path
 * is written only for a result of Chosen.
 */
#include "fw/win/folder_browser.h"

#include "fw/wide_text.h"

#include <ole2.h>
#include <shlobj.h>

namespace fw::win {

namespace {

bool IsFolder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int CALLBACK SelectStartFolder(HWND browser, UINT msg, LPARAM, LPARAM data) {
    // TRUE tells the browser that data is a path string, not an item identifier. The string holds
    // narrow characters, so the A form of the message is needed even though the browser is the
    // wide one.
    if (msg == BFFM_INITIALIZED && data) ::SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, data);
    return 0;
}

} // namespace

std::string NearestExistingFolder(const std::string& startFolder) {
    std::string folder = startFolder;
    // Trailing separators go first, so that "C:\a\" is tested as "C:\a"; the size limit keeps
    // "C:\" whole.
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/') && folder.size() > 3)
        folder.pop_back();
    while (!folder.empty()) {
        if (IsFolder(folder)) return folder;
        const size_t at = folder.find_last_of("\\/");
        if (at == std::string::npos) break;
        // "C:\x" goes up to "C:\", which names the drive's root.
        std::string parent = folder.substr(0, at == 2 && folder[1] == ':' ? at + 1 : at);
        // "C:\" yields itself as its parent, so a missing drive ends the walk here instead of
        // looping.
        if (parent.size() >= folder.size()) break;
        folder = parent;
    }
    return std::string();
}

BrowseResult BrowseForFolder(HWND owner, int rootFolder, const char* title, UINT flags, std::string& path,
                             const std::string& startFolder) {
    // The newer browser style needs OLE on this thread; a host that set it up already keeps its own.
    HRESULT ole = ::OleInitialize(nullptr);

    LPITEMIDLIST root = nullptr;
    if (FAILED(::SHGetSpecialFolderLocation(nullptr, rootFolder, &root))) root = nullptr;

    wchar_t displayName[MAX_PATH] = {};
    const std::wstring wideTitle = fw::Widen(title ? title : "");
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.pidlRoot = root;
    info.pszDisplayName = displayName;
    info.lpszTitle = title ? wideTitle.c_str() : nullptr;
    info.ulFlags = flags;
    const std::string start = NearestExistingFolder(startFolder);
    if (!start.empty()) {
        info.lpfn = &SelectStartFolder;
        // The browser gets a bare pointer into start, which therefore has to live until
        // SHBrowseForFolderW returns.
        info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    }

    BrowseResult result = BrowseResult::Cancelled;
    if (LPITEMIDLIST chosen = ::SHBrowseForFolderW(&info)) {
        wchar_t folder[MAX_PATH] = {};
        if (::SHGetPathFromIDListW(chosen, folder)) {
            path = fw::Narrow(folder);
            result = BrowseResult::Chosen;
        } else {
            result = BrowseResult::NoPath;
        }
        ::CoTaskMemFree(chosen);
    }
    if (root) ::CoTaskMemFree(root);
    // A successful OleInitialize, including one that found OLE already set up, must be balanced; a
    // failed one must not be.
    if (SUCCEEDED(ole)) ::OleUninitialize();
    return result;
}

} // namespace fw::win
