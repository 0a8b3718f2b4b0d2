// flimport.exe as a user runs it on Windows (under Wine here): names beyond the code page in arguments,
// folders and output, the files it writes, the formats --help offers, and a folder run on all threads.
#include "fw/file_source.h"
#include "fw/file_system.h"
#include "fw/file_write.h"
#include "fw/wide_text.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

struct RunResult {
    DWORD status = DWORD(-1);
    std::string output; // standard output and error, as the program wrote them (UTF-8 into a pipe)
    double seconds = 0;
};

std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path; // the Unix root under Wine
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::wstring Quoted(const std::string& argument) {
    return L"\"" + fw::Widen(argument) + L"\"";
}

RunResult Flimport(const std::vector<std::string>& arguments) {
    RunResult run;
    std::wstring line = Quoted(WindowsPath(FLIMPORT_PATH));
    for (const std::string& a : arguments)
        line += L" " + Quoted(a);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    const auto start = std::chrono::steady_clock::now();
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (started) {
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0)
            run.output.append(chunk, got);
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CloseHandle(readEnd);
    return run;
}

void CopyOne(const std::string& from, const std::string& to) {
    fw::ByteBuffer bytes;
    ASSERT_EQ(fw::DiskFiles().Read(from, bytes).status, fw::ReadStatus::Ok) << from;
    fw::WriteFileReplacing(to, bytes.data(), bytes.size());
}

void CopyTree(const std::string& from, const std::string& to) {
    for (const fw::FolderEntry& e : fw::ListFolder(from)) {
        if (e.isFolder)
            CopyTree(fw::JoinPath(from, e.name), fw::JoinPath(to, e.name));
        else
            CopyOne(fw::JoinPath(from, e.name), fw::JoinPath(to, e.name));
    }
}

bool ReadOnly(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(fw::Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

const std::string kRussian = "\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xB8"; // Корабли
const std::string kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC";                                    // 日本

} // namespace

// A model below folders whose names no single code page spells: imported, converted alone to .gltf and
// with its folder, each name in the arguments, the files and the output as given.
TEST(FlimportWindows, ModelsBelowNamesOutsideTheCodePage) {
    const std::string model = testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp");
    if (model.empty()) GTEST_SKIP() << "real game files not found (FL_REALDATA_DIR)";
    testpaths::ScratchFolder scratch;
    const std::string root = scratch / "models";
    for (const std::string& name : {kRussian, kJapanese}) {
        SCOPED_TRACE(name);
        const std::string folder = fw::JoinPath(root, name);
        const std::string copy = fw::JoinPath(folder, "li_elite.cmp");
        CopyOne(model, copy);

        RunResult imported = Flimport({copy});
        EXPECT_EQ(imported.status, 0u) << imported.output;
        EXPECT_NE(imported.output.find(copy), std::string::npos) << imported.output;
        EXPECT_NE(imported.output.find("meshes:     19"), std::string::npos) << imported.output;

        const std::string gltf = fw::JoinPath(scratch / "single", name + ".gltf");
        RunResult converted = Flimport({copy, "-o", gltf});
        EXPECT_EQ(converted.status, 0u) << converted.output;
        EXPECT_NE(converted.output.find(gltf), std::string::npos) << converted.output;
        // Both files as every other file the program writes: the user may change or replace them.
        std::vector<std::string> written;
        for (const fw::FolderEntry& e : fw::ListFolder(scratch / "single"))
            written.push_back(fw::JoinPath(scratch / "single", e.name));
        EXPECT_NE(std::find(written.begin(), written.end(), gltf), written.end());
        // The buffer beside it under the same name, which no other model's name shares.
        const std::string bin = fw::JoinPath(scratch / "single", name + ".bin");
        EXPECT_NE(std::find(written.begin(), written.end(), bin), written.end()) << converted.output;
        for (const std::string& file : written)
            EXPECT_FALSE(ReadOnly(file)) << file;
        fw::RemoveTree(scratch / "single");
    }

    RunResult folder = Flimport({root, "-o", scratch / "out"});
    EXPECT_EQ(folder.status, 0u) << folder.output;
    EXPECT_NE(folder.output.find("converted:  2 of 2 models"), std::string::npos) << folder.output;
    for (const std::string& name : {kRussian, kJapanese}) {
        const std::string glb = fw::JoinPath(fw::JoinPath(scratch / "out", name), "li_elite.glb");
        EXPECT_TRUE(fw::IsRegularFile(glb)) << glb;
        EXPECT_NE(folder.output.find(fw::JoinPath(name, "li_elite.cmp")), std::string::npos) << folder.output;
    }
}

// What a Unix shell hands the program under Wine: a path from the root is a file, not an option; --help
// offers only the formats this build writes.
TEST(FlimportWindows, ArgumentsAsAShellGivesThem) {
    using UnixName = char*(CDECL*)(const WCHAR*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const std::string model = testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp");
    if (unixName && !model.empty()) {
        char* path = unixName(fw::Widen(model).c_str());
        ASSERT_NE(path, nullptr);
        const std::string unixPath = path;
        HeapFree(GetProcessHeap(), 0, path);
        ASSERT_EQ(unixPath[0], '/');
        RunResult run = Flimport({unixPath, "--no-search"});
        EXPECT_EQ(run.status, 0u) << run.output;
        EXPECT_NE(run.output.find("meshes:     19"), std::string::npos) << run.output;
    }

    RunResult help = Flimport({"--help"});
    EXPECT_EQ(help.status, 0u);
    EXPECT_NE(help.output.find("glb"), std::string::npos) << help.output;
    for (const char* refused : {"obj", "fbx", "dae"})
        EXPECT_EQ(help.output.find(refused), std::string::npos) << refused << " in\n" << help.output;
}

// A folder of models on the default threads (one per core) takes no longer than on one thread: the
// threads once queued on the C library's heap lock and ran several times slower.
TEST(FlimportWindows, MoreThreadsAreNotSlower) {
    const std::string ships = testpaths::RealFile("DATA/SHIPS");
    if (ships.empty()) GTEST_SKIP() << "real game files not found (FL_REALDATA_DIR)";
    testpaths::ScratchFolder scratch;
    for (int copy = 0; copy < 16; ++copy)
        CopyTree(ships, fw::JoinPath(scratch / "DATA", "SHIPS" + std::to_string(copy)));
    auto best = [&](const std::vector<std::string>& extra) {
        double fastest = 1e9;
        for (int attempt = 0; attempt < 2; ++attempt) {
            fw::RemoveTree(scratch / "out");
            std::vector<std::string> arguments = {scratch / "DATA", "-o", scratch / "out", "-q"};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            const RunResult run = Flimport(arguments);
            EXPECT_EQ(run.status, 0u) << run.output;
            fastest = std::min(fastest, run.seconds);
        }
        return fastest;
    };
    const double one = best({"-j", "1"});
    const double all = best({});
    RecordProperty("one_thread_seconds", std::to_string(one));
    RecordProperty("default_threads_seconds", std::to_string(all));
    EXPECT_LE(all, one * 1.3 + 0.25) << "one thread: " << one << " s, one per core: " << all << " s";
}
