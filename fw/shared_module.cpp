/*
 * Finds the running program's folder, loads shared libraries and looks up their symbols, over
 * either the Windows or the POSIX loader. The handle from OpenSharedModule is what
 * SharedModuleSymbol takes.
 */
#include "fw/shared_module.h"

#include "fw/paths.h"

#ifdef _WIN32
#include "fw/wide_text.h"

#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace fw {

std::string ProgramFolder() {
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::string();
    return ParentFolder(Narrow(std::wstring_view(path, n)));
#else
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path silently, so a full buffer counts as failure; it adds no
    // terminator either.
    if (n <= 0 || size_t(n) >= sizeof path) return std::string();
    return ParentFolder(std::string(path, size_t(n)));
#endif
}

void* OpenSharedModule(const std::string& path, std::string& why) {
#ifdef _WIN32
    HMODULE module = LoadLibraryW(Widen(path).c_str());
    if (!module) why = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW makes unresolved functions fail here, with a reason, instead of at their first
    // call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* error = dlerror();
        why = error ? error : "cannot be loaded";
    }
    return module;
#endif
}

void* SharedModuleSymbol(void* module, const char* name) {
    // With glibc a null handle would make dlsym search the whole program.
    if (!module) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

} // namespace fw
