// The folders' include graph: each folder includes only the folders below it (model/ and materials/ may use
// each other, they fill one document), so no folder cycle can form. The core never reads the settings or
// the application object.
#include "fw/file_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"fw", {}},
    {"utf", {"fw"}},
    {"model", {"fw", "utf", "materials"}},
    {"materials", {"fw", "utf", "model"}},
    {"host", {"fw", "utf", "model", "materials"}},
    {"ui", {"fw", "utf", "model", "materials", "host"}},
    {"plugin", {"fw", "utf", "model", "materials", "host", "ui"}},
    {"convert", {"fw", "utf", "model", "materials", "host"}},
    {"tools", {"fw", "utf", "model", "materials", "host", "plugin", "ui", "convert"}},
    // The programs that exercise the others: the fuzzers take their seeds from the tests' fixtures.
    {"testhost", {"fw", "utf", "model", "materials", "host", "plugin", "ui"}},
    {"bench", {"fw", "utf", "model", "materials", "host", "plugin", "ui", "convert"}},
    {"fuzz", {"fw", "utf", "model", "materials", "host", "plugin", "ui", "convert", "tests"}},
};
// Folders whose includes are checked, though nothing in them is: the tests may include any folder.
const std::set<std::string> kIncludedOnly = {"tests"};

struct Include {
    std::string source; // below the source folder
    std::string header;
};

// Folder -> folder it includes -> the includes, from the lines `#include "folder/..."`.
std::map<std::string, std::map<std::string, std::vector<Include>>> IncludeGraph() {
    std::map<std::string, std::map<std::string, std::vector<Include>>> graph;
    std::function<void(const std::string&, const std::string&, const std::string&)> walk =
        [&](const std::string& top, const std::string& folder, const std::string& relative) {
            for (const fw::FolderEntry& e : fw::ListFolder(folder)) {
                const std::string path = fw::JoinPath(folder, e.name);
                const std::string source = relative + "/" + e.name;
                if (e.isFolder) {
                    walk(top, path, source);
                    continue;
                }
                std::ifstream in(path);
                std::string line;
                while (std::getline(in, line)) {
                    if (line.compare(0, 10, "#include \"") != 0) continue;
                    const size_t slash = line.find('/', 10);
                    const size_t end = line.find('"', 10);
                    if (slash == std::string::npos || end == std::string::npos) continue;
                    const std::string target = line.substr(10, slash - 10);
                    if (target == top || (!kMayInclude.count(target) && !kIncludedOnly.count(target)))
                        continue;
                    graph[top][target].push_back({source, line.substr(10, end - 10)});
                }
            }
        };
    for (const auto& layer : kMayInclude)
        walk(layer.first, fw::JoinPath(FL_SOURCE_DIR, layer.first), layer.first);
    return graph;
}

} // namespace

TEST(Layering, FoldersIncludeOnlyTheFoldersBelowThem) {
    const auto graph = IncludeGraph();
    for (const char* folder : {"plugin", "fuzz", "bench", "testhost", "tools"})
        ASSERT_TRUE(graph.count(folder)) << "no includes found below " << FL_SOURCE_DIR << "/" << folder;
    for (const auto& [folder, targets] : graph)
        for (const auto& [target, includes] : targets) {
            if (kMayInclude.at(folder).count(target)) continue;
            for (const Include& include : includes)
                ADD_FAILURE() << folder << "/ includes " << target << "/ (" << include.source << ": "
                              << include.header << ")";
        }
}

TEST(Layering, TheCoreReadsNoSettingsAndNoApplicationObject) {
    for (const char* folder : {"utf", "model", "materials", "host"}) {
        std::function<void(const std::string&)> walk = [&](const std::string& at) {
            for (const fw::FolderEntry& e : fw::ListFolder(at)) {
                const std::string path = fw::JoinPath(at, e.name);
                if (e.isFolder) {
                    walk(path);
                    continue;
                }
                // The whole file is searched as plain text, so a banned word in a comment or a
                // string fails the test too.
                std::ifstream in(path);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                for (const char* banned : {"AfxGetApp", "fw/app.h", "GetProfileInt", "GetProfileString"})
                    EXPECT_EQ(text.find(banned), std::string::npos) << path << " uses " << banned;
            }
        };
        walk(fw::JoinPath(FL_SOURCE_DIR, folder));
    }
}
