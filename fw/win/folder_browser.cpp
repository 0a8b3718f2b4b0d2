#include "fw/win/folder_browser.h"

#include "fw/wide_text.h"

#include <ole2.h>
#include <shlobj.h>

namespace fw::win {

BrowseResult BrowseForFolder(HWND owner, int rootFolder, const char* title, UINT flags, std::string& path) {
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
    if (SUCCEEDED(ole)) ::OleUninitialize();
    return result;
}

} // namespace fw::win
