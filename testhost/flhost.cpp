// flhost.exe: loads a plug-in DLL the way the host does and runs its import command on a model of the
// stand-in host library flhoststub.dll (loaded from flhost's own folder before the plug-in, so the plug-in
// finds the model operations among the process's modules).
//
//   flhost.exe <plugin.dll> [--json <out.json>] [--seed] [--null-model] [--no-stub] [--dismiss-dialogs <log>]
//
// Prints "QueryType: <n>", "QueryTitle: <text>" and "Run: <result>" on separate lines. --json writes the
// model as JSON after Run returns. --seed gives the model, before Run, what a scene being worked on holds:
// a material and an empty mesh, both named "kept". --null-model calls Run with a null model. --no-stub does
// not load the stand-in library (the plug-in then finds no model operations). --dismiss-dialogs closes, with
// Cancel, every dialog box (message boxes included) that becomes the active, enabled window of the host's
// thread, checking four times a second, and appends one line per box to <log>:
// "owner=<host|none|other>\tcaption=<text>\ttext=<text>", line breaks written as "\n".
// Exit code: 0 when the plug-in was loaded and run, 1 bad arguments, 2 stand-in library missing,
// 3 plug-in not loadable or no object, 4 JSON file not written.
#include "plugin/ms_plugin.h"
#include "testhost/host_stub.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

struct msMesh;
struct msMaterial;

namespace {

HWND g_hostWindow = nullptr;
std::string g_dismissLog;
std::set<HWND> g_dismissed;

std::string OwnFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, n);
    size_t cut = text.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

std::string WindowText(HWND window) {
    char text[2048];
    int n = GetWindowTextA(window, text, sizeof text);
    return std::string(text, n > 0 ? size_t(n) : 0);
}

std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += ' ';
        else if (c != '\r')
            out += c;
    }
    return out;
}

void RecordAndDismiss(HWND dialog) {
    if (!g_dismissed.insert(dialog).second) return;
    HWND owner = GetWindow(dialog, GW_OWNER);
    const char* ownerName = !owner ? "none" : owner == g_hostWindow ? "host" : "other";
    HWND textControl = GetDlgItem(dialog, 0xFFFF); // the text of a message box
    std::string line = std::string("owner=") + ownerName + "\tcaption=" + OneLine(WindowText(dialog)) +
                       "\ttext=" + OneLine(textControl ? WindowText(textControl) : std::string()) + "\n";
    if (FILE* log = std::fopen(g_dismissLog.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), log);
        std::fclose(log);
    }
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// Runs on the host's thread from whatever modal loop is current. Like a user, it answers only the dialog
// that is active and enabled (never one that waits behind a message box of its own).
void CALLBACK DismissActiveDialog(HWND, UINT, UINT_PTR, DWORD) {
    HWND window = GetActiveWindow();
    if (!window || !IsWindowEnabled(window) || !IsWindowVisible(window)) return;
    char className[16] = {};
    GetClassNameA(window, className, sizeof className);
    if (std::strcmp(className, "#32770") == 0) RecordAndDismiss(window);
}

HWND CreateHostWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "FlHostWindow";
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "FlHostWindow", "flhost", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 640, 480, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window) {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
        SetActiveWindow(window);
    }
    return window;
}

// GetProcAddress's result as the function type it has.
template <class Function> Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

int Usage() {
    std::fprintf(stderr, "usage: flhost.exe <plugin.dll> [--json <out.json>] [--seed] [--null-model] "
                         "[--no-stub] [--dismiss-dialogs <log>]\n");
    return 1;
}

// The seed of --seed, through the stand-in library's own operations.
bool SeedModel(HMODULE stub, msModel* model) {
    auto addMaterial = Export<int (*)(msModel*)>(stub, "msModel_AddMaterial");
    auto materialAt = Export<msMaterial* (*)(msModel*, int)>(stub, "msModel_GetMaterialAt");
    auto nameMaterial = Export<void (*)(msMaterial*, const char*)>(stub, "msMaterial_SetName");
    auto addMesh = Export<int (*)(msModel*)>(stub, "msModel_AddMesh");
    auto meshAt = Export<msMesh* (*)(msModel*, int)>(stub, "msModel_GetMeshAt");
    auto nameMesh = Export<void (*)(msMesh*, const char*)>(stub, "msMesh_SetName");
    if (!addMaterial || !materialAt || !nameMaterial || !addMesh || !meshAt || !nameMesh) return false;
    nameMaterial(materialAt(model, addMaterial(model)), "kept");
    nameMesh(meshAt(model, addMesh(model)), "kept");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Processes started on our behalf (Wine's desktop process, say) must not hold our output open.
    for (DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(id), HANDLE_FLAG_INHERIT, 0);

    std::string pluginPath, jsonPath;
    bool nullModel = false, loadStub = true, seed = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--json" && i + 1 < argc)
            jsonPath = argv[++i];
        else if (arg == "--dismiss-dialogs" && i + 1 < argc)
            g_dismissLog = argv[++i];
        else if (arg == "--null-model")
            nullModel = true;
        else if (arg == "--seed")
            seed = true;
        else if (arg == "--no-stub")
            loadStub = false;
        else if (!arg.empty() && arg[0] != '-' && pluginPath.empty())
            pluginPath = arg;
        else
            return Usage();
    }
    if (pluginPath.empty()) return Usage();

    FlHostCreateModelFunction createModel = nullptr;
    FlHostDestroyModelFunction destroyModel = nullptr;
    FlHostModelJsonFunction modelJson = nullptr;
    HMODULE stub = nullptr;
    if (loadStub) {
        const std::string stubPath = OwnFolder() + kHostStubDll;
        stub = LoadLibraryA(stubPath.c_str());
        if (stub) {
            createModel = Export<FlHostCreateModelFunction>(stub, kHostStubCreateModel);
            destroyModel = Export<FlHostDestroyModelFunction>(stub, kHostStubDestroyModel);
            modelJson = Export<FlHostModelJsonFunction>(stub, kHostStubModelJson);
        }
        if (!createModel || !destroyModel || !modelJson) {
            std::fprintf(stderr, "flhost: cannot load %s\n", stubPath.c_str());
            return 2;
        }
    }

    g_hostWindow = CreateHostWindow();
    UINT_PTR dismissTimer = 0;
    if (!g_dismissLog.empty()) dismissTimer = SetTimer(nullptr, 0, 250, DismissActiveDialog);

    HMODULE plugin = LoadLibraryA(pluginPath.c_str());
    if (!plugin) {
        std::fprintf(stderr, "flhost: cannot load %s (error %lu)\n", pluginPath.c_str(), GetLastError());
        return 3;
    }
    auto create = Export<MsPlugInObject* (*)()>(plugin, "CreatePlugIn");
    MsPlugInObject* object = create ? create() : nullptr;
    if (!object) {
        std::fprintf(stderr, "flhost: %s gives no plug-in object\n", pluginPath.c_str());
        FreeLibrary(plugin);
        return 3;
    }

    std::printf("QueryType: %d\n", object->table->queryType(object));
    const char* title = object->table->queryTitle(object);
    std::printf("QueryTitle: %s\n", title ? title : "(null)");
    std::fflush(stdout);

    // Without the stand-in library there is no model to give; a handle that nobody may use stands in, as
    // the plug-in cannot bind any operation to use it with.
    static char unusableModel[16];
    msModel* model = nullModel     ? nullptr
                     : createModel ? createModel()
                                   : reinterpret_cast<msModel*>(unusableModel);
    if (seed && (!createModel || !model || !SeedModel(stub, model))) {
        std::fprintf(stderr, "flhost: --seed needs the stand-in library and a model\n");
        return 1;
    }
    int result = object->table->run(object, model);
    std::printf("Run: %d\n", result);
    std::fflush(stdout);

    int status = 0;
    if (!jsonPath.empty()) {
        std::string json = "null";
        if (model && createModel) {
            json.assign(modelJson(model, nullptr, 0) + 1, '\0');
            json.resize(modelJson(model, &json[0], json.size()));
        }
        FILE* out = std::fopen(jsonPath.c_str(), "wb");
        if (!out || std::fwrite(json.data(), 1, json.size(), out) != json.size()) status = 4;
        if (out && std::fclose(out) != 0) status = 4;
    }

    object->table->deletingDestructor(object, 1);
    FreeLibrary(plugin);
    if (model && destroyModel) destroyModel(model);
    if (dismissTimer) KillTimer(nullptr, dismissTimer);
    if (g_hostWindow) DestroyWindow(g_hostWindow);
    return status;
}
