#include "plugin/import_plugin.h"

#include "plugin/import_command.h"
#include "plugin/quarnel_app.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace {
constexpr const char kTitle[] = "Freelancer CMP...";
}

CImportPlugIn::CImportPlugIn() {
    std::memset(szTitle, 0, sizeof szTitle);
    std::strncpy(szTitle, kTitle, sizeof szTitle - 1);
}

// Bit 1 of flags (the array form of delete) is never set for an object that CreatePlugIn made alone.
// The result is the object's address, as Microsoft's deleting destructors return it; callers only test it.
void* CImportPlugIn::DeletingDestructor(unsigned flags) {
    void* memory = this;
    this->~CImportPlugIn();
    if (flags & 1u) ::operator delete(memory);
    return memory;
}

int CImportPlugIn::QueryType() {
    return 1;
}

const char* CImportPlugIn::QueryTitle() {
    return szTitle;
}

int CImportPlugIn::Run(msModel* model) {
    AppStateGuard state(&theApp);
    if (!model) return -1;
    return RunImportCommand(model);
}

extern "C" __declspec(dllexport) cMsPlugIn* CreatePlugIn() {
    return new (std::nothrow) CImportPlugIn();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) return theApp.InitInstance() ? TRUE : FALSE;
    return TRUE;
}
