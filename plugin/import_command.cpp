#include "plugin/import_command.h"

#include "fw/win/window.h"
#include "plugin/command_failure.h"
#include "plugin/host_binding.h"
#include "plugin/import_dialog_entry.h"
#include "plugin/quarnel_app.h"

#include <windows.h>

#include <exception>
#include <string>

namespace {

BOOL CALLBACK FirstTopLevelWindow(HWND window, LPARAM found) {
    if (IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

// The host's window on this thread: the active one, else the first visible top-level window.
HWND HostWindow() {
    HWND window = GetActiveWindow();
    if (window) return GetAncestor(window, GA_ROOTOWNER);
    EnumThreadWindows(GetCurrentThreadId(), FirstTopLevelWindow, reinterpret_cast<LPARAM>(&window));
    return window;
}

// The one message of a failed command: an import failure's own text (it names the model file), else the
// step and what went wrong; wrapped, so that a long path cannot make the box wider than the screen.
void ShowFailure(const char* step, const std::exception_ptr& failure) noexcept {
    std::string text;
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const ImportFailure& e) {
            text = e.what();
        } catch (...) {
            text = DescribeFailure(step, failure);
        }
        text = fw::win::WrapMessageText(text);
    } catch (...) {
        text.clear();
    }
    HWND owner = HostWindow();
    const UINT type = MB_OK | MB_ICONERROR | (owner ? 0u : unsigned(MB_TASKMODAL));
    // In UTF-16: the text names files in UTF-8, which the host's code page may not spell.
    if (!text.empty()) {
        try {
            MessageBoxW(owner, fw::Widen(text).c_str(), fw::Widen(kFailureCaption).c_str(), type);
            return;
        } catch (...) {
        }
    }
    MessageBoxA(owner, "The import failed (out of memory).", kFailureCaption, type);
}

} // namespace

int RunImportCommand(msModel* model) noexcept {
    const char* step = "Binding the host's model operations";
    try {
        UseHostOperationsOfProcess();
        step = "The import";
        return RunImportDialog(model, PlugInModuleInstance());
    } catch (...) {
        ShowFailure(step, std::current_exception());
        return -1;
    }
}
