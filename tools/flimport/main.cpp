// flimport: imports a Freelancer model as the plug-in's dialog would and shows or writes what the host
// model receives; in the native build it also converts models, one or a whole folder, to standard formats.
#include "fw/console.h"
#include "fw/file_write.h"
#include "fw/heap_tuning.h"
#include "fw/wide_text.h"
#include "host/model_store.h"
#include "materials/library_index.h"
#include "tools/flimport/import_run.h"
#ifdef FL_WITH_CONVERTER
#include "tools/flimport/convert_command.h"
#endif

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#ifndef FL_VERSION
#define FL_VERSION "0.0.0"
#endif

namespace {

#ifdef FL_WITH_CONVERTER
const char kDescription[] =
#ifdef FL_WITH_ASSIMP
    "Convert Freelancer models (.cmp, .3db) to glTF (.glb, .gltf), OBJ, FBX or Collada (.dae), one model or "
#else
    "Convert Freelancer models (.cmp, .3db) to glTF (.glb, .gltf), one model or "
#endif
    "every model below a folder; without -o, import one as the MilkShape 3D plug-in would and show what it "
    "holds.\n\n"
    "Examples:\n"
    "  flimport li_elite.cmp -o li_elite.glb        one model, its textures inside the .glb\n"
    "  flimport li_elite.cmp -o models/             into the folder, as models/li_elite.glb\n"
    "  flimport li_elite.glb -o li_elite.cmp        back to the game: li_elite.cmp, .mat and .sur\n"
    "  flimport DATA/SHIPS -o ships --format gltf   every model below DATA/SHIPS, into ships/\n"
    "  flimport mod/ship.cmp -o ship.glb --data GAME/DATA\n"
    "                                               a mod's model, its materials from the game\n"
    "  flimport li_elite.cmp                        what the model holds; nothing is written\n";
#else
const char kDescription[] = "Import a Freelancer model (.cmp, .3db) as the MilkShape 3D plug-in would.";
#endif

// The edit distance of two option names, a swap of neighbours counting as one edit.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// For an argument that looks like an option and is none: the message, with the nearest option when one is
// close (a third of its letters or fewer changed). Empty for other arguments not expected.
std::string UnknownOptionMessage(const CLI::App& cli, const std::vector<std::string>& extras) {
    for (const std::string& extra : extras) {
        if (extra.size() < 2 || extra[0] != '-' || (extra[1] >= '0' && extra[1] <= '9')) continue;
        const std::string name = extra.substr(0, extra.find('='));
        std::string best;
        size_t bestDistance = SIZE_MAX;
        for (const CLI::Option* option : cli.get_options()) {
            std::vector<std::string> names;
            for (const std::string& l : option->get_lnames())
                names.push_back("--" + l);
            for (const std::string& s : option->get_snames())
                names.push_back("-" + s);
            for (const std::string& candidate : names) {
                const size_t distance = EditDistance(name, candidate);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = candidate;
                }
            }
        }
        std::string text = "unknown option " + name;
        if (!best.empty() && bestDistance > 0 && bestDistance * 3 <= best.size())
            text += " (did you mean " + best + "?)";
        return text;
    }
    return std::string();
}

bool EndsWithAnyCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && fw::EqualsAnyCase(text.substr(text.size() - n), suffix);
}

// Whether any load warning tells of data past the end of the file.
bool CutShort(const std::vector<LoadWarning>& warnings, std::string& detail) {
    for (const LoadWarning& w : warnings)
        if (w.kind == WarningKind::DataCutShort) {
            detail = w.detail;
            return true;
        }
    return false;
}

int Run(int argc, char** argv);

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        fw::Print(stderr, "flimport: out of memory\n");
        return 1;
    }
}

namespace {

int Run(int argc, char** argv) {
    fw::KeepFreedMemoryForReuse(); // a folder run loads model after model
    CLI::App cli{kDescription};
    cli.set_version_flag("--version", std::string("flimport ") + FL_VERSION);
    std::string model, mode = "both", dumpJson;
    LoadOptions options = DefaultToolOptions();
    options.texturesFolder = "./textures";
    bool noTextures = false, noSearch = false, noUnpack = false, hpLast = false, noHpLast = false;
    cli.add_option("model", model, "model file to import (.cmp, .3db); with -o, also a folder of them")
        ->required();
    cli.add_option("--level", options.level, "level of detail to load (default 0)")
        ->check(CLI::Validator(
            [](std::string& text) {
                auto digits = [](const std::string& t) {
                    return !t.empty() && t.size() <= 6 && t.find_first_not_of("0123456789") == std::string::npos;
                };
                if (digits(text)) return std::string();
                if (text.size() > 1 && text[0] == '-' && digits(text.substr(1)))
                    return text + ": the level must be 0 or more";
                return text + " is not a number";
            },
            "N"));
    cli.add_option("--mode", mode, "what to import: model, both or hardpoints (default both)")
        ->check(CLI::IsMember({"model", "both", "hardpoints"}));
    cli.add_flag("--no-textures", noTextures, "decode no materials and write no texture files");
    cli.add_flag("--no-search", noSearch,
                 "read no material library beside the model or in the folders above");
    cli.add_flag("--no-unpack", noUnpack, "leave each part's vertices where the file puts them");
    auto* last =
        cli.add_flag("--hp-last", hpLast, "make all hardpoint markers after the last part (default)");
    cli.add_flag("--no-hp-last", noHpLast, "make each part's markers right after its meshes")->excludes(last);
    cli.add_option("--textures", options.texturesFolder,
                   "write the texture images as the model stores them (DDS, TGA) into this folder; without "
                   "it, an import writes none (it names them) and a conversion writes only its output "
                   "(the images inside a .glb, as PNG files beside the others)");
    cli.add_option("--data", options.libraryFolders,
                   "a further folder to search for material libraries after the model's own (a mod's "
                   "models finding the game's DATA); may be given more than once")
        ->allow_extra_args(false);
    std::string indexFile = DefaultLibraryIndexFile();
    bool noIndex = false;
    auto* indexOption = cli.add_option("--library-index", indexFile,
                                       "file that remembers which materials each library file holds, so "
                                       "that the search reads only the files that can help (default " +
                                           (indexFile.empty() ? std::string("none") : indexFile) + ")");
    cli.add_flag("--no-library-index", noIndex,
                 "search without the library index, reading every file it reaches")
        ->excludes(indexOption);
    auto* texturesOption = cli.get_option("--textures");
    auto* dump = cli.add_option("--dump-json", dumpJson,
                                "write the host model as JSON to FILE ('-' for standard output)");
#ifdef FL_WITH_CONVERTER
    ConvertArguments conversion;
    AddConvertOptions(cli, conversion);
    dump->excludes("--output");
#else
    (void)dump;
#endif
    // CLI11's messages carry the program's name like every other message of it.
    cli.failure_message([](const CLI::App* app, const CLI::Error& e) {
        return "flimport: " + CLI::FailureMessage::simple(app, e);
    });
    // Options start with "-" only: "/models/x.cmp" (a Unix path given to the program under Wine) is a file.
    cli.allow_windows_style_options(false);
#ifdef _WIN32
    // The arguments as typed, in UTF-8: argv holds them in the code page, which spells few names.
    std::vector<std::string> arguments = fw::CommandLineArguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    if (!pointers.empty()) {
        argc = int(pointers.size());
        argv = pointers.data();
    }
#endif
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        const std::string unknown = UnknownOptionMessage(cli, cli.remaining());
        if (unknown.empty()) return cli.exit(e) == 0 ? 0 : 2;
        fw::Print(stderr, "flimport: %s\nRun with --help for more information.\n", unknown.c_str());
        return 2;
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : 2;
    }
    for (const std::string& folder : options.libraryFolders) {
        if (fw::FolderExists(folder)) continue;
        fw::Print(stderr, "flimport: --data %s: %s\nRun with --help for more information.\n", folder.c_str(),
                     fw::FileExists(folder) ? "is a file, not a folder of material libraries" : "no such folder");
        return 2;
    }
    if (EndsWithAnyCase(model, ".sur") && fw::FileExists(model) && !fw::FolderExists(model)) {
        fw::Print(stderr,
                     "flimport: %s: is a collision surface file (.sur), not a model: give the .cmp or .3db "
                     "beside it (with -o, --hulls adds its hulls)\n",
                     model.c_str());
        return 1;
    }
    // Inspecting a model writes no texture file: without --textures they are named, not written.
    options.writeTextures = texturesOption->count() > 0;
    options.importMode = mode == "model"        ? kImportModel
                         : mode == "hardpoints" ? kImportHardpoints
                                                : kImportModelAndHardpoints;
    options.extractTextures = !noTextures;
    options.search = !noSearch;
    options.unpack = !noUnpack;
    options.importHPLast = !noHpLast;
    if (options.search && !noIndex && !indexFile.empty())
        options.libraryIndex = std::make_shared<LibraryIndex>(indexFile);
    // The index is a cache: a failure to keep it is told, and changes nothing else.
    auto saveIndex = [&] {
        if (options.libraryIndex && !options.libraryIndex->SaveIfChanged())
            fw::Print(stderr, "flimport: warning: cannot write the library index %s\n", indexFile.c_str());
    };
#ifdef FL_WITH_CONVERTER
    if (WantsConversion(model, conversion)) {
        const int status = RunConvertCommand(model, options, conversion);
        saveIndex();
        return status;
    }
#endif

    CMPDocument document;
    ModelStore store;
    ImportResult result = RunImport(model, options, document, store);
    saveIndex();
    const std::string warnings = WarningLines(model, result.warnings);
    fw::WriteText(stderr, warnings.c_str());
    // Nothing read where the data lies past the end of the file: a damaged model.
    std::string cut;
    const bool nothingRead = result.ok() ? document.parts.GetSize() == 0 && store.meshes.empty()
                                         : result.load.kind == LoadKind::LevelMissing && result.load.levels.empty();
    if (nothingRead && CutShort(result.warnings, cut)) {
        fw::Print(stderr, "flimport: %s: is damaged, nothing could be read: %s\n", model.c_str(), cut.c_str());
        return 1;
    }
    if (!result.ok()) {
        fw::Print(stderr, "flimport: %s\n", DescribeImportFailure(model, result).c_str());
        return 1;
    }
    if (dumpJson.empty()) {
        fw::WriteText(stdout, ImportSummary(model, options.texturesFolder, document, store, result));
        if (options.extractTextures && options.search && options.libraryFolders.empty() &&
            document.materialsFound < document.materialsWanted)
            fw::WriteText(stdout, "  hint: --data GAME/DATA (the game's DATA folder) may find the missing materials\n");
        return 0;
    }
    std::string json;
    try {
        json = ModelStoreToJson(store) + "\n";
    } catch (const std::bad_alloc&) {
        fw::Print(stderr, "flimport: %s: out of memory making the JSON of the model\n", model.c_str());
        return 1;
    }
    if (dumpJson == "-") {
        if (!fw::WriteText(stdout, json) || std::fflush(stdout) != 0) {
            fw::Print(stderr, "flimport: cannot write the standard output: %s\n", std::strerror(errno));
            return 1;
        }
    } else {
        // Whole or not at all: a full disk never destroys an earlier good file. A device or pipe
        // (/dev/stdout) is written to as a stream; a link, through to its file.
        const fw::ByteRange whole{json.data(), json.size()};
        std::string reason;
        if (!fw::TryWriteFileOrStream(dumpJson, &whole, 1, reason)) {
            fw::Print(stderr, "flimport: cannot write %s: %s\n", dumpJson.c_str(), reason.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace
