// Binding the host's model operations by name. The host library's functions are plain C (cdecl) exports
// named exactly as the fields of HostModelOperations.
#pragma once

#include "host/host_model.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct HostOperationName {
    const char* name;
    size_t offset; // of the function pointer in HostModelOperations
};

// Every operation of HostModelOperations, in field order.
const std::vector<HostOperationName>& HostOperationNames();

// Fills every operation from lookup(name); returns the names that lookup did not find (their fields are
// left null). All or nothing is for the caller to decide.
using SymbolLookup = std::function<void*(const char* name)>;
std::vector<std::string> BindHostOperations(const SymbolLookup& lookup, HostModelOperations& operations);

#ifdef _WIN32
// The lookup of the host process: each name is taken from the first loaded module, in the system's
// module order (the program first), that exports it.
void* FindInLoadedModules(const char* name);

// Binds every operation from the loaded modules and makes them the operations in use. When any is
// missing nothing changes and HostBindingError names the missing ones.
void UseHostOperationsOfProcess();
#endif

class HostBindingError : public std::runtime_error {
  public:
    explicit HostBindingError(const std::vector<std::string>& missing);
    const std::vector<std::string>& missing() const { return m_missing; }

  private:
    std::vector<std::string> m_missing;
};
