#include "tools/flimport/convert_command.h"

#include "convert/folder_converter.h"
#include "fw/file_system.h"

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void PrintWarnings(const conv::ModelResult& r, const char* indent) {
    for (const std::string& w : r.warnings)
        std::printf("%swarning: %s\n", indent, w.c_str());
    if (r.materialsFound < r.materialsWanted)
        std::printf("%swarning: %d of %d materials found in no library\n", indent,
                    r.materialsWanted - r.materialsFound, r.materialsWanted);
}

int ConvertOne(const std::string& model, conv::ConversionRun& run, const std::string& output) {
    const conv::ModelResult r = conv::ConvertModel(model, output, run);
    if (r.status != conv::ModelStatus::Converted) {
        std::fprintf(stderr, "flimport: %s\n", r.message.c_str());
        return 1;
    }
    std::printf("%s\n", output.c_str());
    std::printf("  nodes:      %zu (%s)\n", r.nodes,
                Plural(size_t(r.hardpoints), "hardpoint", "hardpoints").c_str());
    std::printf("  meshes:     %zu (%zu triangles, %zu vertices)\n", r.meshes, r.triangles, r.vertices);
    std::printf("  materials:  %zu (%s)\n", r.materials, Plural(r.textures, "texture", "textures").c_str());
    if (r.levels > 1) std::printf("  levels:     %d\n", r.levels);
    if (r.animations) std::printf("  animations: %d\n", r.animations);
    if (r.hulls) std::printf("  hulls:      %d\n", r.hulls);
    std::printf("  files:      %zu\n", r.files.size());
    for (const std::string& f : r.files)
        std::printf("    %s\n", f.c_str());
    std::printf("  time:       %.1f ms\n", r.seconds * 1000.0);
    PrintWarnings(r, "  ");
    return 0;
}

// The line of the progress bar: done of total, failures, the file last started.
class Progress {
  public:
    explicit Progress(bool terminal) : m_terminal(terminal) {}

    void Event(const conv::FolderSummary& s, const conv::FolderEvent& e) {
        if (e.kind == conv::FolderEvent::Started) {
            m_current = s.models[e.index];
            if (m_terminal) Draw(s);
            return;
        }
        ++m_done;
        const conv::ModelResult& r = *e.result;
        const std::string& name = s.models[e.index];
        char count[32];
        std::snprintf(count, sizeof count, "[%zu/%zu]", m_done, s.models.size());
        std::string line;
        if (r.status == conv::ModelStatus::Failed)
            line = std::string(count) + " FAILED  " + r.message;
        else if (r.status == conv::ModelStatus::NotModel)
            line = std::string(count) + " skipped " + r.message;
        else if (!m_terminal)
            line = std::string(count) + " ok      " + name + " -> " + s.outputs[e.index];
        if (m_terminal) {
            if (!line.empty()) std::fprintf(stderr, "\r\033[K%s\n", line.c_str());
            Draw(s);
        } else {
            std::printf("%s\n", line.c_str());
            for (const std::string& w : r.warnings)
                std::printf("        warning: %s: %s\n", name.c_str(), w.c_str());
            std::fflush(stdout);
        }
    }

    void End() {
        if (m_terminal) std::fprintf(stderr, "\r\033[K");
    }

  private:
    void Draw(const conv::FolderSummary& s) {
        const size_t total = s.models.size(), width = 30;
        const size_t filled = total ? m_done * width / total : width;
        std::string bar(filled, '#');
        bar.resize(width, '.');
        std::string current = m_current;
        if (current.size() > 50) current = "..." + current.substr(current.size() - 47);
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu  %d failed  %s", bar.c_str(), m_done, total, s.failed,
                     current.c_str());
        std::fflush(stderr);
    }

    bool m_terminal;
    size_t m_done = 0;
    std::string m_current;
};

int ConvertFolder(const std::string& folder, conv::ConversionRun& run, const std::string& output, int jobs) {
    Progress progress(isatty(fileno(stderr)) != 0);
    const conv::FolderSummary s = conv::ConvertFolder(
        folder, output, run, jobs,
        [&](const conv::FolderSummary& summary, const conv::FolderEvent& e) { progress.Event(summary, e); });
    progress.End();
    const size_t total = s.models.size();
    std::printf("%s -> %s\n", folder.c_str(), output.c_str());
    std::printf("  converted:  %d of %s", s.converted, Plural(total, "model", "models").c_str());
    if (s.withoutMaterials) std::printf(" (%d without all their materials found)", s.withoutMaterials);
    std::printf("\n");
    if (s.notModels) std::printf("  skipped:    %d (container files without a model)\n", s.notModels);
    std::printf("  failed:     %d\n", s.failed);
    for (size_t i = 0; i < s.results.size(); ++i)
        if (s.results[i].status == conv::ModelStatus::Failed)
            std::printf("    %s\n", s.results[i].message.c_str());
    std::printf("  textures:   %d decoded, %d PNG files written\n", run.textures.imagesDecoded(),
                run.textures.filesWritten());
    const conv::LibraryCache::Stats libraries = run.libraries.stats();
    std::printf("  libraries:  %d files read for %d requests\n", libraries.reads, libraries.requests);
    std::printf("  time:       %.2f s (%.1f models/s on %s)\n", s.seconds,
                s.seconds > 0 ? double(total) / s.seconds : 0.0,
                Plural(size_t(jobs), "thread", "threads").c_str());
    return s.failed ? 1 : 0;
}

} // namespace

void AddConvertOptions(CLI::App& cli, ConvertArguments& a) {
    auto* output =
        cli.add_option("-o,--output", a.output,
                       "write the model as OUT.glb, .gltf, .obj, .fbx or .dae; for a folder of models, the "
                       "folder to write them below");
    cli.add_option("--format", a.format, "format of a folder's models: glb (default), gltf, obj, fbx or dae")
        ->check(CLI::IsMember({"glb", "gltf", "obj", "fbx", "dae"}))
        ->needs(output);
    cli.add_option("-j,--jobs", a.jobs, "threads to use (default: one per core)")
        ->check(CLI::Range(1, 1024))
        ->needs(output);
    cli.add_flag("--flat", a.flat,
                 "the plug-in's flat layout: every mesh moved into place, no part hierarchy")
        ->needs(output);
    cli.add_flag("--keep-dds", a.keepDds,
                 "also write the texture images as extracted (DDS, TGA) beside the output")
        ->needs(output);
    cli.add_flag("--no-hardpoints", a.noHardpoints, "leave the hardpoint nodes out")->needs(output);
    cli.add_flag("--hulls", a.hulls, "the collision hulls of the .sur file beside the model, as $hull meshes")
        ->needs(output);
    cli.add_flag("--all-levels", a.allLevels, "every level of detail, as sibling nodes named with the level")
        ->needs(output);
}

bool WantsConversion(const std::string& model, const ConvertArguments& a) {
    return !a.output.empty() || fw::FolderExists(model);
}

int RunConvertCommand(const std::string& model, const LoadOptions& import, const ConvertArguments& a) {
    const bool folder = fw::FolderExists(model);
    if (a.output.empty()) {
        std::fprintf(stderr, "flimport: %s is a folder: give -o OUTDIR to convert the models below it\n",
                     model.c_str());
        return 2;
    }
    conv::ConvertOptions o;
    o.level = import.level;
    o.allLevels = a.allLevels;
    o.hulls = a.hulls;
    o.flat = a.flat;
    o.unpack = import.unpack;
    o.meshes = import.importMode != kImportHardpoints;
    o.hardpoints = import.importMode != kImportModel && !a.noHardpoints;
    o.materials = import.extractTextures;
    o.search = import.search;
    o.keepImages = a.keepDds;
    if (!a.format.empty()) conv::FormatFromName(a.format, o.format);
    if (folder) {
        const int jobs = a.jobs > 0 ? a.jobs : std::max(1, int(std::thread::hardware_concurrency()));
        conv::ConversionRun run(o);
        return ConvertFolder(model, run, a.output, jobs);
    }
    conv::Format named;
    if (conv::FormatFromExtension(a.output, named)) {
        if (!a.format.empty() && named != o.format) {
            std::fprintf(stderr, "flimport: --format %s does not fit the output's extension (%s)\n",
                         a.format.c_str(), a.output.c_str());
            return 2;
        }
        o.format = named;
    } else if (a.format.empty()) {
        std::fprintf(stderr, "flimport: %s: the extension names no format (.glb, .gltf, .obj, .fbx, .dae)\n",
                     a.output.c_str());
        return 2;
    }
    conv::ConversionRun run(o);
    run.maxThreads = a.jobs;
    return ConvertOne(model, run, a.output);
}
