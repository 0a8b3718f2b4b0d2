// Runs the flimport and make_sample programs as a user would.
#include "fw/file_system.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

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
