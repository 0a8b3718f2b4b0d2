/*
 * Defines the module's application object and finds the handle of the module that contains this
 * code.
 */
#include "plugin/quarnel_app.h"

#ifdef _WIN32
#include <windows.h>
#endif

CQuarnelApp theApp;

bool CQuarnelApp::InitInstance() {
    return CWinApp::InitInstance();
}

void* PlugInModuleInstance() {
#ifdef _WIN32
    HMODULE module = nullptr;
    // The lookup goes by an address inside this module and adds no reference to release.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&PlugInModuleInstance), &module);
    return module;
#else
    return nullptr;
#endif
}
