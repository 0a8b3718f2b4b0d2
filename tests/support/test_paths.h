// Where the tests find the real game files, and scratch folders for tests that write files.
#pragma once

#include <string>
#include <vector>

namespace testpaths {

// The folder of real game files; empty when it is absent.
std::string RealData();
// Path below the real data folder, or empty when the data is absent.
std::string RealFile(const std::string& relative);
// Every file below the real data folder (sorted), excluding README.md.
std::vector<std::string> AllRealFiles();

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

} // namespace testpaths

#define SKIP_WITHOUT_REALDATA()                                                                              \
    do {                                                                                                     \
        if (testpaths::RealData().empty()) GTEST_SKIP() << "real game files not found (../shared/realdata)"; \
    } while (0)
