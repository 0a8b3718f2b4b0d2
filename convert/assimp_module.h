// OBJ, FBX and Collada are written by a shared library of their own (Assimp and what it pulls in), which
// the converter loads only when one of them is asked for: a run that writes glTF starts without them.
// The library and the program meet in one C function, so that no exception, allocation or library state
// crosses between them; the scene is passed as this build lays it out, checked by a version.
#pragma once

#include "convert/assimp_writer.h"
#include "convert/scene.h"

#include <string>
#include <vector>

namespace conv {

// The module's file name, looked for beside the program, then where the build made it.
#ifdef _WIN32
constexpr const char* kAssimpModuleFile = "flimport-assimp.dll";
#else
constexpr const char* kAssimpModuleFile = "libflimport-assimp.so";
#endif

// Raised whenever Scene, SceneTexture or this call changes.
constexpr int kAssimpModuleVersion = 2;

// What the module reports while it writes: a file written, a warning, or why it failed.
enum AssimpModuleReport : int { kAssimpFileWritten = 0, kAssimpWarning = 1, kAssimpError = 2 };
using AssimpModuleSink = void (*)(void* context, int report, const char* text);

extern "C" {
// The module's exports: its version, and a write that returns 1 when the files were written.
using AssimpModuleVersionFn = int (*)();
using AssimpModuleWriteFn = int (*)(const Scene* scene, const char* path, int format, AssimpModuleSink sink,
                                    void* context);
}
constexpr const char* kAssimpModuleVersionSymbol = "fl_assimp_module_version";
constexpr const char* kAssimpModuleWriteSymbol = "fl_assimp_module_write";

// Writes the scene through the module, loading it on first use; returns the files written. Throws
// CFileException when the module cannot be loaded or the writer fails.
std::vector<std::string> WriteThroughAssimpModule(const Scene& scene, const std::string& path,
                                                  AssimpFormat format, std::vector<std::string>& warnings);

} // namespace conv
