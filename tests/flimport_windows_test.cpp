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
#include <cstdint>
#include <cstdio>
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

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
    fw::ByteBuffer bytes;
    if (fw::DiskFiles().Read(path, bytes).status != fw::ReadStatus::Ok) return {};
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

// The files below the folder by their paths relative to it ('/' between names), sorted.
void ListFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>& files) {
    for (const fw::FolderEntry& e : fw::ListFolder(folder)) {
        if (e.isFolder)
            ListFiles(fw::JoinPath(folder, e.name), prefix + e.name + "/", files);
        else
            files.push_back(prefix + e.name);
    }
    std::sort(files.begin(), files.end());
}

// Where two files' bytes differ: the sizes, the first differing offset with both bytes, and how many of
// the bytes both have differ; empty when they are equal.
std::string Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a == b) return std::string();
    const size_t common = std::min(a.size(), b.size());
    size_t first = common, count = 0;
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) {
            if (first == common) first = i;
            ++count;
        }
    char text[200];
    std::snprintf(text, sizeof text, "%zu bytes natively, %zu here; first difference at byte %zu", a.size(),
                  b.size(), first);
    std::string s = text;
    if (first < common) {
        std::snprintf(text, sizeof text, " (0x%02x natively, 0x%02x here), %zu of the %zu bytes both have differ",
                      a[first], b[first], count, common);
        s += text;
    }
    return s;
}

} // namespace

// The same input gives the same bytes as on Linux: flimport.exe's .glb of the bundled sample, without
// textures (the PNG compressors differ), and the game files (.cmp, .mat, .sur) it writes of the native
// build's .glb with textures, of the sample and of a real ship (every level, with hulls) where the real
// files are, each equal to the native flimport's (made by the flimport_native_reference test into
// FL_NATIVE_REFERENCE; native_reference.cmake says what it leaves out).
TEST(FlimportWindows, SameBytesAsTheNativeBuild) {
    const std::string reference = WindowsPath(FL_NATIVE_REFERENCE);
    const std::vector<uint8_t> skipped = FileBytes(fw::JoinPath(reference, "skipped.txt"));
    if (!skipped.empty()) GTEST_SKIP() << std::string(skipped.begin(), skipped.end());
    if (!fw::FolderExists(fw::JoinPath(reference, "sample")))
        GTEST_SKIP() << "no native output in " << reference << " (the flimport_native_reference test makes it)";
    if (!fw::FolderExists(fw::JoinPath(reference, "li_elite")))
        std::printf("li_elite: no native output (real game files not found): the sample alone compared\n");
    for (const char* name : {"sample", "li_elite"}) {
        const std::string folder = fw::JoinPath(reference, name);
        if (!fw::FolderExists(folder)) continue;
        SCOPED_TRACE(name);
        const std::vector<uint8_t> text = FileBytes(fw::JoinPath(folder, "arguments.txt"));
        std::vector<std::string> lines;
        std::string line;
        for (uint8_t c : text) {
            if (c != '\n') {
                line += char(c);
            } else if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
        }
        ASSERT_FALSE(lines.empty()) << "arguments.txt";
        const std::string native = fw::JoinPath(folder, "native"), here = fw::JoinPath(folder, "windows");
        fw::RemoveTree(here);
        ASSERT_TRUE(fw::CreateFolderTree(fw::JoinPath(here, "back")));
        const std::string glb = std::string(name) + ".glb", cmp = std::string("back/") + name + ".cmp";
        std::vector<std::string> toGlb = {WindowsPath(lines[0]), "-o", fw::JoinPath(here, glb), "--no-library-index",
                                          "--no-textures"};
        toGlb.insert(toGlb.end(), lines.begin() + 1, lines.end());
        RunResult run;
        if (fw::FileExists(fw::JoinPath(native, glb))) {
            run = Flimport(toGlb);
            ASSERT_EQ(run.status, 0u) << run.output;
        }
        // The game files of the native .glb: the same input as natively.
        run = Flimport({fw::JoinPath(folder, glb), "-o", fw::JoinPath(here, cmp), "--no-library-index"});
        ASSERT_EQ(run.status, 0u) << run.output;
        std::vector<std::string> nativeFiles, hereFiles;
        ListFiles(native, "", nativeFiles);
        ListFiles(here, "", hereFiles);
        EXPECT_EQ(nativeFiles, hereFiles);
        for (const std::string& file : nativeFiles) {
            if (std::find(hereFiles.begin(), hereFiles.end(), file) == hereFiles.end()) continue;
            const std::vector<uint8_t> a = FileBytes(fw::JoinPath(native, file));
            EXPECT_FALSE(a.empty()) << file;
            EXPECT_EQ(Difference(a, FileBytes(fw::JoinPath(here, file))), "") << file;
        }
    }
}
