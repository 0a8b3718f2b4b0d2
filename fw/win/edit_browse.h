// An edit field with a browse button at its right end, registered under the window class name
// "MfcEditBrowse" so that dialog templates naming that class load. The browse mode comes from the
// control's creation data, "<MFCEditBrowse_Mode>n</MFCEditBrowse_Mode>": 0 shows no button, 1 browses
// for a folder, 2 for a file; the choice replaces the field's text (the parent sees EN_CHANGE).
#pragma once

#include <windows.h>

#include <cstddef>

namespace fw::win {

constexpr const char* kEditBrowseClass = "MfcEditBrowse";

enum EditBrowseMode { kBrowseNone = 0, kBrowseFolder = 1, kBrowseFile = 2 };

// Registers the class for ResourceInstance(); true when it is registered afterwards.
bool RegisterEditBrowseClass();
void UnregisterEditBrowseClass();

// The mode in creation data as a dialog template holds it: a WORD byte count, then the bytes. Absent,
// malformed or unknown modes give kBrowseNone.
int EditBrowseModeFromCreationData(const void* data);
int EditBrowseModeFromText(const char* text, size_t size);

} // namespace fw::win
