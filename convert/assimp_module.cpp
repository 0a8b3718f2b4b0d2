/*
 * Finds the writer library, loads it once and passes scenes to it through a C function.
 * WriteThroughAssimpModule gets that function from Module and hands over Collect as the callback,
 * which sorts the library's reports into written files, warnings and an error. A failure on either
 * side becomes an exception here, on the program's side.
 */
#include "convert/assimp_module.h"

#include "fw/exceptions.h"
#include "fw/paths.h"
#include "fw/shared_module.h"


namespace conv {

namespace {

struct LoadedModule {
    AssimpModuleWriteFn write = nullptr;
    std::string why; // when it could not be loaded
};

const LoadedModule& Module() {
    // A function-local static: the search runs once even with several threads, and a failure is
    // remembered too, so later calls do not try again.
    static const LoadedModule loaded = [] {
        LoadedModule m;
        std::vector<std::string> places;
        const std::string folder = fw::ProgramFolder();
        if (!folder.empty()) places.push_back(fw::JoinPath(folder, kAssimpModuleFile));
#ifdef FL_ASSIMP_MODULE_BUILD_PATH
        places.push_back(FL_ASSIMP_MODULE_BUILD_PATH);
#endif
        for (const std::string& place : places) {
            std::string why;
            void* module = fw::OpenSharedModule(place, why);
            if (!module) {
                // The first place's reason is kept, as a later failure to open does not replace
                // it.
                if (m.why.empty()) m.why = why;
                continue;
            }
            const auto version =
                reinterpret_cast<AssimpModuleVersionFn>(fw::SharedModuleSymbol(module, kAssimpModuleVersionSymbol));
            const auto write =
                reinterpret_cast<AssimpModuleWriteFn>(fw::SharedModuleSymbol(module, kAssimpModuleWriteSymbol));
            // The scene crosses as a plain pointer, so a library with another layout would misread
            // it; the version is asked before write is ever called.
            if (!version || !write || version() != kAssimpModuleVersion) {
                m.why = place + " is of another build";
                continue;
            }
            m.write = write;
            m.why.clear();
            break;
        }
        if (places.empty()) m.why = "the program's folder is not known";
        return m;
    }();
    return loaded;
}

struct Collected {
    std::vector<std::string> files;
    std::vector<std::string>* warnings = nullptr;
    std::string error;
};

void Collect(void* context, int report, const char* text) {
    Collected& c = *static_cast<Collected*>(context);
    const std::string t = text ? text : "";
    if (report == kAssimpFileWritten)
        c.files.push_back(t);
    else if (report == kAssimpWarning)
        c.warnings->push_back(t);
    else
        c.error = t;
}

} // namespace

std::vector<std::string> WriteThroughAssimpModule(const Scene& scene, const std::string& path,
                                                  AssimpFormat format, std::vector<std::string>& warnings) {
    const LoadedModule& m = Module();
    if (!m.write)
        throw CFileException(std::string("the OBJ, FBX and Collada writer (") + kAssimpModuleFile +
                                 ") cannot be loaded: " + m.why,
                             path);
    Collected c;
    c.warnings = &warnings;
    // Warnings went straight to the caller's list during the call and stay there when this throws;
    // the collected file names are lost.
    if (!m.write(&scene, path.c_str(), int(format), &Collect, &c)) throw CException(c.error);
    return c.files;
}

} // namespace conv
