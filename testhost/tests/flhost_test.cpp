// flhost.exe running the plug-in as the host runs it, on a virtual display: the host's window, the plug-in's
// object and command, and the message box of a failing command.
#include "host/model_store.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// Keeps the trailing separator, so a file name can be appended directly. Without a separator in
// the path, npos + 1 wraps to 0 and the result is empty.
std::string BinFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, n);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char kPlugIn[] = "msFreelancerCmpImport.dll";
const char kHostStubDll[] = "flhoststub.dll";

// The initial exit code stays when the output file or the process cannot be created; it differs
// from the codes 0, 1 and 3 that the tests expect.
struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

// Runs flhost.exe from the test's folder with the arguments, its output going to a file; at most a minute.
Outcome RunHost(const std::string& arguments, const std::string& outputPath) {
    Outcome outcome;
    // The handle must be inheritable, and CreateProcessA must be told to pass handles on, for the
    // host to write into this file.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        outcome.output = "cannot create " + outputPath + ": error " + std::to_string(GetLastError());
        return outcome;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    // Both streams share one file, so the host's error messages also show up in the output that
    // failed checks print.
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    // The program's path is quoted because its folder may contain spaces. CreateProcessA takes a
    // non-const command line, hence the pointer to the string's own buffer.
    std::string command = "\"" + BinFolder() + "flhost.exe\" " + arguments;
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        // Ends a host still running after 60000 ms, so a dialog left open cannot hang the tests.
        // No test expects the code 99.
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
            TerminateProcess(process.hProcess, 99);
        GetExitCodeProcess(process.hProcess, &outcome.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        outcome.output = "cannot start " + command + ": error " + std::to_string(GetLastError()) + "\n";
    }
    CloseHandle(out);
    // Dropping carriage returns lets the tests search for texts such as "Run: 0\n" whichever line
    // ending was written. Appending keeps the start error, if there was one, in front.
    for (char c : ReadText(outputPath))
        if (c != '\r') outcome.output += c;
    return outcome;
}

// Makes a path with spaces one argument. Quotes inside need no care, since Windows file names
// cannot contain them.
std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Gives each test its own file names in the temporary folder. The process id separates test
// programs running at once, and the static counter separates the tests within one.
class FlHost : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        static int run = 0;
        m_prefix = std::string(temp) + "flhost-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(run++) + "-";
    }
    // Not every test creates all three files; deleting one that does not exist just fails, and the
    // result is ignored.
    void TearDown() override {
        for (const char* name : {"out.txt", "model.json", "dialogs.log"})
            DeleteFileA(Path(name).c_str());
    }
    std::string Path(const std::string& name) const { return m_prefix + name; }
    std::string PlugIn() const { return Quoted(BinFolder() + kPlugIn); }

  private:
    std::string m_prefix;
};

TEST_F(FlHost, ReportsTheObjectAndRunsTheCommandOnItsModel) {
    // Any dialog the command opens is cancelled, so the model stays empty and Run gives 0.
    const Outcome outcome = RunHost(PlugIn() + " --json " + Quoted(Path("model.json")) +
                                        " --dismiss-dialogs " + Quoted(Path("dialogs.log")),
                                    Path("out.txt"));
    EXPECT_EQ(outcome.exitCode, 0u) << outcome.output;
    EXPECT_NE(outcome.output.find("QueryType: 1\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("QueryTitle: Freelancer CMP...\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Run: 0\n"), std::string::npos) << outcome.output;
    // The expected text comes from a fresh store through the same serializer, so the test does not
    // depend on the JSON's format.
    EXPECT_EQ(ReadText(Path("model.json")), ModelStoreToJson(ModelStore()));
    // The log may list the command's own dialog, so only the caption of the failure box is ruled
    // out.
    EXPECT_EQ(ReadText(Path("dialogs.log")).find("caption=Freelancer CMP import"), std::string::npos)
        << "no failure message expected";
}

TEST_F(FlHost, NullModelGivesMinusOneAndShowsNothing) {
    const Outcome outcome =
        RunHost(PlugIn() + " --null-model --dismiss-dialogs " + Quoted(Path("dialogs.log")), Path("out.txt"));
    // The host exits with 0 although Run gave -1: its exit code does not carry the command's
    // result.
    EXPECT_EQ(outcome.exitCode, 0u) << outcome.output;
    EXPECT_NE(outcome.output.find("Run: -1\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(ReadText(Path("dialogs.log")), "");
}

TEST_F(FlHost, MissingHostOperationsAreShownOnceInABoxOwnedByTheHostWindow) {
    const Outcome outcome =
        RunHost(PlugIn() + " --no-stub --dismiss-dialogs " + Quoted(Path("dialogs.log")), Path("out.txt"));
    EXPECT_EQ(outcome.exitCode, 0u) << outcome.output;
    EXPECT_NE(outcome.output.find("Run: -1\n"), std::string::npos) << outcome.output;
    std::istringstream log(ReadText(Path("dialogs.log")));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(log, line))
        lines.push_back(line);
    // The log has one line per box, so a single line means a single box. ASSERT stops the test
    // here because the checks below read lines[0].
    ASSERT_EQ(lines.size(), 1u) << ReadText(Path("dialogs.log"));
    // Searching backwards from position 0 can only match at the start, so this tests the beginning
    // of the line.
    EXPECT_EQ(lines[0].rfind("owner=host\tcaption=Freelancer CMP import\ttext=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("Binding the host's model operations failed:"), std::string::npos) << lines[0];
    // Finding names from different groups in the one line shows that the box lists the missing
    // operations together, not just the first.
    EXPECT_NE(lines[0].find("msModel_Destroy"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("msMaterial_SetAlphaTexture"), std::string::npos) << lines[0];
}

TEST_F(FlHost, RefusesADllWithoutPlugInObject) {
    const Outcome outcome = RunHost(Quoted(BinFolder() + kHostStubDll), Path("out.txt"));
    EXPECT_EQ(outcome.exitCode, 3u) << outcome.output;
    EXPECT_EQ(outcome.output.find("Run:"), std::string::npos) << outcome.output;
}

TEST_F(FlHost, RefusesBadArguments) {
    EXPECT_EQ(RunHost("", Path("out.txt")).exitCode, 1u);
    EXPECT_EQ(RunHost(PlugIn() + " --unknown", Path("out.txt")).exitCode, 1u);
}

} // namespace
