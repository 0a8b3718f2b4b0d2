#include "tests/support/load_env.h"

#include "fw/file_system.h"
#include "model/model_loading.h"
#include "ui/settings.h"

#include <algorithm>

LoadEnv::LoadEnv() : app("fltest"), store(nullptr), m_current(&app) {
    auto memory = std::make_unique<fw::MemoryProfileStore>();
    store = memory.get();
    app.SetProfileStore(std::move(memory));
    Set(settings::kTexturesFolder, texturesFolder());
}

void LoadEnv::Set(const char* key, int value) {
    store->WriteInt(settings::kSection, key, value);
}
void LoadEnv::Set(const char* key, const std::string& value) {
    store->WriteString(settings::kSection, key, value);
}

std::string LoadEnv::Path(const std::string& relative) const {
    std::string rel = relative;
    std::replace(rel.begin(), rel.end(), '/', fw::kPathSeparator);
    // Below a DATA folder, where the library search ends.
    return fw::JoinPath(fw::JoinPath(scratch.path(), "DATA"), rel);
}

std::string LoadEnv::WriteFile(const std::string& relative, const utfw::Node& root) {
    std::string path = Path(relative);
    testpaths::WriteBytes(path, utfw::Write(root));
    return path;
}

bool LoadEnv::Load(CMPDocument& document, const std::string& path, int level) {
    document.ClearDocument();
    bool ok = PreviewModel(document, path);
    LoadChosenLevel(document, level);
    return ok;
}
