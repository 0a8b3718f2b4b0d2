/*
 * Locates the real game files for tests, lists them by kind, and supplies scratch folders and
 * plain byte reads and writes. RealData resolves the folder afresh on every call and the other
 * lookups build on it, so absent data reaches a test as an empty string or list, not as an error.
 * The lists by kind filter one sorted walk and keep its order. A ScratchFolder owns its folder
 * from constructor to destructor, so files written there must be done with before it goes out of
 * scope.
 */
#include "tests/support/test_paths.h"

#include "fw/file_system.h"
#include "fw/file_write.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testpaths {

std::string RealData() {
    const char* env = std::getenv("FL_REALDATA_DIR");
    // A variable that is set but empty counts as unset, and the compiled-in folder is used.
    std::string dir = env && *env ? env : FL_REALDATA_DIR;
#ifdef _WIN32
    // Under Wine the Unix path is reached through drive Z:.
    if (!dir.empty() && dir[0] == '/') {
        // The drive goes in front before the slashes are turned: "/data/x" becomes "Z:/data/x",
        // then "Z:\data\x".
        dir = "Z:" + dir;
        std::replace(dir.begin(), dir.end(), '/', '\\');
    }
#endif
    return fw::FolderExists(dir) ? dir : std::string();
}

std::string RealFile(const std::string& relative) {
    std::string root = RealData();
    if (root.empty()) return std::string();
    std::string rel = relative;
#ifdef _WIN32
    std::replace(rel.begin(), rel.end(), '/', '\\');
#endif
    // Only the root was checked, so the path may name a file that does not exist.
    return fw::JoinPath(root, rel);
}

// Appends files in the order ListFolder gives them, which is why AllRealFiles sorts afterwards.
// README.md is skipped at every depth.
static void Collect(const std::string& folder, std::vector<std::string>& out) {
    for (const fw::FolderEntry& e : fw::ListFolder(folder)) {
        std::string path = fw::JoinPath(folder, e.name);
        if (e.isFolder)
            Collect(path, out);
        else if (e.name != "README.md")
            out.push_back(path);
    }
}

std::vector<std::string> AllRealFiles() {
    std::vector<std::string> files;
    std::string root = RealData();
    if (!root.empty()) Collect(root, files);
    std::sort(files.begin(), files.end());
    return files;
}

RealFileKind KindOfRealFile(const std::string& path) {
    // Searches the whole path, so a name without a dot below a folder "x.d" yields ".d/name",
    // which matches no kind and ends as Other.
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : fw::LowerAscii(path.substr(dot));
    if (ext == ".cmp" || ext == ".3db") return RealFileKind::Model;
    if (ext == ".mat" || ext == ".txm") return RealFileKind::Library;
    if (ext == ".sur") return RealFileKind::Surface;
    return RealFileKind::Other;
}

std::vector<std::string> AllRealFiles(RealFileKind kind) {
    std::vector<std::string> files;
    for (const std::string& f : AllRealFiles())
        if (KindOfRealFile(f) == kind) files.push_back(f);
    return files;
}

std::vector<std::string> AllRealContainers() {
    std::vector<std::string> files;
    for (const std::string& f : AllRealFiles()) {
        const RealFileKind kind = KindOfRealFile(f);
        if (kind == RealFileKind::Model || kind == RealFileKind::Library) files.push_back(f);
    }
    return files;
}

ScratchFolder::ScratchFolder() {
    // Shared by all scratch folders of the process, so two alive at once differ in name even if
    // their random tags agree.
    static std::atomic<int> counter{0};
#ifdef _WIN32
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string base = temp;
    unsigned pid = unsigned(GetCurrentProcessId());
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    unsigned pid = unsigned(getpid());
#endif
    // Processes under Wine share process numbers across prefixes and runs, so the name takes a random part
    // too, and a folder that exists already (another test's) is never taken or removed.
    static std::mt19937_64 random(std::random_device{}() ^
                                  uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Creating the folder is also the test for its existence: both system calls fail if the name
    // is taken, and the next attempt draws a new tag and number.
    for (int attempt = 0;; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "%08x", unsigned(random()));
        m_path = fw::JoinPath(base, "flcmp-test-" + std::to_string(pid) + "-" + std::to_string(counter++) +
                                        "-" + tag);
#ifdef _WIN32
        if (CreateDirectoryA(m_path.c_str(), nullptr)) return;
#else
        if (mkdir(m_path.c_str(), 0777) == 0) return;
#endif
        // Reached when attempts 0 to 101 have failed, for instance because the base folder is
        // missing: the calls above create one level only.
        if (attempt > 100) {
            fw::CreateFolderTree(m_path);
            return;
        }
    }
}

ScratchFolder::~ScratchFolder() {
    fw::RemoveTree(m_path);
}

std::string ScratchFolder::operator/(const std::string& name) const {
    return fw::JoinPath(m_path, name);
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::string folder = fw::ParentFolder(path);
    // An output stream does not create folders, so the parent has to exist before the open.
    if (!folder.empty()) fw::CreateFolderTree(folder);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeOld(const std::string& path) {
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    // The error_code overload reports a failure instead of throwing; the file then keeps its old
    // stamp.
    std::filesystem::last_write_time(std::filesystem::u8path(path), now - std::chrono::hours(24), error);
}

} // namespace testpaths
