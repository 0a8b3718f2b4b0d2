// Runs the flimport and make_sample programs as a user would.
#include "fw/file_system.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ProgramRun {
    int status;
    std::string out;
};

ProgramRun Execute(const std::string& command) {
    ProgramRun r{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string kFlimport = FLIMPORT_PATH;
const std::string kMakeSample = MAKE_SAMPLE_PATH;

} // namespace

TEST(Flimport, ExitStatusesAndMessages) {
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "junk.cmp", {'j', 'u', 'n', 'k'});
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"--help", 0, "--dump-json"},
        {"--version", 0, "flimport "},
        {"", 2, "model"},
        {"x.cmp --mode bogus", 2, "mode"},
        {"x.cmp --level abc", 2, "flimport: --level: abc is not a number"},
        {"x.cmp --mode", 2, "flimport: "},
        {"x.cmp --hp-last --no-hp-last", 2, "excludes"},
        {folder / "missing.cmp", 1, "flimport: " + folder / "missing.cmp" + ": no such file"},
        {folder / "junk.cmp", 1, "not a UTF container"},
    };
    for (const Case& c : cases) {
        ProgramRun r = Execute(kFlimport + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << c.arguments << "\n" << r.out;
    }
}

TEST(Flimport, ConvertsTheBundledSample) {
    testpaths::ScratchFolder folder;
    ProgramRun made = Execute(kMakeSample + " " + SAMPLE_DESCRIPTION + " " + folder.path());
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string model = folder / "sample_ship.cmp";
    ProgramRun summary = Execute(kFlimport + " " + model + " --textures " + (folder / "textures"));
    ASSERT_EQ(summary.status, 0) << summary.out;
    for (const char* line : {"parts:      3", "materials:  2 found of 2 wanted", "hardpoints: 3",
                             "levels:     2", "sample_glass.TGA"})
        EXPECT_NE(summary.out.find(line), std::string::npos) << line << "\n" << summary.out;

    // Beyond the model's levels: an error that lists them. Inspecting writes nothing without --textures.
    ProgramRun beyond = Execute("cd " + folder.path() + " && " + kFlimport + " " + model + " --level 5");
    EXPECT_EQ(beyond.status, 1) << beyond.out;
    EXPECT_NE(beyond.out.find("has no level 5 (levels: 0, 1)"), std::string::npos) << beyond.out;
    const std::string inspect = folder / "inspect";
    fw::CreateFolder(inspect);
    ProgramRun named = Execute("cd " + inspect + " && " + kFlimport + " " + model);
    EXPECT_EQ(named.status, 0) << named.out;
    EXPECT_NE(named.out.find("named, not written"), std::string::npos) << named.out;
    EXPECT_TRUE(fw::ListFolder(inspect).empty());

    const std::string json = folder / "model.json";
    ProgramRun dump =
        Execute(kFlimport + " " + model + " --no-textures --mode hardpoints --dump-json " + json);
    ASSERT_EQ(dump.status, 0) << dump.out;
    std::vector<unsigned char> bytes = testpaths::ReadBytes(json);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("{\"materials\":[],\"meshes\":[{\"name\":\"! HpMount\"", 0), 0u) << text;
    EXPECT_NE(text.find("\"comment\":\"Max 89\\r\\nMin -89\\r\\nPart sample_ship\""), std::string::npos)
        << text;
}

// Imports of one model started at once, each in its own process, all read it and give the same model.
TEST(Flimport, ImportsStartedAtOnceGiveIdenticalResults) {
    testpaths::ScratchFolder folder;
    ProgramRun made = Execute(kMakeSample + " " + SAMPLE_DESCRIPTION + " " + folder.path());
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string model = folder / "sample_ship.cmp";
    const int kProcesses = 12;
    std::string command = "status=0; ";
    for (int i = 0; i < kProcesses; ++i)
        command += kFlimport + " " + model + " --textures " + (folder / "textures") + " --dump-json " +
                   (folder / ("run" + std::to_string(i) + ".json")) + " & ";
    command += "for job in $(jobs -p); do wait $job || status=1; done; exit $status";
    ProgramRun all = Execute("sh -c '" + command + "'");
    ASSERT_EQ(all.status, 0) << all.out;
    const std::vector<unsigned char> first = testpaths::ReadBytes(folder / "run0.json");
    ASSERT_GT(first.size(), 100u);
    for (int i = 1; i < kProcesses; ++i)
        EXPECT_EQ(testpaths::ReadBytes(folder / ("run" + std::to_string(i) + ".json")), first) << i;
}

// Assimp (and what it pulls in) is loaded only by a run that writes OBJ, FBX or Collada: the loader's own
// account of the files it opens (glibc's LD_DEBUG) names it for those runs alone.
TEST(Flimport, LoadsTheAssimpWriterOnlyForTheFormatsThatNeedIt) {
    testpaths::ScratchFolder folder;
    ProgramRun made = Execute(kMakeSample + " " + SAMPLE_DESCRIPTION + " " + folder.path());
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string model = folder / "sample_ship.cmp";
    struct Case {
        std::string arguments;
        bool assimp;
    };
    const Case cases[] = {
        {"--version", false},
        {model, false},
        {model + " -o " + (folder / "out.glb"), false},
        {model + " -o " + (folder / "gltf/out.gltf"), false},
        {model + " -o " + (folder / "obj/out.obj"), true},
        {model + " -o " + (folder / "fbx/out.fbx"), true},
    };
    for (const Case& c : cases) {
        ProgramRun r = Execute("LD_DEBUG=files " + kFlimport + " " + c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.out;
        EXPECT_EQ(r.out.find("libassimp") != std::string::npos, c.assimp) << c.arguments;
    }
    EXPECT_TRUE(fw::FileExists(folder / "fbx/out.fbx"));
}

// Outputs onto what is not a regular file: a device is written to as a stream (--dump-json) or refused
// (-o), never replaced; a link is written through, its file replaced and the link kept; a write that fails
// part way (a file size limit standing in for a full disk) leaves the earlier file and no temporary one.
TEST(Flimport, OutputsOntoDevicesLinksAndAFullDisk) {
    testpaths::ScratchFolder folder;
    ProgramRun made = Execute(kMakeSample + " " + SAMPLE_DESCRIPTION + " " + folder.path());
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string model = kFlimport + " " + (folder / "sample_ship.cmp") + " --no-textures";
    fw::CreateFolder(folder / "real");
    testpaths::WriteBytes(folder / "real/model.json", {'o', 'l', 'd'});
    testpaths::WriteBytes(folder / "kept.json", {'o', 'l', 'd'});
    ASSERT_EQ(symlink("real/model.json", (folder / "link.json").c_str()), 0);
    ASSERT_EQ(symlink("real/ship.glb", (folder / "link.glb").c_str()), 0);
    // A pipe where a texture is to be written: that texture is not written (and nothing waits for a reader).
    fw::CreateFolder(folder / "textures");
    ASSERT_EQ(mkfifo((folder / "textures/sample_glass.TGA").c_str(), 0666), 0);
    struct Case {
        std::string command;
        int status;
        std::string output;
        std::string written; // the file that must start with `start`
        std::string start;
    };
    std::vector<Case> cases = {
        {"timeout 60 " + kFlimport + " " + (folder / "sample_ship.cmp") + " --textures " + (folder / "textures"), 0,
         "texture " + (folder / "textures/sample_glass.TGA") + " not written: not a regular file",
         folder / "textures/sample_hull.DDS", "DDS "},
        {model + " --dump-json /dev/stdout", 0, "{\"materials\":", "", ""},
        {model + " --dump-json /dev/null", 0, "", "", ""},
        {model + " -o /dev/null --format glb", 1, "/dev/null: not a regular file", "", ""},
        {model + " --dump-json " + (folder / "link.json"), 0, "", folder / "real/model.json", "{\"materials\":"},
        {model + " -o " + (folder / "link.glb"), 0, "link.glb", folder / "real/ship.glb", "glTF"},
        {"sh -c \"trap '' XFSZ; ulimit -f 1; exec " + model + " --dump-json " + (folder / "kept.json") + "\"", 1,
         std::string(std::strerror(EFBIG)), folder / "kept.json", "old"},
    };
    if (fw::FileExists("/dev/full")) {
        cases.push_back({model + " --dump-json /dev/full", 1, std::strerror(ENOSPC), "", ""});
        cases.push_back({model + " -o /dev/full --format glb", 1, "not a regular file", "", ""});
    }
    for (const Case& c : cases) {
        ProgramRun r = Execute(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.out;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << c.command << "\n" << r.out;
        if (!c.written.empty()) {
            const std::vector<unsigned char> bytes = testpaths::ReadBytes(c.written);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()).rfind(c.start, 0), 0u) << c.command;
        }
    }
    for (const char* device : {"/dev/null", "/dev/full"}) {
        struct stat st {};
        if (stat(device, &st) == 0) {
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << device << " replaced";
        }
    }
    struct stat pipe {};
    ASSERT_EQ(stat((folder / "textures/sample_glass.TGA").c_str(), &pipe), 0);
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));
    for (const char* link : {"link.json", "link.glb"}) {
        struct stat st {};
        ASSERT_EQ(lstat((folder / link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " replaced by a file";
    }
    for (const fw::FolderEntry& e : fw::ListFolder(folder.path()))
        EXPECT_NE(e.name.rfind("~fl", 0), 0u) << e.name << " left";
}
