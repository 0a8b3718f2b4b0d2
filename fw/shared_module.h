// Code loaded only when it is needed: a shared library opened by path, its functions found by name, and
// the folder of the running program (where such libraries are installed beside it).
#pragma once

#include <string>

namespace fw {

// The folder holding the running program's file; empty when the system does not tell.
std::string ProgramFolder();

// Opens the shared library (it stays loaded until the process ends); null with the system's reason in
// `why` when it cannot be loaded.
void* OpenSharedModule(const std::string& path, std::string& why);

// The address of the exported symbol, or null.
void* SharedModuleSymbol(void* module, const char* name);

} // namespace fw
