// Application object of a module: owns the module's profile store. AfxGetApp() returns the current one.
#pragma once

#include "fw/profile_store.h"

#include <memory>
#include <string>

#ifdef _WIN32
// <windows.h> maps GetProfileInt, GetProfileString and WriteProfileString to their A/W variants; include it
// here once and drop those macros so the member names below are the same in every translation unit,
// whether it includes <windows.h> before or after this header.
#include <windows.h>
#undef GetProfileInt
#undef GetProfileString
#undef WriteProfileString
#endif

class CWinApp {
  public:
    // With no application name the profile store is an INI file named after the module, in the user's
    // application-data folder.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual bool InitInstance() { return true; }

    int GetProfileInt(const char* section, const char* key, int fallback);
    bool WriteProfileInt(const char* section, const char* key, int value);
    std::string GetProfileString(const char* section, const char* key, const char* fallback = "");
    bool WriteProfileString(const char* section, const char* key, const std::string& value);

    // Replaces the store (tests, the command-line tool).
    void SetProfileStore(std::unique_ptr<fw::ProfileStore> store);
    fw::ProfileStore& profileStore();
    const std::string& profilePath() const { return m_profilePath; }

  private:
    std::unique_ptr<fw::ProfileStore> m_store;
    std::string m_profilePath;
};

// The application object of the module whose state is current on the calling thread; null when none is.
CWinApp* AfxGetApp();

// Makes an application object the current one of the calling thread for the lifetime of the guard,
// restoring the previous one.
class AppStateGuard {
  public:
    explicit AppStateGuard(CWinApp* app);
    ~AppStateGuard();
    AppStateGuard(const AppStateGuard&) = delete;
    AppStateGuard& operator=(const AppStateGuard&) = delete;

  private:
    CWinApp* m_previous;
};

namespace fw {
// File stem of the running module (the DLL inside a host, else the program).
std::string ModuleStem();
// Path of the INI file of a module: "<config folder>/<stem>.ini".
std::string ModuleProfilePath(const std::string& stem);
} // namespace fw
