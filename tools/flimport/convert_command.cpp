/*
 * Converts one model, or all the models found below a folder, and turns the outcome into printed
 * lines, an optional JSON report and an exit status. AddConvertOptions ties the options to a
 * ConvertArguments; once that is parsed, WantsConversion tells whether there is work for
 * RunConvertCommand, which settles the converter's options and takes either the folder path or the
 * single-model path. Both paths share one kept ConversionRun and end in a FolderSummary, so the
 * same WriteReport serves both. Results go to standard output, errors and the progress bar to
 * standard error.
 */
#include "tools/flimport/convert_command.h"

#include "convert/folder_converter.h"
#include "convert/game_check.h"
#include "fw/file_system.h"
#include "fw/console.h"
#include "fw/file_write.h"
#include "fw/utf8_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// Only 1 takes the singular: 0 gives "0 textures", 1 gives "1 texture".
std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The ids of the materials found in no library, as "0x1B4B96E1".
std::vector<std::string> MissingIdList(const conv::ModelResult& r) {
    std::vector<std::string> ids;
    for (uint32_t id : r.missingMaterials) {
        // "0x", eight digits and the closing zero take 11 of the 16 bytes, so no id is cut short.
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", unsigned(id));
        ids.push_back(text);
    }
    return ids;
}

// Joins the list for a printed line, "0x0000000A, 0x1B4B96E1"; the report takes MissingIdList
// itself, to keep the ids as separate strings. Empty when no material is missing.
std::string MissingIds(const conv::ModelResult& r) {
    std::string ids;
    for (const std::string& id : MissingIdList(r))
        ids += (ids.empty() ? "" : ", ") + id;
    return ids;
}

// A warning on one line: the tabs, line ends and other control characters that names in the file may hold,
// as spaces.
std::string OneLine(std::string text) {
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would pass the
    // "< 0x20" test, so accented letters of the game's code page would turn into spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

// Where materials were found in no library and the search had no folder of the game's to look in.
void PrintDataHint(const conv::ConversionRun& run, const char* indent) {
    // With the library search off, or with a folder already given, the hint would tell the user
    // nothing new, so nothing is printed.
    if (run.options.load.search && run.options.load.libraryFolders.empty())
        fw::Print(stdout, "%shint: --data GAME/DATA (the game's DATA folder) may find the missing materials\n", indent);
}

// Shared shortfall line: with 7 materials wanted and 5 found it reads "2 of 7 materials found in
// no library", followed by their ids and, where it applies, the hint.
void PrintWarnings(const conv::ConversionRun& run, const conv::ModelResult& r, const char* indent) {
    for (const std::string& w : r.warnings)
        fw::Print(stdout, "%swarning: %s\n", indent, OneLine(w).c_str());
    if (r.materialsFound < r.materialsWanted) {
        fw::Print(stdout, "%swarning: %d of %d materials found in no library: %s\n", indent,
                    r.materialsWanted - r.materialsFound, r.materialsWanted, MissingIds(r).c_str());
        PrintDataHint(run, indent);
    }
}

// The columns of the terminal on standard error: the system's size, else COLUMNS, else 80.
size_t TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The window's width is measured, not the buffer's, which can be wider than what is seen.
    // Right and Left are both inside the window, hence the + 1: 0 to 119 is 120 columns.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) &&
        info.srWindow.Right > info.srWindow.Left)
        return size_t(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    // strtol gives 0 for text that does not start with a number, so such a value, like a negative
    // or huge one, falls through to 80. Every way out of this function returns at least 1, which
    // Draw relies on when it subtracts 1.
    if (const char* columns = std::getenv("COLUMNS")) {
        const long n = std::strtol(columns, nullptr, 10);
        if (n > 0 && n < 100000) return size_t(n);
    }
    return 80;
}

// --check: the game files just written read back and held to the game's limits; 1 when any is broken.
int CheckWritten(const std::string& output, const conv::ConvertOptions& o) {
    // This is looked at only after the model has been converted, so the output is already written
    // when 2 is returned for a format that is not the game's.
    if (!conv::IsGameFormat(o.format)) {
        fw::Print(stderr, "flimport: --check reads back game files: give -o OUT.cmp or OUT.3db\n");
        return 2;
    }
    // The check gets the same library folders and search setting as the conversion, so that both
    // look for materials in the same places.
    GameCheckOptions options;
    options.libraryFolders = o.load.libraryFolders;
    options.searchLibraries = o.load.search;
    const GameCheckReport report = CheckGameFiles(output, options);
    for (const GameCheckFinding& f : report.errors)
        fw::Print(stderr, "flimport: check: %s\n", OneLine(DescribeFinding(f)).c_str());
    for (const GameCheckFinding& f : report.warnings)
        fw::Print(stdout, "  check: warning: %s\n", OneLine(DescribeFinding(f)).c_str());
    if (report.ok()) fw::Print(stdout, "  check:      the game's limits hold (%zu warnings)\n", report.warnings.size());
    return report.ok() ? 0 : 1;
}

// Fills r on success and on failure alike, since the caller builds the report from it afterwards.
// A file without a model counts as a failure here and gives 1, whereas a folder run merely lists
// it as skipped.
int ConvertOne(const std::string& model, conv::ConversionRun& run, const std::string& output,
               conv::ModelResult& r) {
    r = conv::ConvertModel(model, output, run);
    if (r.status != conv::ModelStatus::Converted) {
        fw::Print(stderr, "flimport: %s\n", r.message.c_str());
        return 1;
    }
    fw::Print(stdout, "%s\n", output.c_str());
    fw::Print(stdout, "  nodes:      %zu (%s)\n", r.nodes,
                Plural(size_t(r.hardpoints), "hardpoint", "hardpoints").c_str());
    fw::Print(stdout, "  meshes:     %zu (%zu triangles, %zu vertices)\n", r.meshes, r.triangles, r.vertices);
    fw::Print(stdout, "  materials:  %zu (%s)\n", r.materials, Plural(r.textures, "texture", "textures").c_str());
    // The counts that many models lack are printed only when there is something to tell; a single
    // level is the plain case and gets no line.
    if (r.levels > 1) fw::Print(stdout, "  levels:     %d\n", r.levels);
    if (r.animations) fw::Print(stdout, "  animations: %d\n", r.animations);
    if (r.hulls) fw::Print(stdout, "  hulls:      %d\n", r.hulls);
    if (r.wires) fw::Print(stdout, "  wires:      %d\n", r.wires);
    fw::Print(stdout, "  files:      %zu\n", r.files.size());
    for (const std::string& f : r.files)
        fw::Print(stdout, "    %s\n", f.c_str());
    fw::Print(stdout, "  time:       %.1f ms\n", r.seconds * 1000.0);
    PrintWarnings(run, r, "  ");
    return 0;
}

// Per-file lines on standard output (every file; with -q the failures only; with -v each file's warnings
// too) and, on a terminal, a progress bar on standard error: done of total, failures, rate, time left.
class Progress {
  public:
    // The clock starts here, before the folder is searched, so the rate and the time left include
    // the search as well as the conversions.
    Progress(const std::string& input, bool terminal, bool quiet, bool verbose)
        : m_input(input), m_terminal(terminal), m_quiet(quiet), m_verbose(verbose),
          m_start(std::chrono::steady_clock::now()) {}

    // Started only changes the name on the bar; any other kind is taken as a finished model, and
    // e.result must then point to its result. m_done and m_current are changed without a lock, so
    // calls must not overlap.
    void Event(const conv::FolderSummary& s, const conv::FolderEvent& e) {
        if (e.kind == conv::FolderEvent::Started) {
            m_current = s.models[e.index];
            if (m_terminal) Draw(s);
            return;
        }
        ++m_done;
        const conv::ModelResult& r = *e.result;
        const std::string name = fw::JoinPath(m_input, s.models[e.index]);
        char count[32];
        std::snprintf(count, sizeof count, "[%zu/%zu]", m_done, s.models.size());
        std::string line;
        // A failure is told even with --quiet, which is why its test comes first and does not look
        // at m_quiet. With --quiet the other outcomes leave the line empty and nothing is printed
        // for them.
        if (r.status == conv::ModelStatus::Failed)
            line = std::string(count) + " FAILED  " + r.message;
        else if (!m_quiet && r.status == conv::ModelStatus::NotModel)
            line = std::string(count) + " skipped " + r.message;
        else if (!m_quiet)
            line = std::string(count) + " ok      " + name + " -> " + s.outputs[e.index];
        // The bar stands on the terminal line where the next text would land, so it is erased
        // first: back to column one, then clear to the end of the line. Without this the per-file
        // line would be written over the remains of the bar.
        if (m_terminal) fw::Print(stderr, "\r\033[K");
        if (!line.empty()) fw::Print(stdout, "%s\n", line.c_str());
        if (m_verbose)
            for (const std::string& w : r.warnings)
                fw::Print(stdout, "        warning: %s\n", OneLine(name + ": " + w).c_str());
        // Standard output may be buffered while the bar goes to standard error; flushing here puts
        // the finished line out before the bar is drawn again below it.
        std::fflush(stdout);
        if (m_terminal) Draw(s);
    }

    // To be called before anything else is printed after the run, or the last bar stays in front
    // of the next message.
    void End() {
        if (m_terminal) fw::Print(stderr, "\r\033[K");
    }

  private:
    // One line narrower than the terminal (a line that fills it wraps on some terminals): the bar shrinks
    // first, then the model's name loses its start.
    void Draw(const conv::FolderSummary& s) {
        // The width is asked for on each draw, so the bar follows a terminal that is resized
        // during the run.
        const size_t total = s.models.size(), columns = TerminalColumns() - 1;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const double rate = seconds > 0 ? double(m_done) / seconds : 0;
        char counts[160];
        // snprintf returns the length it wanted, not the length it wrote. The test below therefore
        // requires n to be positive and less than the buffer before it is used as an offset and
        // taken from the size.
        int n = std::snprintf(counts, sizeof counts, " %zu/%zu  %d failed", m_done, total, s.failed);
        if (m_done > 0 && rate > 0 && n > 0 && size_t(n) < sizeof counts) {
            // Remaining models over the rate, rounded to whole seconds: 30 done in 10 s is 3.0/s,
            // so 60 more give 20 and "0:20 left". Minutes are not split into hours: 3700 s shows
            // as "61:40". No estimate is shown until one model is done, which also keeps the
            // division from a zero rate.
            const int left = int(double(total - m_done) / rate + 0.5);
            std::snprintf(counts + n, sizeof counts - size_t(n), "  %.1f/s, %d:%02d left", rate, left / 60,
                          left % 60);
        }
        std::string line = counts;
        const size_t room = columns > line.size() ? columns - line.size() : 0;
        // The bar: up to 30 columns, never fewer than 10, leaving 20 for the name where there is room.
        size_t width = room > 52 ? 30 : room > 32 ? room - 22 : 10;
        if (room < width + 2) width = 0;
        if (width) {
            // Whole-number division rounds down, so the bar is full only when all models are done:
            // 45 of 90 at width 30 fills 15, 89 of 90 fills 29.
            const size_t filled = total ? m_done * width / total : width;
            std::string bar(filled, '#');
            bar.resize(width, '.');
            line = "[" + bar + "]" + line;
        }
        // Six columns are the least worth using: two spaces, "..." and one character of the name.
        // The test also keeps fits at 4 or more, so that neither fits nor fits - 3 wraps below
        // zero.
        if (line.size() + 6 <= columns) {
            std::string current = m_current;
            const size_t fits = columns - line.size() - 2;
            // The end of the path is kept because it holds the file's name: with 12 columns,
            // "ships/big/fighter.cmp" becomes "...ghter.cmp".
            if (current.size() > fits) current = "..." + current.substr(current.size() - (fits - 3));
            line += "  " + current;
        }
        // On a very narrow terminal the counts alone can be too long; cutting them keeps the bar
        // on one line, since "\r" returns only to the start of the last line of a wrapped text.
        if (line.size() > columns) line.resize(columns);
        fw::Print(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
    }

    std::string m_input;
    bool m_terminal, m_quiet, m_verbose;
    std::chrono::steady_clock::time_point m_start;
    // Finished models of every outcome, skipped and failed ones included, so that it reaches the
    // total.
    size_t m_done = 0;
    // The model started last, relative to the input folder. With several threads it may be
    // finished while earlier ones are still at work.
    std::string m_current;
};

// The words written as "status" in the report. The switch has no default, so that compilers which
// warn about unhandled enumerators point here when one is added; until it gets a case it reads
// "failed".
const char* StatusName(conv::ModelStatus status) {
    switch (status) {
    case conv::ModelStatus::Converted:
        return "converted";
    case conv::ModelStatus::NotModel:
        return "skipped";
    case conv::ModelStatus::Failed:
        break;
    }
    return "failed";
}

// Every text of the report as UTF-8: file names and warnings hold the game's Windows code page, each such
// byte written as the character of the same value (as the glTF names are).
std::vector<std::string> AsUtf8(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string& t : texts)
        out.push_back(fw::AsUtf8(t));
    return out;
}

// Every model of the run: its status, message, warnings and counts; the folders that could not be walked.
// The models' paths are joined to `input` (as given; empty for one model's run).
bool WriteReport(const std::string& path, const std::string& input, const conv::FolderSummary& s,
                 std::string& reason) {
    // Made as an array from the start, so that a run without models writes [] and not null.
    nlohmann::json models = nlohmann::json::array();
    // Bounded by both lists, since a summary may hold models without results, as when the run
    // stopped before converting. The outputs are checked separately below.
    for (size_t i = 0; i < s.models.size() && i < s.results.size(); ++i) {
        const conv::ModelResult& r = s.results[i];
        const std::string model = input.empty() ? s.models[i] : fw::JoinPath(input, s.models[i]);
        // Each text from outside goes through AsUtf8 because dump throws on a string that is not
        // valid UTF-8. The ids and status names are plain ASCII and need no conversion. The JSON
        // object sorts its keys, so their order here does not show in the file.
        models.push_back({{"model", fw::AsUtf8(model)},
                          {"output", fw::AsUtf8(i < s.outputs.size() ? s.outputs[i] : std::string())},
                          {"status", StatusName(r.status)},
                          {"message", fw::AsUtf8(r.message)},
                          {"warnings", AsUtf8(r.warnings)},
                          {"materialsWanted", r.materialsWanted},
                          {"materialsFound", r.materialsFound},
                          {"missingMaterials", MissingIdList(r)},
                          {"nodes", r.nodes},
                          {"meshes", r.meshes},
                          {"triangles", r.triangles},
                          {"vertices", r.vertices},
                          {"materials", r.materials},
                          {"textures", r.textures},
                          {"hardpoints", r.hardpoints},
                          {"animations", r.animations},
                          {"hulls", r.hulls},
                          {"wires", r.wires},
                          {"seconds", r.seconds}});
    }
    nlohmann::json unwalked = nlohmann::json::array();
    // The output folder, when it lies inside the input folder, is listed with the folders that
    // could not be walked, under a fixed reason.
    if (!s.outputLeftOut.empty())
        unwalked.push_back({{"folder", fw::AsUtf8(s.outputLeftOut)}, {"reason", "the output folder"}});
    for (const conv::UnwalkedFolder& f : s.unwalked)
        unwalked.push_back({{"folder", fw::AsUtf8(f.path)}, {"reason", fw::AsUtf8(f.reason)}});
    const nlohmann::json report = {{"converted", s.converted},
                                   {"skipped", s.notModels},
                                   {"failed", s.failed},
                                   {"seconds", s.seconds},
                                   {"notWalked", unwalked},
                                   {"models", models}};
    const std::string text = report.dump(2) + "\n";
    // Only a view of text, which must therefore live until the write returns.
    const fw::ByteRange whole{text.data(), text.size()};
    return fw::TryWriteFileOrStream(path, &whole, 1, reason);
}

// The output folder, made and tried once before any model is converted.
bool OutputFolderWritable(const std::string& folder, std::string& reason) {
    // Tested before creating, to give a plain message in place of the system's error text.
    if (fw::FileExists(folder) && !fw::FolderExists(folder)) {
        reason = "cannot create the folder: a file of that name is there";
        return false;
    }
    if (!fw::CreateFolderTree(folder) || !fw::FolderExists(folder)) {
        reason = "cannot create the folder: " + fw::LastErrorText();
        return false;
    }
    // Creating the folder does not prove that files can be written into it, so an empty file is
    // written and removed again. This finds a read-only folder before any time is spent on models.
    const std::string probe = fw::JoinPath(folder, ".flimport-write-test");
    if (!fw::TryWriteFileReplacing(probe, "", 0)) {
        reason = "cannot write into it: " + fw::LastErrorText();
        return false;
    }
    fw::RemoveTree(probe);
    return true;
}

// Returns 1 when no model was found, the output folder cannot be used, a model failed or the
// report cannot be written, else 0. Skipped files and folders that could not be walked do not
// change the status as long as some model was found.
int ConvertFolder(const std::string& folder, conv::ConversionRun& run, const std::string& output, int jobs,
                  const ConvertArguments& a) {
    std::string reason;
    // Stays true when the callback below finds no models, so that an empty folder reaches its own
    // message further down and not the one about the output folder.
    bool writable = true;
    Progress progress(folder, fw::EnableTerminalControls(stderr), a.quiet, a.verbose);
    // The output folder is made once models are found, and tried before any is converted.
    const conv::FolderSummary s = conv::ConvertFolder(
        folder, output, run, jobs,
        [&](const conv::FolderSummary& summary, const conv::FolderEvent& e) { progress.Event(summary, e); },
        [&](const conv::FolderSummary& summary) {
            // Returning false stops the run before any conversion. With no models it does so
            // before the output folder is made, so a mistyped input leaves no empty folder behind.
            if (summary.models.empty()) return false;
            writable = OutputFolderWritable(output, reason);
            return writable;
        });
    progress.End();
    if (!writable) {
        fw::Print(stderr, "flimport: %s: %s\n", output.c_str(), reason.c_str());
        return 1;
    }
    const size_t total = s.models.size();
    if (total == 0) {
        // Folders that hid every model are named: no run that found nothing because of them passes.
        for (const conv::UnwalkedFolder& f : s.unwalked)
            fw::Print(stderr, "flimport: %s: not walked: %s\n", f.path.c_str(), f.reason.c_str());
        // The kinds of input named are the opposite of the output: game formats are made from .glb
        // and .gltf, the others from .cmp and .3db.
        fw::Print(stderr, "flimport: %s: no model (%s) found%s; nothing written\n", folder.c_str(),
                  conv::IsGameFormat(run.options.format) ? ".glb, .gltf" : ".cmp, .3db",
                     s.unwalked.empty()
                         ? ""
                         : ("; " + Plural(s.unwalked.size(), "folder", "folders") + " could not be walked").c_str());
        // The report is written for an empty run too, as it holds the folders that were not
        // walked.
        std::string why;
        if (!a.report.empty() && !WriteReport(a.report, folder, s, why))
            fw::Print(stderr, "flimport: cannot write the report %s: %s\n", a.report.c_str(), why.c_str());
        return 1;
    }
    fw::Print(stdout, "%s -> %s\n", folder.c_str(), output.c_str());
    fw::Print(stdout, "  converted:  %d of %s", s.converted, Plural(total, "model", "models").c_str());
    if (s.withoutMaterials) fw::Print(stdout, " (%d without all their materials found)", s.withoutMaterials);
    fw::Print(stdout, "\n");
    for (size_t i = 0; i < s.results.size() && i < s.models.size(); ++i) {
        const conv::ModelResult& r = s.results[i];
        if (r.status == conv::ModelStatus::Converted && r.materialsFound < r.materialsWanted)
            fw::Print(stdout, "    %s: %d of %d materials found in no library: %s\n",
                        fw::JoinPath(folder, s.models[i]).c_str(), r.materialsWanted - r.materialsFound,
                        r.materialsWanted, MissingIds(r).c_str());
    }
    // Given once below the list, not after each model, as the same folder would serve them all.
    if (s.withoutMaterials) PrintDataHint(run, "    ");
    if (s.notModels) fw::Print(stdout, "  skipped:    %d (container files without a model)\n", s.notModels);
    if (!s.outputLeftOut.empty())
        fw::Print(stdout, "  left out:   %s (the output folder, inside the input folder)\n", s.outputLeftOut.c_str());
    if (!s.unwalked.empty()) {
        fw::Print(stdout, "  not walked: %zu (folders whose models were not looked for)\n", s.unwalked.size());
        for (const conv::UnwalkedFolder& f : s.unwalked)
            fw::Print(stdout, "    %s: %s\n", f.path.c_str(), f.reason.c_str());
    }
    fw::Print(stdout, "  failed:     %d\n", s.failed);
    // The failures are repeated here because their per-file lines may have scrolled far away in a
    // long run.
    for (size_t i = 0; i < s.results.size(); ++i)
        if (s.results[i].status == conv::ModelStatus::Failed)
            fw::Print(stdout, "    %s\n", s.results[i].message.c_str());
    if (conv::IsGameFormat(run.options.format))
        fw::Print(stdout, "  textures:   written into the .mat files\n");
    else if (run.options.format == conv::Format::Glb)
        fw::Print(stdout, "  textures:   %d decoded, embedded in the .glb files\n", run.textures.imagesDecoded());
    else
        fw::Print(stdout, "  textures:   %d decoded, %d PNG files written\n", run.textures.imagesDecoded(),
                    run.textures.filesWritten());
    const conv::LibraryCache::Stats libraries = run.libraries.stats();
    fw::Print(stdout, "  libraries:  %d files read for %d requests\n", libraries.reads, libraries.requests);
    fw::Print(stdout, "  time:       %.2f s (%.1f models/s on %s)\n", s.seconds,
                s.seconds > 0 ? double(total) / s.seconds : 0.0,
                Plural(size_t(jobs), "thread", "threads").c_str());
    std::string why;
    if (!a.report.empty() && !WriteReport(a.report, folder, s, why)) {
        fw::Print(stderr, "flimport: cannot write the report %s: %s\n", a.report.c_str(), why.c_str());
        return 1;
    }
    return s.failed ? 1 : 0;
}

} // namespace

namespace {

// The formats this build writes, from the converter's table.
std::vector<std::string> FormatNames() {
    // Read from the table each time, so the help, the check of --format and its message name the
    // same formats.
    std::vector<std::string> names;
    for (const conv::FormatInfo& f : conv::Formats())
        if (conv::FormatAvailable(f.format)) names.push_back(f.name);
    return names;
}

// The names as "a, b or c", each after the prefix.
std::string NameList(const std::vector<std::string>& names, const char* prefix) {
    std::string list;
    // The first name is tested for before the last, so a single name gets no " or " in front.
    // Three names with the prefix "." read ".a, .b or .c".
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + (prefix + names[i]);
    return list;
}

std::string DescribeOutput() {
    return "write the model as OUT" + NameList(FormatNames(), ".") +
           " (.cmp and .3db from a .glb or .gltf, with OUT.mat and OUT.sur), or into the folder OUT as "
           "<model>.glb (or --format); for a folder of models, the folder to write them below";
}

std::string DescribeFormat() {
    return "format of a folder's models: " + NameList(FormatNames(), "") +
           " (glb by default; cmp and 3db convert the folder's .glb and .gltf files)";
}

std::string CheckFormat(const std::string& text) {
    // The match is exact, letter case included. Empty means accepted; otherwise the text follows
    // "--format: " and reads like "abc not in {x,y}".
    const std::vector<std::string> names = FormatNames();
    if (std::find(names.begin(), names.end(), text) != names.end()) return std::string();
    std::string set;
    for (const std::string& n : names)
        set += (set.empty() ? "" : ",") + n;
    return text + " not in {" + set + "}";
}

} // namespace

// Each option keeps a pointer into a and views of the texts, so a must stay in place until parsing
// is done, and the texts are literals that last as long as the program. The helps that list
// formats are given as functions, since the list is known only at run time.
void AddConvertOptions(cli::CommandLine& cli, ConvertArguments& a) {
    const char* const kGroup = "Conversion options";
    cli.Text("-o,--output", a.output, "").Described(DescribeOutput).Value("OUT").Group(kGroup);
    cli.Text("--format", a.format, "")
        .Described(DescribeFormat)
        .Checked(CheckFormat)
        .Value("FORMAT")
        .Needs("--output")
        .Group(kGroup);
    // As 0 is outside the range, a.jobs == 0 can only mean that the option was not given.
    cli.Int("-j,--jobs", a.jobs, "threads to use (default: one per core)")
        .Range(1, 1024)
        .Value("N")
        .Needs("--output")
        .Group(kGroup);
    cli.Flag("--flat", a.flat, "the plug-in's flat layout: every mesh moved into place, no part hierarchy")
        .Needs("--output")
        .Group(kGroup);
    cli.Flag("--keep-dds", a.keepDds, "also write the texture images as extracted (DDS, TGA) beside the output")
        .Needs("--output")
        .Group(kGroup);
    cli.Flag("--no-hardpoints", a.noHardpoints, "leave the hardpoint nodes out").Needs("--output").Group(kGroup);
    cli.Flag("--no-animations", a.noAnimations,
             "write no animations (neither the scripts nor the <Default> rest pose)")
        .Needs("--output")
        .Group(kGroup);
    cli.Flag("--hulls", a.hulls, "the collision hulls of the .sur file beside the model, as $hull meshes")
        .Needs("--output")
        .Group(kGroup);
    cli.Flag("--check", a.check,
             "with -o OUT.cmp or OUT.3db: read the written files back and report the game's limits (16-bit "
             "ranges, hulls, names, hardpoints, material ids, mip chains); exit 1 on an error")
        .Needs("--output")
        .Group(kGroup);
    cli.Flag("--all-levels", a.allLevels,
             "every level of detail: further levels as <part>$lod<N> nodes below their parts")
        .Needs("--output")
        .Group(kGroup);
    cli.Flag("-q,--quiet", a.quiet, "folder runs: print only the files that failed").Needs("--output").Group(kGroup);
    // Only this side names the conflict with --quiet; one side is enough.
    cli.Flag("-v,--verbose", a.verbose, "folder runs: print each file's warnings too")
        .Needs("--output")
        .Excludes("--quiet")
        .Group(kGroup);
    cli.Text("--report", a.report, "write each model's status, warnings and counts as JSON to FILE")
        .Value("FILE")
        .Needs("--output")
        .Group(kGroup);
}

namespace {

// The run of this process. Its caches and idle threads are left to the process's end, which gives them
// back at once: freeing each library and image and ending each thread took about half a millisecond of a
// folder run. Held here, so that no leak checker counts it lost.
conv::ConversionRun& RunKeptToTheEnd(const conv::ConvertOptions& o) {
    static conv::ConversionRun* kept = nullptr;
    // On the first call this deletes null, which does nothing. A later call destroys the run
    // before it, so a reference from an earlier call must no longer be used.
    delete kept;
    kept = new conv::ConversionRun(o);
    return *kept;
}

} // namespace

// A folder without -o also counts: RunConvertCommand then explains what is missing.
bool WantsConversion(const std::string& model, const ConvertArguments& a) {
    return !a.output.empty() || fw::FolderExists(model);
}

int RunConvertCommand(const std::string& model, const LoadOptions& import, const ConvertArguments& a) {
    const bool folder = fw::FolderExists(model);
    if (a.output.empty()) {
        fw::Print(stderr, "flimport: %s is a folder: give -o OUTDIR to convert the models below it\n",
                     model.c_str());
        return 2;
    }
    conv::ConvertOptions o;
    o.load = import;
    o.load.hulls = a.hulls;
    o.load.animations = !a.noAnimations;
    // --textures DIR given: the extracted images go there (the PNG files stay beside the output).
    if (!import.writeTextures) o.load.texturesFolder.clear();
    o.allLevels = a.allLevels;
    o.flat = a.flat;
    // The two modes that name one kind shut out the other; any other mode keeps both.
    // --no-hardpoints can only take hardpoints away, never bring them back.
    o.meshes = import.importMode != kImportHardpoints;
    o.hardpoints = import.importMode != kImportModel && !a.noHardpoints;
    o.keepImages = a.keepDds;
    // The result is not looked at: CheckFormat has already refused unknown names during parsing.
    // Without --format, o.format keeps its default.
    if (!a.format.empty()) conv::FormatFromName(a.format, o.format);
    if (folder) {
        conv::Format named;
        // An existing folder is accepted whatever its name, even "out.glb". A path that does not
        // exist yet is refused when its extension names a format, since it was surely meant as one
        // file.
        if (!fw::FolderExists(a.output) && (fw::FileExists(a.output) || conv::FormatFromExtension(a.output, named))) {
            fw::Print(stderr,
                         "flimport: -o %s names a file: the models of the folder %s are written below a folder "
                         "(-o OUTDIR)\n",
                         a.output.c_str(), model.c_str());
            return 2;
        }
        // hardware_concurrency may return 0 when the count is not known; max turns that into one
        // thread.
        const int jobs = a.jobs > 0 ? a.jobs : std::max(1, int(std::thread::hardware_concurrency()));
        return ConvertFolder(model, RunKeptToTheEnd(o), a.output, jobs, a);
    }
    // An existing folder: the model goes into it, named after the model.
    std::string output = a.output;
    if (fw::FolderExists(output)) {
        // Only the last extension is replaced: "fighter.v2.cmp" gives the stem "fighter.v2". A
        // name whose only dot comes first, such as ".cmp", is kept whole, as cutting it would
        // leave nothing.
        std::string stem = fw::FileNamePart(model);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos && dot > 0) stem.resize(dot);
        output = fw::JoinPath(output, stem + conv::FormatExtension(o.format));
    }
    conv::Format named;
    // A known extension decides the format, and --format may only agree with it. With an unknown
    // extension --format decides and the output keeps its name as given. With neither, there is
    // nothing to choose by and 2 is returned.
    if (conv::FormatFromExtension(output, named)) {
        if (!a.format.empty() && named != o.format) {
            fw::Print(stderr, "flimport: --format %s does not fit the output's extension (%s)\n",
                         a.format.c_str(), output.c_str());
            return 2;
        }
        o.format = named;
    } else if (a.format.empty()) {
        std::string known;
        for (const conv::FormatInfo& f : conv::Formats())
            if (conv::FormatAvailable(f.format)) known += (known.empty() ? "" : ", ") + std::string(f.extension);
        fw::Print(stderr, "flimport: %s: the extension names no format (%s)\n", output.c_str(), known.c_str());
        return 2;
    }
    // The run is made from o, so o, its format above all, must be settled before this line.
    conv::ConversionRun& run = RunKeptToTheEnd(o);
    run.maxThreads = a.jobs;
    // A summary of one model, filled by hand so that WriteReport can be used as for a folder. The
    // result's place is made before ConvertOne gets a reference to it.
    conv::FolderSummary one;
    one.models.push_back(model);
    one.outputs.push_back(output);
    one.results.resize(1);
    int status = ConvertOne(model, run, output, one.results[0]);
    // Only a model that was converted has files to read back; the check's status then becomes that
    // of the run.
    if (a.check && status == 0) status = CheckWritten(output, o);
    const conv::ModelResult& r = one.results[0];
    // The comparisons give 0 or 1, which are the right counts for a single model.
    one.converted = r.status == conv::ModelStatus::Converted;
    one.withoutMaterials = one.converted && r.materialsFound < r.materialsWanted;
    one.notModels = r.status == conv::ModelStatus::NotModel;
    one.failed = r.status == conv::ModelStatus::Failed;
    one.seconds = r.seconds;
    std::string why;
    // The report is written after a failed conversion too, with its message. The empty input
    // leaves the model's path as it was given.
    if (!a.report.empty() && !WriteReport(a.report, std::string(), one, why)) {
        fw::Print(stderr, "flimport: cannot write the report %s: %s\n", a.report.c_str(), why.c_str());
        status = 1;
    }
    return status;
}
