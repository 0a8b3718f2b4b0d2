/*
 * Runs the same reads and writes against the ini-file and the in-memory profile store, then checks
 * the integer parser and the settings functions that sit on top. Defaults belong to the call and
 * not to the store, so one absent key reads as 1 and then as 0. The settings tests reach their
 * store through the application object that AppStateGuard is given.
 */
#include "fw/app.h"
#include "fw/file_system.h"
#include "fw/profile_store.h"
#include "tests/support/test_paths.h"
#include "ui/settings.h"

#include <gtest/gtest.h>

TEST(ProfileStore, AbsentKeysReadTheirSiteDefaultsAndPresentOnesTheirValue) {
    testpaths::ScratchFolder folder;
    fw::IniProfileStore ini(folder / "module.ini");
    fw::MemoryProfileStore memory;
    // Both stores run through the base pointer, so one body holds them to the same contract. The
    // casts give the braced list a single element type, without which it would not compile.
    for (fw::ProfileStore* store :
         {static_cast<fw::ProfileStore*>(&ini), static_cast<fw::ProfileStore*>(&memory)}) {
        EXPECT_EQ(store->GetInt("Options", "ImportHPLast", 1), 1);
        EXPECT_EQ(store->GetInt("Options", "ImportHPLast", 0), 0);
        EXPECT_EQ(store->GetString("Options", "TexturesFolder", "C:\\TEXTURES"), "C:\\TEXTURES");
        store->WriteInt("Options", "Clear", 5);
        store->WriteString("Options", "TexturesFolder", "");
        store->WriteInt("Options", "Import", 2);
        EXPECT_EQ(store->GetInt("Options", "Clear", 0), 5);
        EXPECT_EQ(store->GetInt("Options", "Import", 1), 2);
        // present but empty is empty, not the default
        EXPECT_EQ(store->GetString("Options", "TexturesFolder", "C:\\TEXTURES"), "");
        // A stored 0 has to win over the default 1, so zero cannot stand for "absent".
        store->WriteInt("Options", "Clear", 0);
        EXPECT_EQ(store->GetInt("Options", "Clear", 1), 0);
        // "Clear" was written under "Options" only; a lookup that ignored the section would return
        // 0 here instead of 7.
        EXPECT_EQ(store->GetInt("Other", "Clear", 7), 7);
    }
}

TEST(ProfileStore, IniFileKeepsOtherSectionsAndLeavesNoTemporaryFile) {
    testpaths::ScratchFolder folder;
    const std::string path = folder / "flcmp.ini";
    testpaths::WriteBytes(path, {'[', 'A', ']', '\n', 'k', '=', '1', '\n'});
    fw::IniProfileStore ini(path);
    ini.WriteString("Options", "TexturesFolder", "D:\\tex");
    ini.WriteInt("Options", "Search", 0);
    // The first store is still alive here, so its writes must have reached the file without
    // waiting for its destructor.
    fw::IniProfileStore again(path);
    EXPECT_EQ(again.GetInt("A", "k", 0), 1);
    EXPECT_EQ(again.GetString("Options", "TexturesFolder", ""), "D:\\tex");
    EXPECT_EQ(again.GetInt("Options", "Search", 1), 0);
    std::vector<fw::FolderEntry> entries = fw::ListFolder(folder.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "flcmp.ini");
}

TEST(ProfileStore, IntegersParseLikeThePrivateProfileFunctions) {
    EXPECT_EQ(fw::ParseProfileInt("5"), 5);
    // The leading blank is skipped and parsing stops at the first character that is no digit; text
    // without digits gives 0.
    EXPECT_EQ(fw::ParseProfileInt(" -3x"), -3);
    EXPECT_EQ(fw::ParseProfileInt("abc"), 0);
    EXPECT_EQ(fw::ParseProfileInt(""), 0);
}

TEST(Settings, ReadThroughTheCurrentApplicationObject) {
    CWinApp app("fltest");
    auto store = std::make_unique<fw::MemoryProfileStore>();
    // Taken before the move, because store is null afterwards. The pointer is valid only as long
    // as the application keeps this store.
    fw::MemoryProfileStore* raw = store.get();
    app.SetProfileStore(std::move(store));
    AppStateGuard current(&app);
    EXPECT_TRUE(settings::GetFlag(settings::kImportHPLast, 1));
    settings::WriteInt(settings::kImportHPLast, 5);
    EXPECT_TRUE(settings::GetFlag(settings::kImportHPLast, 0)); // any non-zero is on
    settings::WriteString(settings::kTexturesFolder, "x");
    EXPECT_TRUE(raw->Has("Options", "TexturesFolder"));
    EXPECT_EQ(settings::GetString(settings::kTexturesFolder, "d"), "x");
}

TEST(Settings, ApplicationWithoutNameKeepsItsIniNamedAfterTheModuleInTheConfigFolder) {
    CWinApp app;
    EXPECT_EQ(fw::ParentFolder(app.profilePath()), fw::UserConfigFolder());
    EXPECT_EQ(fw::FileNamePart(app.profilePath()), fw::ModuleStem() + ".ini");
}
