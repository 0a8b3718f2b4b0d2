// flimport: imports a Freelancer model as the plug-in's dialog would and shows or writes what the host
// model receives; in the native build it also converts models, one or a whole folder, to standard formats.
#include "fw/file_write.h"
#include "fw/heap_tuning.h"
#include "host/model_store.h"
#include "materials/library_index.h"
#include "tools/flimport/import_run.h"
#ifdef FL_WITH_CONVERTER
#include "tools/flimport/convert_command.h"
#endif

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#ifndef FL_VERSION
#define FL_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    fw::KeepFreedMemoryForReuse(); // a folder run loads model after model
    CLI::App cli{"Import a Freelancer model (.cmp, .3db) as the MilkShape 3D plug-in would."};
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
                const bool digits = !text.empty() && text.size() <= 6 &&
                                    text.find_first_not_of("0123456789") == std::string::npos;
                return digits ? std::string() : text + " is not a number";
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
                   "folder for extracted texture files (default ./textures)");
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
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : 2;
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
            std::fprintf(stderr, "flimport: warning: cannot write the library index %s\n", indexFile.c_str());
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
    std::fputs(warnings.c_str(), stderr);
    if (!result.ok()) {
        std::fprintf(stderr, "flimport: %s\n", DescribeImportFailure(model, result).c_str());
        return 1;
    }
    if (dumpJson.empty()) {
        std::fputs(ImportSummary(model, document, store, result).c_str(), stdout);
        return 0;
    }
    const std::string json = ModelStoreToJson(store) + "\n";
    if (dumpJson == "-") {
        if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "flimport: cannot write the standard output: %s\n", std::strerror(errno));
            return 1;
        }
    } else {
        // Whole or not at all: a full disk never destroys an earlier good file. A device or pipe
        // (/dev/stdout) is written to as a stream; a link, through to its file.
        const fw::ByteRange whole{json.data(), json.size()};
        std::string reason;
        if (!fw::TryWriteFileOrStream(dumpJson, &whole, 1, reason)) {
            std::fprintf(stderr, "flimport: cannot write %s: %s\n", dumpJson.c_str(), reason.c_str());
            return 1;
        }
    }
    return 0;
}
