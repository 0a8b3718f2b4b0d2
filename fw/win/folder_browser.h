// The shell's folder browser.
#pragma once

#include <windows.h>

#include <string>

namespace fw::win {

enum class BrowseResult {
    Chosen,    // a folder with a file-system path; path holds it
    NoPath,    // a virtual folder without a file-system path
    Cancelled, // the browser was closed without a choice
};

// Shows SHBrowseForFolderA rooted at a special folder (CSIDL_...), with the given owner (may be null),
// title and BIF_ flags. The browser opens with startFolder selected or, where it does not exist, the
// nearest folder above it that does (none: the root). Item identifiers handed out by the shell are
// released here.
BrowseResult BrowseForFolder(HWND owner, int rootFolder, const char* title, UINT flags, std::string& path,
                             const std::string& startFolder = std::string());

// startFolder, or the nearest existing folder above it; empty when there is none.
std::string NearestExistingFolder(const std::string& startFolder);

} // namespace fw::win
