/*
 * Gives a module its settings store and tracks, per thread, which application object is current.
 * The constructor settles the INI path from the given name or the module's file stem, and the file
 * store is created only on first use, so SetProfileStore can put another in place before that. The
 * four profile calls all go through profileStore().
 */
#include "fw/app.h"

#include "fw/file_system.h"

#ifdef _WIN32
#include "fw/wide_text.h"

#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {
// Current per thread: the plug-in makes its object current on the host's UI thread, and each worker of
// the converter makes its own current on its own thread.
thread_local CWinApp* g_currentApp = nullptr;
} // namespace

namespace fw {

std::string ModuleStem() {
#ifdef _WIN32
    HMODULE module = nullptr;
    // The address of this function selects the module that contains it, so a DLL finds its own
    // name and not the host's. The reference count is left alone, so nothing has to be released.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ModuleStem), &module);
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    std::string name = FileNamePart(Narrow(std::wstring_view(path, n)));
#else
    std::string name = "flcmp";
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminator, so the length comes from n; the preset name stays if the link
    // cannot be read.
    if (n > 0) name = FileNamePart(std::string(path, size_t(n)));
#endif
    size_t dot = name.rfind('.');
    // Only the last extension goes: "tool.v2.exe" gives "tool.v2", while ".tool" stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string ModuleProfilePath(const std::string& stem) {
    return JoinPath(UserConfigFolder(), stem + ".ini");
}

} // namespace fw

CWinApp::CWinApp(const char* appName) {
    std::string stem = appName && *appName ? appName : fw::ModuleStem();
    m_profilePath = fw::ModuleProfilePath(stem);
    // The first object on a thread becomes current; later ones need an AppStateGuard.
    if (!g_currentApp) g_currentApp = this;
}

CWinApp::~CWinApp() {
    if (g_currentApp == this) g_currentApp = nullptr;
}

fw::ProfileStore& CWinApp::profileStore() {
    if (!m_store) m_store = std::make_unique<fw::IniProfileStore>(m_profilePath);
    return *m_store;
}

void CWinApp::SetProfileStore(std::unique_ptr<fw::ProfileStore> store) {
    m_store = std::move(store);
}

int CWinApp::GetProfileInt(const char* section, const char* key, int fallback) {
    return profileStore().GetInt(section, key, fallback);
}

bool CWinApp::WriteProfileInt(const char* section, const char* key, int value) {
    return profileStore().WriteInt(section, key, value);
}

std::string CWinApp::GetProfileString(const char* section, const char* key, const char* fallback) {
    return profileStore().GetString(section, key, fallback ? fallback : "");
}

bool CWinApp::WriteProfileString(const char* section, const char* key, const std::string& value) {
    return profileStore().WriteString(section, key, value);
}

CWinApp* AfxGetApp() {
    return g_currentApp;
}

// Nested guards must end in reverse order on the thread that made them, since each restores the
// pointer it found.
AppStateGuard::AppStateGuard(CWinApp* app) : m_previous(g_currentApp) {
    g_currentApp = app;
}
AppStateGuard::~AppStateGuard() {
    g_currentApp = m_previous;
}
