// The settings store of the dialog tests: an application object with its profile in memory, current for
// the test's lifetime.
#pragma once

#include "fw/app.h"
#include "fw/profile_store.h"
#include "ui/settings.h"

#include <memory>
#include <string>

class SettingsEnv {
  public:
    SettingsEnv() : app("fltest"), m_current(&app) {
        auto memory = std::make_unique<fw::MemoryProfileStore>();
        store = memory.get();
        app.SetProfileStore(std::move(memory));
    }
    void Set(const char* key, int value) { store->WriteInt(settings::kSection, key, value); }
    void Set(const char* key, const std::string& value) {
        store->WriteString(settings::kSection, key, value);
    }

    CWinApp app;
    fw::MemoryProfileStore* store = nullptr;

  private:
    AppStateGuard m_current;
};
