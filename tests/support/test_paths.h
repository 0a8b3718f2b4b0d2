// Where the tests find the real game files, and scratch folders for tests that write files.
#pragma once

#include <string>
#include <vector>

namespace testpaths {

// The folder of real game files; empty when it is absent.
std::string RealData();
// Path below the real data folder, or empty when the data is absent.
std::string RealFile(const std::string& relative);
// What a real file is, by its name: the tests' expectations differ by kind.
enum class RealFileKind {
    Model,   // .cmp, .3db: UTF containers that hold a model (or only hardpoints)
    Library, // .mat, .txm: UTF containers of materials or textures
    Surface, // .sur: collision hulls, not a UTF container
    Other,
};
RealFileKind KindOfRealFile(const std::string& path);
// Every file below the real data folder (sorted), excluding README.md.
std::vector<std::string> AllRealFiles();
// The real files of the UTF container format (models and libraries).
std::vector<std::string> AllRealContainers();
std::vector<std::string> AllRealFiles(RealFileKind kind);

// A new empty folder below the system's temporary folder, removed by the destructor.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const;

  private:
    std::string m_path;
};

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadBytes(const std::string& path);
// Sets the file's modification time a day back, as a library file that has lain unchanged: a file's
// stamp can be ahead of the clock a program reads, so one written just now may not count as settled.
void MakeOld(const std::string& path);

} // namespace testpaths

#define SKIP_WITHOUT_REALDATA()                                                                              \
    do {                                                                                                     \
        if (testpaths::RealData().empty()) GTEST_SKIP() << "real game files not found (../shared/realdata)"; \
    } while (0)
