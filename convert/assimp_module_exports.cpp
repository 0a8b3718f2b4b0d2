// The exports of the Assimp writer module (see assimp_module.h).
#include "convert/assimp_module.h"
#include "fw/exceptions.h"

#include <new>

namespace {

void Report(conv::AssimpModuleSink sink, void* context, int report, const std::string& text) {
    sink(context, report, text.c_str());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int fl_assimp_module_version() {
    return conv::kAssimpModuleVersion;
}

extern "C" __attribute__((visibility("default"))) int fl_assimp_module_write(const conv::Scene* scene,
                                                                             const char* path, int format,
                                                                             conv::AssimpModuleSink sink,
                                                                             void* context) {
    // Declared outside the try block so that warnings gathered before an exception still reach the
    // sink afterwards.
    std::vector<std::string> warnings;
    int ok = 0;
    // No exception may cross the C boundary, so whatever the writer throws becomes an error report
    // with the return value 0.
    try {
        for (const std::string& file :
             conv::WriteWithAssimp(*scene, path, static_cast<conv::AssimpFormat>(format), warnings))
            Report(sink, context, conv::kAssimpFileWritten, file);
        // Set once every written file has been reported; an exception before this leaves 0.
        ok = 1;
    } catch (const std::bad_alloc&) {
        Report(sink, context, conv::kAssimpError, "out of memory");
    } catch (const std::exception& e) {
        Report(sink, context, conv::kAssimpError, e.what());
    } catch (...) {
        Report(sink, context, conv::kAssimpError, "the writer failed");
    }
    // Reported after success and failure alike, and after the files or the error.
    for (const std::string& w : warnings)
        Report(sink, context, conv::kAssimpWarning, w);
    return ok;
}
