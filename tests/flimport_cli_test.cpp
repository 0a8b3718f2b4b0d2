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

// The status is the program's exit code, or -1 when no pipe could be opened or the program did not
// exit normally, for instance on a signal.
struct ProgramRun {
    int status;
    std::string out;
};

// Runs the command through the shell and blocks until it ends. Errors are merged into the output,
// so tests can search for messages of either kind in one string.
ProgramRun Execute(const std::string& command) {
    ProgramRun r{-1, ""};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    // Reads to the end of the output before pclose; a program with more output than the pipe holds
    // would otherwise never finish.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The build supplies both paths. They go into shell commands unquoted, so they must not contain
// blanks.
const std::string kFlimport = FLIMPORT_PATH;
const std::string kMakeSample = MAKE_SAMPLE_PATH;

// Writes the bundled sample model into the folder: its path, or empty (a failure added) where make_sample
// fails.
std::string WriteSample(const std::string& folder) {
    const ProgramRun made = Execute(kMakeSample + " " + SAMPLE_DESCRIPTION + " " + folder);
    EXPECT_EQ(made.status, 0) << made.out;
    return made.status == 0 ? fw::JoinPath(folder, "sample_ship.cmp") : std::string();
}

} // namespace

TEST(Flimport, ExitStatusesAndMessages) {
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "junk.cmp", {'j', 'u', 'n', 'k'});
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    };
    // Three outcomes are kept apart: 0 for success, 2 for a mistake in the arguments, 1 for
    // arguments that are fine but name a file that cannot be imported.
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
        // Looks for a fragment, so the rest of the wording may change freely.
        EXPECT_NE(r.out.find(c.output), std::string::npos) << c.arguments << "\n" << r.out;
    }
}

TEST(Flimport, ConvertsTheBundledSample) {
    testpaths::ScratchFolder folder;
    const std::string model = WriteSample(folder.path());
    ASSERT_FALSE(model.empty());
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

// What each command tells and its exit status, run in a folder of the bundled sample with paths typed
// relative to it: <a> holds the sample and a copy of it two thirds long; <nomat> the model without its
// library; <none> no model; <in> two models, and the output folder <in/out> holding a model of its own.
TEST(Flimport, MessagesAndExitStatusesOfConversionsAndImports) {
    testpaths::ScratchFolder folder;
    fw::CreateFolder(folder / "a");
    ASSERT_FALSE(WriteSample(folder / "a").empty());
    const std::vector<unsigned char> sample = testpaths::ReadBytes(folder / "a/sample_ship.cmp");
    testpaths::WriteBytes(folder / "cut/cut.cmp", {sample.begin(), sample.begin() + sample.size() * 2 / 3});
    testpaths::WriteBytes(folder / "nomat/x/ship.cmp", sample); // no library in x, nor in nomat
    testpaths::WriteBytes(folder / "in/one/ship.cmp", sample);
    testpaths::WriteBytes(folder / "in/two.cmp", sample);
    testpaths::WriteBytes(folder / "in/out/old.cmp", sample);
    testpaths::WriteBytes(folder / "in/one/ship.sur", {'v', 'e', 'r', 's'});
    testpaths::WriteBytes(folder / "tab\tname/sub/ship.cmp", sample); // a folder name that puts a tab in warnings
    fw::CreateFolder(folder / "none");
    fw::CreateFolder(folder / "into");
    const std::string model = "a/sample_ship.cmp";
    struct Case {
        std::string arguments;
        int status;
        std::vector<std::string> present, absent;
        std::string made, notMade; // paths that exist, or do not, after the run
    };
    const Case cases[] = {
        // A folder without models: an error, nothing made.
        {"none -o none-out", 1, {"flimport: none: no model (.cmp, .3db) found; nothing written"}, {}, "", "none-out"},
        // A model cut short: damaged, alone and in a folder run.
        {"cut/cut.cmp", 1, {"flimport: cut/cut.cmp: is damaged, nothing could be read"}, {"parts:"}, "", ""},
        {"cut -o cut-out", 1, {"FAILED  cut/cut.cmp: is damaged", "failed:     1"}, {"skipped"}, "", ""},
        // --data: a folder that is there; materials not found point at it.
        {model + " --data nowhere", 2, {"flimport: --data nowhere: no such folder"}, {"parts:"}, "", ""},
        {model + " --data " + model + " -o x.glb", 2, {"is a file, not a folder"}, {}, "", "x.glb"},
        {"nomat/x/ship.cmp", 0, {"missing 0x", "hint: --data GAME/DATA"}, {}, "", ""},
        {"nomat/x/ship.cmp -o nomat.glb", 0, {"materials found in no library", "hint: --data GAME/DATA"}, {}, "", ""},
        {"nomat/x/ship.cmp --data a", 0, {"materials:  2 found of 2 wanted"}, {"hint:"}, "", ""},
        // Paths as typed: relative in, relative out, every line.
        {model + " --textures tex", 0, {"    tex/sample_glass.TGA"}, {folder.path()}, "tex/sample_glass.TGA", ""},
        {model + " -o g/ship.gltf", 0, {"    g/ship.gltf", "    g/sample_hull.dds-"}, {folder.path()}, "", ""},
        {"in -o conv --format gltf --report conv.json", 0,
         {"ok      in/two.cmp -> conv/two.gltf", "ok      in/one/ship.cmp -> conv/one/ship.gltf"},
         {folder.path()}, "conv.json", ""},
        // Usage: the nearest option, the level's bounds, one message with and without -o.
        {model + " --levle 1", 2, {"flimport: unknown option --levle (did you mean --level?)"}, {}, "", ""},
        {model + " --no-textrues", 2, {"(did you mean --no-textures?)"}, {}, "", ""},
        {model + " --zzzzzzzz", 2, {"flimport: unknown option --zzzzzzzz\n"}, {"did you mean"}, "", ""},
        {model + " --level -1", 2, {"--level: -1: the level must be 0 or more"}, {}, "", ""},
        {model + " --level 5", 1, {"flimport: a/sample_ship.cmp: has no level 5 (levels: 0, 1)"}, {}, "", ""},
        {model + " --level 5 -o l5.glb", 1, {"flimport: a/sample_ship.cmp: has no level 5 (levels: 0, 1)"}, {}, "",
         "l5.glb"},
        // -o: an existing folder takes the model by its name; a folder of models needs a folder.
        {model + " -o into", 0, {"into/sample_ship.glb"}, {}, "into/sample_ship.glb", ""},
        // The way back: the glb as the game's files; a .3db holds one part; a folder of glb files.
        {"into/sample_ship.glb -o back/ship.cmp", 0, {"    back/ship.cmp", "    back/ship.mat"}, {"warning"},
         "back/ship.mat", ""},
        {"into/sample_ship.glb -o back/ship.3db", 1, {"a .3db file holds one part, the scene has 3", "write a .cmp"},
         {}, "", "back/ship.3db"},
        {"into -o backs --format cmp", 0, {"ok      into/sample_ship.glb -> backs/sample_ship.cmp", "converted:  1 of 1"},
         {}, "backs/sample_ship.mat", ""},
        {"a -o none-back --format 3db", 1, {"no model (.glb, .gltf) found"}, {}, "", "none-back"},
        // --check reads the written game files back; it needs game files to read. The sample's library
        // beside it names its DDS image "sample_hull.tga": it comes back under that name, so the library the
        // search finds defines the materials alike.
        {"into/sample_ship.glb -o checked/ship.cmp --check --no-search", 0, {"check:      the game's limits hold"},
         {"flimport: check:"}, "checked/ship.cmp", ""},
        {"into/sample_ship.glb -o checked2/ship.cmp --check", 0,
         {"check:      the game's limits hold", "Texture library\\sample_hull.tga: DDS of 16x16"},
         {"also defined", "sample_hull.dds"}, "checked2/ship.cmp", ""},
        {model + " -o unchecked.glb --check", 2, {"--check reads back game files"}, {}, "", ""},
        {model + " -o into --format obj", 0, {"into/sample_ship.obj"}, {}, "into/sample_ship.obj", ""},
        {"a -o all.glb", 2, {"-o all.glb names a file", "(-o OUTDIR)"}, {}, "", "all.glb"},
        {model + " -o one.glb --report one.json", 0, {"one.glb"}, {}, "one.json", ""},
        {model + " -o a/sample_ship.cmp/x.glb", 1, {"writing a/sample_ship.cmp/x.glb failed", std::strerror(ENOTDIR)},
         {}, "", ""},
        {"in -o a/sample_ship.mat/sub", 1, {"cannot create the folder", std::strerror(ENOTDIR)}, {"[1/"}, "", ""},
        // What was written; a .sur given as the model; warnings on one line.
        {"in -o glbs", 0, {"embedded in the .glb files"}, {"PNG files written"}, "", ""},
        {"in -o gltfs --format gltf", 0, {"3 PNG files written"}, {"embedded"}, "", ""},
        {"in/one/ship.sur", 1, {"is a collision surface file (.sur), not a model"}, {"UTF"}, "", ""},
        {"in/one/ship.sur -o sur.glb", 1, {"is a collision surface file (.sur), not a model"}, {}, "", "sur.glb"},
        {"'tab\tname/sub/ship.cmp'", 0, {"warning: tab name/sub/ship.cmp: library search stopped at ", "/tab name: "},
         {}, "", ""},
        {"'tab\tname/sub/ship.cmp' -o tab.glb", 0, {"  warning: library search stopped at ", "/tab name: "}, {}, "", ""},
        // The output folder inside the input: left out, told once; its model is not converted.
        {"in -o in/out", 0,
         {"converted:  2 of 2 models", "left out:   in/out (the output folder, inside the input folder)"},
         {"old.cmp"}, "in/out/two.glb", "in/out/out"},
        {"in -o in/out -q", 0, {"left out:   in/out"}, {"ok "}, "", ""},
    };
    for (const Case& c : cases) {
        ProgramRun r = Execute("cd '" + folder.path() + "' && " + kFlimport + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out;
        for (const std::string& text : c.present)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.arguments << ": " << text << "\n" << r.out;
        for (const std::string& text : c.absent)
            EXPECT_EQ(r.out.find(text), std::string::npos) << c.arguments << ": " << text << "\n" << r.out;
        if (!c.made.empty()) {
            EXPECT_TRUE(fw::FileExists(folder / c.made)) << c.arguments << ": " << c.made;
        }
        if (!c.notMade.empty()) {
            EXPECT_FALSE(fw::FileExists(folder / c.notMade)) << c.arguments << ": " << c.notMade;
        }
        // No warning line holds a tab, the typed path's included.
        size_t start = 0;
        for (size_t end = r.out.find('\n'); end != std::string::npos; start = end + 1, end = r.out.find('\n', start)) {
            const std::string line = r.out.substr(start, end - start);
            if (line.find("warning: ") != std::string::npos) {
                EXPECT_EQ(line.find('\t'), std::string::npos) << c.arguments << ": " << line;
            }
        }
    }
    const std::vector<unsigned char> report = testpaths::ReadBytes(folder / "one.json");
    const std::string text(report.begin(), report.end());
    EXPECT_NE(text.find("\"model\": \"a/sample_ship.cmp\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"status\": \"converted\""), std::string::npos) << text;
    const std::vector<unsigned char> folderReport = testpaths::ReadBytes(folder / "conv.json");
    EXPECT_NE(std::string(folderReport.begin(), folderReport.end()).find("\"model\": \"in/two.cmp\""),
              std::string::npos);
}

// The game's li_elite: its first 20 kB a damaged model, alone and in a folder; as OBJ its two animations
// told as left out, not written.
TEST(Flimport, TheGamesModelCutShortAndAsObj) {
    SKIP_WITHOUT_REALDATA();
    const std::string elite = testpaths::RealData() + "/DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp";
    testpaths::ScratchFolder folder;
    const std::vector<unsigned char> bytes = testpaths::ReadBytes(elite);
    ASSERT_GT(bytes.size(), 20000u);
    testpaths::WriteBytes(folder / "cut/li_elite.cmp", {bytes.begin(), bytes.begin() + 20000});
    struct Case {
        std::string arguments;
        int status;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {folder / "cut/li_elite.cmp", 1, {"li_elite.cmp: is damaged, nothing could be read"}, {"parts:"}},
        {(folder / "cut") + " -o " + (folder / "out"), 1, {"FAILED  ", "is damaged", "failed:     1"}, {"skipped"}},
        {elite + " -o " + (folder / "obj/li_elite.obj"), 0,
         {"2 animations left out: OBJ holds no animations"}, {"animations: "}},
        {elite + " -o " + (folder / "glb/li_elite.glb"), 0, {"animations: 2"}, {"left out"}},
    };
    for (const Case& c : cases) {
        ProgramRun r = Execute(kFlimport + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out.substr(0, 3000);
        for (const std::string& text : c.present)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.arguments << ": " << text << "\n" << r.out.substr(0, 3000);
        for (const std::string& text : c.absent)
            EXPECT_EQ(r.out.find(text), std::string::npos) << c.arguments << ": " << text << "\n" << r.out.substr(0, 3000);
    }
}

// --help leads with conversion and examples, and tells when texture files are written.
TEST(Flimport, HelpLeadsWithConversion) {
    ProgramRun help = Execute(kFlimport + " --help");
    ASSERT_EQ(help.status, 0) << help.out;
    EXPECT_EQ(help.out.rfind("Convert Freelancer models", 0), 0u) << help.out;
    EXPECT_LT(help.out.find("Examples:"), help.out.find("Usage:")) << help.out;
    EXPECT_NE(help.out.find("without it, an import writes none"), std::string::npos) << help.out;
}

// flimport's own options table: each value form reaches the conversion, and each option's check and
// relation is the one the table gives it.
TEST(Flimport, OptionsTableOfTheProgram) {
    testpaths::ScratchFolder folder;
    const std::string model = WriteSample(folder.path());
    ASSERT_FALSE(model.empty());
    struct Case {
        std::string arguments;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {model + " -o " + (folder / "a.glb") + " -j2", 0, folder / "a.glb"},
        {model + " --output=" + (folder / "b.gltf") + " --jobs=1 --level=1", 0, folder / "b.gltf"},
        {"-qo" + (folder / "c.glb") + " " + model, 0, folder / "c.glb"},
        {model + " --dump-json - --mode=hardpoints --no-textures", 0, "{\"materials\":[]"},
        {model + " -o x.glb -j 0", 2, "flimport: --jobs: Value 0 not in range 1 to 1024\nRun with --help"},
        {model + " -o x.glb -j1025", 2, "--jobs: Value 1025 not in range 1 to 1024"},
        {model + " -o x --format zzz", 2, "flimport: --format: zzz not in {glb,gltf,"},
        {model + " --format glb", 2, "flimport: --format requires --output"},
        {model + " --report r.json", 2, "flimport: --report requires --output"},
        {model + " -o x -q -v", 2, "flimport: --quiet excludes --verbose"},
        {model + " --library-index i --no-library-index", 2, "flimport: --library-index excludes --no-library-index"},
        {model + " --level 1 --level 1", 2, "flimport: --level: given 2 times"},
        {model + " --textures", 2, "flimport: --textures: no value given"},
        {model + " " + model, 2, "flimport: The following argument was not expected: " + model},
        {"--mode bogus --help", 0, "Usage: flimport [OPTIONS] model"},
        {"--bogus --version", 0, "flimport "},
    };
    for (const Case& c : cases) {
        ProgramRun r = Execute("cd '" + folder.path() + "' && " + kFlimport + " " + c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << c.arguments << "\n" << r.out;
    }
    EXPECT_FALSE(fw::FileExists(folder / "x.glb"));
}

// The progress bar of a folder run on a terminal: each redraw narrower than the terminal, whose width
// comes from the terminal's size, else COLUMNS, else 80.
TEST(Flimport, TheProgressBarFitsTheTerminal) {
    if (Execute("command -v script stty").status != 0) GTEST_SKIP() << "script(1) or stty(1) not installed";
    testpaths::ScratchFolder folder;
    ASSERT_FALSE(WriteSample(folder.path()).empty());
    // A long file name: the line that tells it has to be cut to fit.
    const std::vector<unsigned char> sample = testpaths::ReadBytes(folder / "sample_ship.cmp");
    const std::string deep = "a_folder_name_long_enough_to_pass_any_terminal_width_of_the_cases/"
                             "and_a_model_name_of_the_same_kind_that_is_long_too";
    for (int i = 0; i < 4; ++i)
        testpaths::WriteBytes(folder / ("in/" + deep + std::to_string(i) + ".cmp"), sample);
    struct Case {
        std::string setup;
        size_t columns;
        bool cut; // the name cut to fill the line, else shown whole
    };
    const Case cases[] = {
        {"stty cols 50; COLUMNS=120", 50, true},
        {"stty cols 0; COLUMNS=64", 64, true},
        {"stty cols 0; unset COLUMNS;", 80, true},
        {"stty cols 200;", 200, false},
    };
    for (const Case& c : cases) {
        const std::string out = folder / ("out" + std::to_string(c.columns));
        const std::string command = c.setup + " " + kFlimport + " " + (folder / "in") + " -o " + out + " -j 1";
        ProgramRun r = Execute("script -qec \"" + command + "\" /dev/null");
        ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
        size_t redraws = 0, widest = 0;
        // Each redraw clears the line and draws "[#...] done/total ..." up to the next one.
        for (size_t at = r.out.find("\r\033[K["); at != std::string::npos; at = r.out.find("\r\033[K[", at + 1)) {
            const size_t start = at + 4, end = r.out.find_first_of("\r\n", start);
            if (r.out[start + 1] != '#' && r.out[start + 1] != '.') continue; // a file's line, not the bar
            widest = std::max(widest, (end == std::string::npos ? r.out.size() : end) - start);
            ++redraws;
        }
        EXPECT_GE(redraws, 4u) << command << "\n" << r.out;
        if (c.cut) {
            EXPECT_EQ(widest, c.columns - 1) << command << "\n" << r.out;
        } else {
            EXPECT_LT(widest, c.columns - 1) << command << "\n" << r.out;
            EXPECT_NE(r.out.find("  " + deep + "0.cmp\r"), std::string::npos) << r.out;
        }
    }
}

// Imports of one model started at once, each in its own process, all read it and give the same model.
TEST(Flimport, ImportsStartedAtOnceGiveIdenticalResults) {
    testpaths::ScratchFolder folder;
    const std::string model = WriteSample(folder.path());
    ASSERT_FALSE(model.empty());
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
    const std::string model = WriteSample(folder.path());
    ASSERT_FALSE(model.empty());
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
    ASSERT_FALSE(WriteSample(folder.path()).empty());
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
