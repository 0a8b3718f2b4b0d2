// flimport: imports a Freelancer model as the plug-in's dialog would and shows or writes what the host
// model receives; in the native build it also converts models, one or a whole folder, to standard formats.
#include "fw/console.h"
#include "fw/file_write.h"
#include "fw/heap_tuning.h"
#include "fw/wide_text.h"
#include "host/model_store.h"
#include "materials/library_index.h"
#include "tools/flimport/command_line.h"
#include "tools/flimport/import_run.h"
#ifdef FL_WITH_CONVERTER
#include "tools/flimport/convert_command.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#ifndef FL_VERSION
// Used when the build defines no version of its own; --version prints it.
#define FL_VERSION "0.0.0"
#endif

namespace {

#ifdef FL_WITH_CONVERTER
// Adjacent literals join into one text, so both variants of the first sentence must end in "or "
// for the shared rest to follow on.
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

// --level: a number of up to six digits.
std::string CheckLevel(const std::string& text) {
    // The test for empty text is needed because find_first_not_of also returns npos for it. Six
    // digits keep the value at 999999 or less, well within an int.
    auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 6 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (digits(text)) return std::string();
    // A negative number gets its own message: "-1" is told that the level must be 0 or more, while
    // "abc" is told that it is not a number.
    if (text.size() > 1 && text[0] == '-' && digits(text.substr(1))) return text + ": the level must be 0 or more";
    return text + " is not a number";
}

// Like CheckLevel, returns an empty string to accept the value and otherwise the text of the
// complaint.
std::string CheckMode(const std::string& text) {
    if (text == "model" || text == "both" || text == "hardpoints") return std::string();
    return text + " not in {model,both,hardpoints}";
}

std::string DescribeLibraryIndex() {
    const std::string file = DefaultLibraryIndexFile();
    return "file that remembers which materials each library file holds, so that the search reads only the "
           "files that can help (default " +
           (file.empty() ? std::string("none") : file) + ")";
}

bool EndsWithAnyCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    // The size test comes first, since a text shorter than the suffix would make the subtraction
    // wrap around. For "a.SUR" and ".sur" the last four characters are compared.
    return text.size() >= n && fw::EqualsAnyCase(text.substr(text.size() - n), suffix);
}

// Whether any load warning tells of data past the end of the file.
bool CutShort(const std::vector<LoadWarning>& warnings, std::string& detail) {
    for (const LoadWarning& w : warnings)
        if (w.kind == WarningKind::DataCutShort) {
            // The first such warning supplies the detail; with none, the caller's string stays as
            // it was.
            detail = w.detail;
            return true;
        }
    return false;
}

// Declared ahead so that main can wrap the whole run in its handler for exhausted memory.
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
    cli::CommandLine cli;
    std::string model, mode = "both", dumpJson;
    // The option variables below double as the defaults: the parser gets them by reference, and
    // what the command line leaves out keeps the value set here.
    LoadOptions options = DefaultToolOptions();
    options.texturesFolder = "./textures";
    bool noTextures = false, noSearch = false, noUnpack = false, hpLast = false, noHpLast = false;
    cli.Positional("model", model, "model file to import (.cmp, .3db); with -o, also a folder of them");
    cli.Int("--level", options.level, "level of detail to load (default 0)").Checked(CheckLevel).Value("N");
    cli.Text("--mode", mode, "what to import: model, both or hardpoints (default both)")
        .Checked(CheckMode)
        .Value("MODE");
    cli.Flag("--no-textures", noTextures, "decode no materials and write no texture files");
    cli.Flag("--no-search", noSearch, "read no material library beside the model or in the folders above");
    cli.Flag("--no-unpack", noUnpack, "leave each part's vertices where the file puts them");
    cli.Flag("--hp-last", hpLast, "make all hardpoint markers after the last part (default)");
    cli.Flag("--no-hp-last", noHpLast, "make each part's markers right after its meshes").Excludes("--hp-last");
    cli.Text("--textures", options.texturesFolder,
             "write the texture images as the model stores them (DDS, TGA) into this folder; without it, an "
             "import writes none (it names them) and a conversion writes only its output (the images inside "
             "a .glb, as PNG files beside the others)")
        .Value("DIR");
    cli.TextList("--data", options.libraryFolders,
                 "a further folder to search for material libraries after the model's own (a mod's models "
                 "finding the game's DATA); may be given more than once")
        .Value("DIR");
    // The default index file is found only for a run (--version and --help need no home folder).
    std::string indexFile;
    bool noIndex = false;
    cli.Text("--library-index", indexFile, "").Described(DescribeLibraryIndex).Value("FILE");
    cli.Flag("--no-library-index", noIndex, "search without the library index, reading every file it reaches")
        .Excludes("--library-index");
    cli::Option& dump =
        cli.Text("--dump-json", dumpJson, "write the host model as JSON to FILE ('-' for standard output)")
            .Value("FILE");
#ifdef FL_WITH_CONVERTER
    // One run cannot serve both: a conversion returns before the code that writes the JSON is
    // reached.
    dump.Excludes("--output");
    ConvertArguments conversion;
    AddConvertOptions(cli, conversion);
#else
    (void)dump;
#endif
#ifdef _WIN32
    // The arguments as typed, in UTF-8: argv holds them in the code page, which spells few names.
    std::vector<std::string> arguments = fw::CommandLineArguments();
    // These pointers refer to the strings in arguments, which must therefore outlive the parse and
    // not change after this loop.
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    const char* const* args = argv;
    // With no arguments from the system call, argc and argv stay in force together; otherwise both
    // are replaced, so that the count always matches the array.
    if (!pointers.empty()) {
        argc = int(pointers.size());
        args = pointers.data();
    }
#else
    const char* const* args = argv;
#endif
    // Options start with "-" only: "/models/x.cmp" (a Unix path given to the program under Wine) is a file.
    const cli::ParseResult parsed = cli.Parse(argc, args);
    // Exit status 2 stands for a command line that cannot be used, 1 for a run that failed and 0
    // for success, which includes --version and --help.
    switch (parsed.action) {
    case cli::ParseResult::Action::Version:
        fw::Print(stdout, "flimport %s\n", FL_VERSION);
        return 0;
    case cli::ParseResult::Action::Help:
        fw::WriteText(stdout, cli.Help(kDescription, "flimport"));
        return 0;
    case cli::ParseResult::Action::UsageError:
        fw::Print(stderr, "flimport: %s\nRun with --help for more information.\n", parsed.error.c_str());
        return 2;
    case cli::ParseResult::Action::Run:
        break;
    }
    fw::KeepFreedMemoryForReuse(); // a folder run loads model after model
    // Asks whether the option was given rather than whether the name is empty, so the default
    // replaces only a missing option.
    if (cli.Count("--library-index") == 0) indexFile = DefaultLibraryIndexFile();
    // Checked before any model is loaded, so a mistyped folder stops the run at once instead of
    // showing up later as missing materials.
    for (const std::string& folder : options.libraryFolders) {
        if (fw::FolderExists(folder)) continue;
        fw::Print(stderr, "flimport: --data %s: %s\nRun with --help for more information.\n", folder.c_str(),
                     fw::FileExists(folder) ? "is a file, not a folder of material libraries" : "no such folder");
        return 2;
    }
    // The folder test lets a folder whose name happens to end in ".sur" go on as a folder of
    // models.
    if (EndsWithAnyCase(model, ".sur") && fw::FileExists(model) && !fw::FolderExists(model)) {
        fw::Print(stderr,
                     "flimport: %s: is a collision surface file (.sur), not a model: give the .cmp or .3db "
                     "beside it (with -o, --hulls adds its hulls)\n",
                     model.c_str());
        return 1;
    }
    // Inspecting a model writes no texture file: without --textures they are named, not written.
    options.writeTextures = cli.Count("--textures") > 0;
    // CheckMode accepts just three words, so the last branch stands for "both".
    options.importMode = mode == "model"        ? kImportModel
                         : mode == "hardpoints" ? kImportHardpoints
                                                : kImportModelAndHardpoints;
    options.extractTextures = !noTextures;
    options.search = !noSearch;
    options.unpack = !noUnpack;
    // Only the negative flag is read: --hp-last names the default, and the two exclude each other.
    options.importHPLast = !noHpLast;
    // The index serves the library search alone, so it is left out when the search is off, when
    // the user declined it or when there is no file name to keep it in.
    if (options.search && !noIndex && !indexFile.empty())
        options.libraryIndex = std::make_shared<LibraryIndex>(indexFile);
    // The index is a cache: a failure to keep it is told, and changes nothing else.
    auto saveIndex = [&] {
        // Called once the conversion or import has finished, whatever its outcome, so that what
        // the search learned is kept even when the model failed. The exit status does not depend
        // on it.
        if (options.libraryIndex && !options.libraryIndex->SaveIfChanged())
            fw::Print(stderr, "flimport: warning: cannot write the library index %s\n", indexFile.c_str());
    };
#ifdef FL_WITH_CONVERTER
    // A conversion replaces the import below altogether, and its status becomes the exit status.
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
    // Told before the result is judged, so a failed import shows its warnings too. They go to the
    // error stream, which keeps the summary or JSON on standard output unmixed.
    fw::WriteText(stderr, warnings.c_str());
    // Nothing read where the data lies past the end of the file: a damaged model.
    std::string cut;
    // There are two ways to have read nothing: a load that succeeded yet gave neither parts nor
    // meshes, or one that missed the wanted level because the file showed no levels at all.
    const bool nothingRead = result.ok() ? document.parts.GetSize() == 0 && store.meshes.empty()
                                         : result.load.kind == LoadKind::LevelMissing && result.load.levels.empty();
    // Comes before the general failure test because the load may count as successful here; without
    // this, such a file would get an empty summary and exit status 0.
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
        // The hint appears only where --data could help: materials were wanted, the search ran, no
        // further folder was given and some are missing, as with 3 found of 5 wanted.
        if (options.extractTextures && options.search && options.libraryFolders.empty() &&
            document.materialsFound < document.materialsWanted)
            fw::WriteText(stdout, "  hint: --data GAME/DATA (the game's DATA folder) may find the missing materials\n");
        return 0;
    }
    std::string json;
    // Caught here as well as in main so that the message can name the model and the step. The
    // whole text is made before any output is opened.
    try {
        json = ModelStoreToJson(store) + "\n";
    } catch (const std::bad_alloc&) {
        fw::Print(stderr, "flimport: %s: out of memory making the JSON of the model\n", model.c_str());
        return 1;
    }
    if (dumpJson == "-") {
        // Standard output is buffered, so a full disk or closed pipe may show only at the flush;
        // without it the run could report success for lost output.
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
