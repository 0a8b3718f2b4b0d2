/*
 * Turns option keys into typed values and back through the application's profile, looking the
 * application object up anew on each call. Both write functions pass their outcome through one
 * helper, which reports refusals to a replaceable handler shared by the module. ReadLoadOptions
 * builds on the readers, taking its flag defaults from a freshly constructed LoadOptions.
 */
#include "ui/settings.h"

#include "fw/app.h"

#include <utility>

std::string g_strTexturesFolder;

namespace settings {

namespace {

WriteFailureHandler g_onWriteFailure;

std::string StoreFile(CWinApp& app) {
    // Only an INI-backed store has a path to report; another kind yields an empty string.
    if (auto* ini = dynamic_cast<fw::IniProfileStore*>(&app.profileStore())) return ini->path();
    return std::string();
}

bool Written(CWinApp& app, bool written) {
    // The handler runs synchronously, before the failed write returns to its caller.
    if (!written && g_onWriteFailure) g_onWriteFailure(StoreFile(app));
    return written;
}

} // namespace

WriteFailureHandler SetWriteFailureHandler(WriteFailureHandler handler) {
    // After the swap the parameter holds the previous handler, so a caller can restore it later.
    std::swap(handler, g_onWriteFailure);
    return handler;
}

int GetInt(const char* key, int fallback) {
    CWinApp* app = AfxGetApp();
    return app ? app->GetProfileInt(kSection, key, fallback) : fallback;
}

bool GetFlag(const char* key, int fallback) {
    // Any nonzero number counts as set: a stored 2 or -1 reads as true.
    return GetInt(key, fallback) != 0;
}

bool WriteInt(const char* key, int value) {
    CWinApp* app = AfxGetApp();
    // Without an application the dropped write returns true and the handler isn't called.
    return !app || Written(*app, app->WriteProfileInt(kSection, key, value));
}

std::string GetString(const char* key, const char* fallback) {
    CWinApp* app = AfxGetApp();
    return app ? app->GetProfileString(kSection, key, fallback) : std::string(fallback);
}

bool WriteString(const char* key, const std::string& value) {
    CWinApp* app = AfxGetApp();
    return !app || Written(*app, app->WriteProfileString(kSection, key, value));
}

std::string TexturesFolder() {
    // The empty fallback makes a missing key and a stored empty text look alike, so one test
    // covers both.
    const std::string folder = GetString(kTexturesFolder, "");
    return folder.empty() ? std::string(kDefaultTexturesFolder) : folder;
}

bool DefaultFlag(int index) {
    return LoadOptions().Flag(index);
}

LoadOptions ReadLoadOptions() {
    LoadOptions options;
    options.extractTextures = GetFlag(kExtractTextures, DefaultFlag(kOptExtractTextures));
    options.search = GetFlag(kSearch, DefaultFlag(kOptSearch));
    options.clear = GetFlag(kClear, DefaultFlag(kOptClear));
    options.unpack = GetFlag(kUnpack, DefaultFlag(kOptUnpack));
    options.importHPLast = GetFlag(kImportHPLast, DefaultFlag(kOptImportHPLast));
    options.importMode = GetInt(kImport, kImportModelAndHardpoints);
    options.texturesFolder = GetString(kTexturesFolder, kDefaultTexturesFolder);
    return options;
}

} // namespace settings
