// Converting one model file: loaded as the plug-in loads it, built into a Scene, written in a standard
// format with its textures as PNG files.
#pragma once

#include "convert/file_write.h"
#include "convert/library_cache.h"
#include "convert/scene.h"
#include "convert/texture_store.h"
#include "model/load_options.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace conv {

enum class Format { Glb, Gltf, Obj, Fbx, Dae, Cmp, ThreeDb };

// The formats written, one row each: the command line's list and help come from here.
struct FormatInfo {
    Format format;
    const char* name;      // as --format takes it ("glb")
    const char* extension; // ".glb"
    bool needsAssimp;      // written through Assimp: native builds only
    bool gameFile;         // the game's own files, written from glTF (.glb, .gltf) with their .mat and .sur
    const char* writes;    // what is written, for the help
};
const std::vector<FormatInfo>& Formats();
const FormatInfo& DescribeFormat(Format format);
// Whether this build writes the format.
bool FormatAvailable(Format format);
bool IsGameFormat(Format format);

// The format an extension names (".glb", ".gltf", ".obj", ".fbx", ".dae", ".cmp", ".3db", in any case);
// false if none.
bool FormatFromExtension(const std::string& path, Format& format);
// The format a name given on the command line names ("glb", "gltf", "obj", "fbx", "dae", "cmp", "3db").
bool FormatFromName(const std::string& name, Format& format);
const char* FormatExtension(Format format); // ".glb" ...
// Whether the file's name ends in ".glb" or ".gltf" (any case): a glTF input of the game formats.
bool IsGltfName(const std::string& path);

// The load of each model as the converter makes it: the model's parts and hardpoints as nodes, its
// animations, partial models accepted (LoadOptions::acceptPartialModels).
LoadOptions ConverterLoadOptions();

struct ConvertOptions {
    Format format = Format::Glb;
    // The load, of which the converter takes: level, unpack (with flat: parts moved into place),
    // extractTextures (decode materials and textures at all), search (libraries beside the model and in the
    // folders above), libraryFolders, libraryIndex (null: none; the caller saves it), files, hulls (those
    // of the ".sur" file beside the model, as "$hull" meshes), animations (the scripts, after a "<Default>"
    // one of the rest pose), and texturesFolder: where the texture images are extracted as stored (DDS,
    // TGA); empty: beside the output with keepImages, else a scratch folder of the run. The rest it sets.
    LoadOptions load = ConverterLoadOptions();
    bool allLevels = false; // every level of detail, further levels as "<part>$lod<level>" nodes
    bool flat = false;      // the plug-in's flat host model instead of the node hierarchy
    bool meshes = true;
    bool hardpoints = true;
    bool keepImages = false; // also write the texture images as extracted (DDS, TGA) beside the output
};

class TaskPool;

// What one run shares between its models: the library files read, the textures decoded, and the threads of
// its folder runs.
class ConversionRun {
  public:
    explicit ConversionRun(ConvertOptions options);
    ~ConversionRun();
    const ConvertOptions options;
    LibraryCache libraries;
    TextureStore textures;
    // The folder a model's texture images are named in when none is written (extraction hands them to the
    // run instead): nothing is made or written there, so any absolute folder serves; the current one,
    // asked once a run.
    const std::string& imageNamesFolder();
    // Threads the run may use (0: one per core), and conversions in progress (the folder converter counts
    // them): a model decodes its textures on the threads that the other conversions leave idle.
    int maxThreads = 0;
    std::atomic<int> busyWorkers{0};
    int TextureThreads() const;
    // The pool of `threads` threads that folder runs convert on: made by the first, kept for the next ones
    // (its threads idle between them, and end with the run), made anew when one asks for another count.
    TaskPool& Pool(int threads);

  private:
    std::mutex m_mutex;
    std::string m_imageNames; // set once, then only read
    bool m_imageNamesSet = false;
    std::unique_ptr<TaskPool> m_pool; // last: its threads end before what their tasks used goes
};

enum class ModelStatus { Converted, NotModel, Failed };

struct ModelResult {
    ModelStatus status = ModelStatus::Failed;
    std::string message; // one line for the user when not converted
    int materialsWanted = 0;
    int materialsFound = 0;
    std::vector<uint32_t> missingMaterials; // ids of the materials found in no library
    int levels = 0;
    // Meshes, triangles and vertices of the triangle meshes (the wires are counted apart).
    size_t nodes = 0, meshes = 0, triangles = 0, vertices = 0, materials = 0, textures = 0;
    int hardpoints = 0;
    int animations = 0; // animation scripts written (the "<Default>" rest pose not counted)
    int hulls = 0;      // collision hulls written
    int wires = 0;      // part wireframes written (glTF, part hierarchy)
    std::vector<std::string> warnings;
    std::vector<std::string> files; // written
    double seconds = 0;
};

// Loads the model and builds its scene; nothing is written but the texture files that extraction writes
// (beside the output, in `outputFolder`, when the images are kept). Never throws.
ModelResult BuildModelScene(const std::string& modelPath, const std::string& outputFolder, ConversionRun& run,
                            Scene& scene);

// A glTF file (.glb, .gltf) written as the game's model at `outputPath` (.cmp or .3db, the run's format)
// with its ".mat" and ".sur" beside it (game_writer.h). Never throws.
ModelResult WriteGameFiles(const std::string& modelPath, const std::string& outputPath, ConversionRun& run);

// Loads, builds and writes one model to `outputPath` (from glTF for the game formats), its textures beside it. Never throws: failures are
// in the result.
ModelResult ConvertModel(const std::string& modelPath, const std::string& outputPath, ConversionRun& run);

} // namespace conv
