/*
 * Wraps the application's profile for the "Options" section. Each call looks the application
 * object up again and keeps no copy here, so ReadLoadOptions, which gathers a load's settings
 * through the typed readers, asks the profile anew every time.
 */
#include "ui/settings.h"

#include "fw/app.h"

std::string g_strTexturesFolder;

namespace settings {

int GetInt(const char* key, int fallback) {
    CWinApp* app = AfxGetApp();
    return app ? app->GetProfileInt(kSection, key, fallback) : fallback;
}

bool GetFlag(const char* key, int fallback) {
    return GetInt(key, fallback) != 0;
}

void WriteInt(const char* key, int value) {
    if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(kSection, key, value);
}

std::string GetString(const char* key, const char* fallback) {
    CWinApp* app = AfxGetApp();
    return app ? app->GetProfileString(kSection, key, fallback) : std::string(fallback);
}

void WriteString(const char* key, const std::string& value) {
    if (CWinApp* app = AfxGetApp()) app->WriteProfileString(kSection, key, value);
}

// A freshly constructed LoadOptions supplies the answer, so changing its initial values also
// changes what an unset key yields.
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
    // Read as a number, since GetFlag would collapse the modes: a stored 2 would become 1.
    options.importMode = GetInt(kImport, kImportModelAndHardpoints);
    options.texturesFolder = GetString(kTexturesFolder, kDefaultTexturesFolder);
    return options;
}

} // namespace settings
