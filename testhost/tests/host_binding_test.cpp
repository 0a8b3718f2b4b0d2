/*
 * Tests how the table of host operations is filled by name, first from a lookup function and then,
 * on Windows, from the modules loaded in the process. HostOperationNames pairs each name with its
 * field's byte offset, and the model store's own table supplies known pointers to compare with.
 * The process tests change the operations in force for the whole program, so their fixture puts
 * the store's table back afterwards.
 */
#include "plugin/host_binding.h"

#include "host/model_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Reads the pointer stored at a byte offset within the table. Copying the bytes avoids reading a
// function pointer through a pointer of another type. The offset must leave room for a whole
// pointer.
void* FieldValue(const HostModelOperations& operations, size_t offset) {
    void* value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&operations) + offset, sizeof value);
    return value;
}

TEST(HostBinding, EveryOperationHasItsFieldNameOnce) {
    const std::vector<HostOperationName>& names = HostOperationNames();
    // Together with the checks in the loop this proves full coverage: as many distinct, aligned
    // offsets as there are pointer slots must fill them all. With three 4-byte fields, only 0, 4
    // and 8 are possible.
    EXPECT_EQ(names.size(), sizeof(HostModelOperations) / sizeof(void*));
    std::set<size_t> offsets;
    std::set<std::string> texts;
    for (const HostOperationName& op : names) {
        EXPECT_TRUE(offsets.insert(op.offset).second) << op.name;
        EXPECT_TRUE(texts.insert(op.name).second) << op.name;
        EXPECT_LT(op.offset, sizeof(HostModelOperations)) << op.name;
        EXPECT_EQ(op.offset % sizeof(void*), 0u) << op.name;
        const std::string text = op.name;
        EXPECT_TRUE(text.rfind("msModel_", 0) == 0 || text.rfind("msMesh_", 0) == 0 ||
                    text.rfind("msVertex_", 0) == 0 || text.rfind("msTriangle_", 0) == 0 ||
                    text.rfind("msMaterial_", 0) == 0)
            << op.name;
    }
    // Spot checks that names and fields belong together.
    const std::map<std::string, size_t> expected = {
        {"msModel_Destroy", offsetof(HostModelOperations, msModel_Destroy)},
        {"msMesh_SetMaterialIndex", offsetof(HostModelOperations, msMesh_SetMaterialIndex)},
        {"msTriangle_SetSmoothingGroup", offsetof(HostModelOperations, msTriangle_SetSmoothingGroup)},
        {"msMaterial_SetAlphaTexture", offsetof(HostModelOperations, msMaterial_SetAlphaTexture)},
    };
    for (const HostOperationName& op : names) {
        auto it = expected.find(op.name);
        if (it != expected.end()) {
            EXPECT_EQ(op.offset, it->second) << op.name;
        }
    }
}

// A lookup over the model store's own operations, by the table's names: binding through it must rebuild
// the store's table exactly.
std::map<std::string, void*> StoreSymbols() {
    std::map<std::string, void*> symbols;
    for (const HostOperationName& op : HostOperationNames())
        symbols[op.name] = FieldValue(ModelStoreOperations(), op.offset);
    return symbols;
}

TEST(HostBinding, BindsEveryFieldFromTheLookup) {
    const std::map<std::string, void*> symbols = StoreSymbols();
    HostModelOperations bound{};
    const std::vector<std::string> missing =
        BindHostOperations([&](const char* name) { return symbols.at(name); }, bound);
    EXPECT_TRUE(missing.empty());
    // Comparing raw bytes covers all fields at once, including any added later.
    EXPECT_EQ(std::memcmp(&bound, &ModelStoreOperations(), sizeof bound), 0);
}

TEST(HostBinding, ReportsMissingNamesInFieldOrderAndLeavesThemNull) {
    std::map<std::string, void*> symbols = StoreSymbols();
    symbols.erase("msMesh_SetComment");
    symbols.erase("msModel_AddMesh");
    HostModelOperations bound{};
    const std::vector<std::string> missing = BindHostOperations(
        [&](const char* name) {
            auto it = symbols.find(name);
            return it == symbols.end() ? nullptr : it->second;
        },
        bound);
    // The expected order also rules out alphabetical sorting, which would put msMesh_SetComment
    // first.
    EXPECT_EQ(missing, (std::vector<std::string>{"msModel_AddMesh", "msMesh_SetComment"}));
    EXPECT_EQ(bound.msModel_AddMesh, nullptr);
    EXPECT_EQ(bound.msMesh_SetComment, nullptr);
    // A missing name does not stop the binding: fields whose names are found are still filled.
    EXPECT_EQ(bound.msModel_Destroy, ModelStoreOperations().msModel_Destroy);
}

TEST(HostBinding, ErrorNamesEveryMissingOperation) {
    const HostBindingError error({"msModel_Destroy", "msMesh_AddVertex"});
    const std::string what = error.what();
    EXPECT_NE(what.find("msModel_Destroy"), std::string::npos) << what;
    EXPECT_NE(what.find("msMesh_AddVertex"), std::string::npos) << what;
    EXPECT_EQ(error.missing().size(), 2u);
}

#ifdef _WIN32

// This program exports msModel_AddMesh itself (exported_operation.cpp); the stand-in library exports all.
class ProcessBinding : public ::testing::Test {
  protected:
    void TearDown() override { SetHostOperations(ModelStoreOperations()); }
};

TEST_F(ProcessBinding, TakesEachOperationFromTheFirstModuleThatExportsIt) {
    HMODULE program = GetModuleHandleA(nullptr);
    void* own = reinterpret_cast<void*>(GetProcAddress(program, "msModel_AddMesh"));
    ASSERT_NE(own, nullptr) << "the test program should export msModel_AddMesh";
    // The first half needs the library to be absent; were it already loaded, the binding expected
    // to fail would succeed.
    ASSERT_EQ(GetModuleHandleA("flhoststub.dll"), nullptr);

    // Without the stand-in library only the program's own operation is found.
    EXPECT_EQ(FindInLoadedModules("msModel_AddMesh"), own);
    EXPECT_EQ(FindInLoadedModules("msModel_Destroy"), nullptr);
    try {
        UseHostOperationsOfProcess();
        ADD_FAILURE() << "binding should fail without the host library";
    } catch (const HostBindingError& error) {
        // Only msModel_AddMesh is found, in the program itself, so all names but one are missing.
        EXPECT_EQ(error.missing().size(), HostOperationNames().size() - 1);
        EXPECT_EQ(error.missing().front(), "msModel_Destroy");
    }
    // A failed binding must leave the previous operations in force, including the one that was
    // found. This relies on the store's table being in force when the test starts.
    EXPECT_EQ(HostOperations().msModel_AddMesh, ModelStoreOperations().msModel_AddMesh)
        << "changed on failure";

    HMODULE stub = LoadLibraryA("flhoststub.dll");
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(FindInLoadedModules("msModel_AddMesh"), own) << "the program comes first";
    for (const HostOperationName& op : HostOperationNames()) {
        // The library exports this name too, but the program's own export is found before it, so
        // the comparison below would not hold.
        if (std::string(op.name) == "msModel_AddMesh") continue;
        void* exported = reinterpret_cast<void*>(GetProcAddress(stub, op.name));
        EXPECT_NE(exported, nullptr) << op.name;
        EXPECT_EQ(FindInLoadedModules(op.name), exported) << op.name;
    }
    EXPECT_NO_THROW(UseHostOperationsOfProcess());
    EXPECT_EQ(reinterpret_cast<void*>(HostOperations().msModel_AddMesh), own);
    EXPECT_EQ(reinterpret_cast<void*>(HostOperations().msMesh_AddVertex),
              reinterpret_cast<void*>(GetProcAddress(stub, "msMesh_AddVertex")));
    // The store's table goes back before the library is unloaded, since the bound pointers would
    // otherwise refer to code no longer in memory.
    SetHostOperations(ModelStoreOperations());
    FreeLibrary(stub);
    // This single FreeLibrary matches the single LoadLibraryA above, so the library really leaves
    // the process.
    EXPECT_EQ(FindInLoadedModules("msModel_Destroy"), nullptr) << "unloaded modules are not searched";
}

#endif

} // namespace
