// The settings of section "Options": keys, defaults per reading site, and the module-wide textures folder.
#pragma once

#include "model/load_options.h"

#include <functional>
#include <string>

namespace settings {

constexpr const char* kSection = "Options";

constexpr const char* kExtractTextures = "ExtractTextures";
constexpr const char* kSearch = "Search";
constexpr const char* kClear = "Clear";
constexpr const char* kUnpack = "Unpack";
constexpr const char* kImportHPLast = "ImportHPLast";
constexpr const char* kImport = "Import";
constexpr const char* kTexturesFolder = "TexturesFolder";
constexpr const char* kFrontToBack = "FrontToBack";
constexpr const char* kRegroup = "Regroup";
constexpr const char* kArrow = "Arrow";

// The five flags copied into a document at each preview, in this order.
constexpr const char* const* kOptionKeys = kOptionNames;
using ::kDefaultTexturesFolder;

// Profile reads and writes through the current application object, section "Options". Without an
// application object reads return the default and writes are dropped. A write returns false when the store
// refused it (a settings file that cannot be written); the failure handler is then told.
int GetInt(const char* key, int fallback);
bool GetFlag(const char* key, int fallback);
bool WriteInt(const char* key, int value);
std::string GetString(const char* key, const char* fallback);
bool WriteString(const char* key, const std::string& value);

// Told of each write that the store refused, with the store's file (empty when it has none); null: nobody.
// Returns the handler it replaces.
using WriteFailureHandler = std::function<void(const std::string& file)>;
WriteFailureHandler SetWriteFailureHandler(WriteFailureHandler handler);

// The textures folder that a load uses: the stored one, the default folder when none or an empty text is
// stored.
std::string TexturesFolder();

// The default of flag index (kOptionKeys) at every site that reads it: what a load uses when nothing is
// stored, so that the dialog's boxes show it too.
bool DefaultFlag(int index);

// The options of a load as the settings give them now (every flag by DefaultFlag, "Import" defaulting to
// 1, the textures folder to the default folder).
LoadOptions ReadLoadOptions();

} // namespace settings

// The textures folder shown and kept by the import dialog; empty when the module is loaded.
extern std::string g_strTexturesFolder;
