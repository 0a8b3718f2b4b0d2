/*
 * Fills the table of host model operations with addresses looked up by name. Names and slot
 * offsets come from one .def list. On Windows the lookup goes through the modules loaded in the
 * process, and the table is installed only when every name was found; otherwise an exception lists
 * the missing ones.
 */
#include "plugin/host_binding.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
// after <windows.h>, which it needs
#include <tlhelp32.h>
#endif

// BindHostOperations copies a void* bytewise into a function pointer's slot, which needs equal
// sizes.
static_assert(sizeof(void (*)()) == sizeof(void*), "function and data pointers must have one size");

const std::vector<HostOperationName>& HostOperationNames() {
    static const std::vector<HostOperationName> names = {
#define FL_HOST_OPERATION(result, name, parameters, arguments) {#name, offsetof(HostModelOperations, name)},
#include "host/host_operations.def"
#undef FL_HOST_OPERATION
    };
    return names;
}

std::vector<std::string> BindHostOperations(const SymbolLookup& lookup, HostModelOperations& operations) {
    std::vector<std::string> missing;
    for (const HostOperationName& op : HostOperationNames()) {
        void* address = lookup(op.name);
        if (!address) missing.push_back(op.name);
        // A name not found leaves null in its slot, and the loop goes on so that the caller gets
        // all missing names at once.
        std::memcpy(reinterpret_cast<unsigned char*>(&operations) + op.offset, &address, sizeof address);
    }
    return missing;
}

static std::string MissingText(const std::vector<std::string>& missing) {
    std::string text = "the host's model library does not export";
    for (size_t i = 0; i < missing.size(); ++i)
        text += (i ? ", " : " ") + missing[i];
    return text;
}

HostBindingError::HostBindingError(const std::vector<std::string>& missing)
    : std::runtime_error(MissingText(missing)), m_missing(missing) {}

#ifdef _WIN32

// The modules of this process in the system's order: the program first, then by load order.
static std::vector<HMODULE> LoadedModules() {
    std::vector<HMODULE> modules;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    // Without a snapshot the list is empty, so every lookup in it gives null.
    if (snapshot == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32 entry;
    // Module32First fails unless dwSize holds the structure's size.
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry))
        modules.push_back(entry.hModule);
    CloseHandle(snapshot);
    return modules;
}

static void* FindIn(const std::vector<HMODULE>& modules, const char* name) {
    // The first module in the list that exports the name wins.
    for (HMODULE module : modules)
        if (FARPROC address = GetProcAddress(module, name)) return reinterpret_cast<void*>(address);
    return nullptr;
}

void* FindInLoadedModules(const char* name) {
    return FindIn(LoadedModules(), name);
}

void UseHostOperationsOfProcess() {
    // One snapshot serves all the names, instead of one per lookup.
    const std::vector<HMODULE> modules = LoadedModules();
    HostModelOperations operations{};
    std::vector<std::string> missing =
        BindHostOperations([&](const char* name) { return FindIn(modules, name); }, operations);
    if (!missing.empty()) throw HostBindingError(missing);
    SetHostOperations(operations);
}

#endif
