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

namespace {

// Only the keys of this map are walked, and only keys are recorded as targets, so a new source
// folder needs an entry here before its includes are checked. A folder does not list itself:
// includes within one folder are passed over.
const std::map<std::string, std::set<std::string>> kMayInclude = {
    {"fw", {}},
    {"utf", {"fw"}},
    {"model", {"fw", "utf", "materials"}},
    {"materials", {"fw", "utf", "model"}},
    {"host", {"fw", "utf", "model", "materials"}},
    {"ui", {"fw", "utf", "model", "materials", "host"}},
    {"plugin", {"fw", "utf", "model", "materials", "host", "ui"}},
    {"convert", {"fw", "utf", "model", "materials", "host", "plugin"}},
    {"tools", {"fw", "utf", "model", "materials", "host", "plugin", "ui", "convert", "tests"}},
};

// Folder -> folders its sources include, from the lines `#include "folder/..."`.
std::map<std::string, std::set<std::string>> IncludeGraph(std::map<std::string, std::string>& example) {
    // Holds a folder only once it includes another one, so a folder without such includes has no
    // entry at all.
    std::map<std::string, std::set<std::string>> graph;
    // A std::function because the lambda calls itself for subfolders. `top` stays the layer's name
    // while `folder` descends, so a file deep inside model/ still counts as model.
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& top,
                                                                           const std::string& folder) {
        for (const fw::FolderEntry& e : fw::ListFolder(folder)) {
            const std::string path = fw::JoinPath(folder, e.name);
            if (e.isFolder) {
                walk(top, path);
                continue;
            }
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line)) {
                // The quoted include prefix is 10 characters long. Indented includes and those in
                // angle brackets do not match and are skipped.
                if (line.compare(0, 10, "#include \"") != 0) continue;
                // For `#include "fw/app.h"` the slash is at 12, so the two characters from 10 on
                // give the target "fw". A name without a slash has no folder to judge.
                const size_t slash = line.find('/', 10);
                if (slash == std::string::npos) continue;
                const std::string target = line.substr(10, slash - 10);
                if (target == top || !kMayInclude.count(target)) continue;
                // insert reports true only for a new target, so the example names the first file
                // found with that include.
                if (graph[top].insert(target).second) example[top + ">" + target] = path;
            }
        }
    };
    for (const auto& layer : kMayInclude)
        walk(layer.first, fw::JoinPath(FL_SOURCE_DIR, layer.first));
    return graph;
}

} // namespace

TEST(Layering, FoldersIncludeOnlyTheFoldersBelowThem) {
    std::map<std::string, std::string> example;
    const auto graph = IncludeGraph(example);
    // With a wrong source path the graph would be empty and the loop below would pass without
    // checking anything.
    ASSERT_TRUE(graph.count("plugin")) << "no sources found below " << FL_SOURCE_DIR;
    for (const auto& [folder, targets] : graph)
        for (const std::string& target : targets)
            EXPECT_TRUE(kMayInclude.at(folder).count(target))
                << folder << "/ includes " << target << "/ (" << example[folder + ">" + target] << ")";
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
