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

LoadOptions ReadLoadOptions() {
    LoadOptions options;
    options.extractTextures = GetFlag(kExtractTextures, 1);
    options.search = GetFlag(kSearch, 1);
    options.clear = GetFlag(kClear, 1);
    options.unpack = GetFlag(kUnpack, 1);
    options.importHPLast = GetFlag(kImportHPLast, 1);
    options.importMode = GetInt(kImport, 1);
    options.texturesFolder = GetString(kTexturesFolder, kDefaultTexturesFolder);
    return options;
}

} // namespace settings
