/*
 * Converts one model per call: a game model to glTF, OBJ, FBX or Collada, or a glTF model to the
 * game's own files. ConvertModel chooses the way. For a game format WriteGameFiles reads the glTF
 * scene, builds the files in memory and writes them; for the others BuildModelScene loads the
 * model level by level into a Scene, which then goes to the format's writer. The calls of a run
 * share a ConversionRun with the options, the library cache, the texture store and the folder for
 * image names. Errors thrown while a model is read or written become a status and message in its
 * ModelResult.
 */
#include "convert/model_converter.h"

#ifdef FL_WITH_ASSIMP
#include "convert/assimp_module.h"
#endif
#include "convert/game_writer.h"
#include "convert/gltf_reader.h"
#include "convert/gltf_writer.h"
#include "convert/scene_builder.h"
#include "convert/workers.h"
#include "fw/file_system.h"
#include "fw/file_write.h"
#include "model/model_loading.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

namespace conv {

namespace {

// Cuts at the last dot only and keeps a leading dot in the name: "a.b.cmp" gives "a.b", while
// ".cmp" stays whole instead of becoming empty.
std::string Stem(const std::string& path) {
    std::string name = fw::FileNamePart(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The file `name` in `folder` as the user named the folder: a bare name in ".".
std::string Beside(const std::string& folder, const std::string& name) {
    // ConvertModel passes "." for an output without a folder; undone here, so that the files
    // beside "ship.obj" are listed as "hull.png", without a "." in front.
    return folder.empty() || folder == "." ? name : fw::JoinPath(folder, name);
}

// Sets status and message only: warnings, files and counts gathered before the failure stay in the
// result.
void Fail(ModelResult& r, ModelStatus status, std::string message) {
    r.status = status;
    r.message = std::move(message);
}

} // namespace

// Built at the first call and never changed, so references to its entries stay valid. Each name
// must be in lower case and equal to the extension without its dot, because FormatFromName
// compares lowered text with it and FormatFromExtension passes it the text after the dot.
const std::vector<FormatInfo>& Formats() {
    static const std::vector<FormatInfo> formats = {
        {Format::Glb, "glb", ".glb", false, false, "glTF binary, textures embedded"},
        {Format::Gltf, "gltf", ".gltf", false, false, "glTF with its .bin and PNG files beside it"},
        {Format::Obj, "obj", ".obj", true, false, "Wavefront OBJ with .mtl and PNG files"},
        {Format::Fbx, "fbx", ".fbx", true, false, "FBX with PNG files"},
        {Format::Dae, "dae", ".dae", true, false, "Collada with PNG files"},
        {Format::Cmp, "cmp", ".cmp", false, true, "the game's compound model, from glTF, with .mat and .sur"},
        {Format::ThreeDb, "3db", ".3db", false, true, "the game's single-part model, from glTF, with .mat and .sur"},
    };
    return formats;
}

const FormatInfo& DescribeFormat(Format format) {
    for (const FormatInfo& f : Formats())
        if (f.format == format) return f;
    // A value without an entry is described as the first one, glb, so the table's order matters
    // here.
    return Formats().front();
}

// Built without Assimp, the formats left are glTF and the game's own files.
bool FormatAvailable(Format format) {
#ifdef FL_WITH_ASSIMP
    (void)format;
    return true;
#else
    return !DescribeFormat(format).needsAssimp;
#endif
}

bool IsGameFormat(Format format) { return DescribeFormat(format).gameFile; }

// The case of the name does not matter. On false `format` is left as it was, so a caller can set a
// default beforehand.
bool FormatFromName(const std::string& name, Format& format) {
    const std::string lower = fw::LowerAscii(name);
    for (const FormatInfo& f : Formats())
        if (lower == f.name) {
            format = f.format;
            return true;
        }
    return false;
}

bool FormatFromExtension(const std::string& path, Format& format) {
    const std::string name = fw::FileNamePart(path);
    const size_t dot = name.rfind('.');
    // The dot is looked for in the file name alone: "v1.2/ship" has no extension. A name ending in
    // a dot gives empty text, which matches no entry.
    return dot != std::string::npos && FormatFromName(name.substr(dot + 1), format);
}

const char* FormatExtension(Format format) { return DescribeFormat(format).extension; }

bool IsGltfName(const std::string& path) {
    Format format;
    // The order of the tests matters: `format` has a value only once FormatFromExtension has
    // returned true.
    return FormatFromExtension(path, format) && (format == Format::Glb || format == Format::Gltf);
}

// The load options to start a run from. BuildModelScene sets the import mode and the acceptance of
// partial models again for itself, but takes the animations flag from here, so a caller may switch
// that off.
LoadOptions ConverterLoadOptions() {
    LoadOptions load;
    load.importMode = kImportModel;
    load.animations = true;
    // What the plug-in refuses but holds data converts: a mesh library that is not the first folder,
    // hardpoints without meshes, parts without meshes.
    load.acceptPartialModels = true;
    return load;
}

ConversionRun::ConversionRun(ConvertOptions o) : options(o) {}

ConversionRun::~ConversionRun() = default;

// Keeps one pool between calls that ask for the same number of threads, at least one. A call with
// another number destroys the old pool, so a reference from an earlier call must not be used after
// it.
TaskPool& ConversionRun::Pool(int threads) {
    threads = std::max(1, threads);
    if (!m_pool || m_pool->threads() != threads) {
        m_pool.reset(); // its threads end first
        m_pool = std::make_unique<TaskPool>(threads);
    }
    return *m_pool;
}

int ConversionRun::TextureThreads() const {
    const int budget = maxThreads > 0 ? maxThreads : MachineThreads();
    // The caller counts among the busy workers, hence the 1 added back: with 8 threads and 3 busy
    // workers each gets 8 - 3 + 1 = 6, its own and the five unused. With 8 or more busy it is 1,
    // and a count of 0 is taken as 1.
    return std::max(1, budget - std::max(1, busyWorkers.load()) + 1);
}

// Asked for once per run, under the lock as models may be converted at the same time. A flag of
// its own marks it as set, because the folder can be empty. The reference may be used after the
// lock is released since the text does not change again.
const std::string& ConversionRun::imageNamesFolder() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_imageNamesSet) {
        // Where the current folder is gone, the default textures folder's name (made absolute by the load).
        m_imageNames = fw::CurrentFolder();
        m_imageNamesSet = true;
    }
    return m_imageNames;
}

// Previews the file to learn its levels, then loads each wanted level into the same document and
// adds it to the scene. Materials, animations and hulls are added once, after the last level. The
// scene is meant for a writer only when the status is Converted: after an error it may be half
// filled.
ModelResult BuildModelScene(const std::string& modelPath, const std::string& outputFolder, ConversionRun& run,
                            Scene& scene) {
    ModelResult r;
    const auto start = std::chrono::steady_clock::now();
    const ConvertOptions& o = run.options;
    try {
        LoadOptions load = o.load;
        load.clear = true;
        load.importHPLast = true;
        load.importMode = kImportModel; // hardpoints become nodes
        // Images are named by paths in this folder even when none is written: the textures folder
        // if one is given, else the output folder when images are kept, else the run's folder,
        // which then serves for names alone. It is absolute because the paths are compared with it
        // further down.
        load.texturesFolder = !o.load.texturesFolder.empty() ? fw::AbsolutePath(o.load.texturesFolder)
                              : o.keepImages                 ? fw::AbsolutePath(outputFolder)
                                                             : run.imageNamesFolder();
        // The images reach the run through onTextureImage: files are written only where they are kept.
        load.writeTextures = o.keepImages || !o.load.texturesFolder.empty();
        load.libraries = &run.libraries;
        // The flat layout has neither animations nor hulls, so they are not loaded; the same test
        // skips AddAnimations and AddHulls below.
        load.animations = !o.flat && o.load.animations;
        load.hulls = o.load.hulls && !o.flat;
        load.acceptPartialModels = true;

        CMPDocument document;
        std::map<std::string, TextureStore::Handle> handles;
        document.onTextureImage = [&](const std::string& path, const uint8_t* data, size_t size) {
            // A path reported again keeps its first handle, so this model adds the image to the
            // store once, however many levels report it.
            if (!handles.count(path)) handles[path] = run.textures.Add(data, size);
        };

        if (!PreviewModel(document, modelPath, load)) {
            const ModelStatus status =
                document.result.kind == LoadKind::NotModel ? ModelStatus::NotModel : ModelStatus::Failed;
            Fail(r, status, modelPath + ": " + DescribeLoadResult(document.result));
            r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return r;
        }

        std::vector<int> fileLevels = FileLevels(document);
        // The loop below runs at least once. For a file with levels 0, 1 and 2, all three are
        // taken when all are wanted, else just the chosen one; all levels of a file that names
        // none means level 0.
        if (!o.allLevels || fileLevels.empty()) fileLevels = {o.allLevels ? 0 : o.load.level};
        // Counts the levels tried, including those skipped below because no part has meshes there.
        const int levels = int(fileLevels.size());
        scene = Scene();
        SceneBuilder builder(scene);
        // The flat layout hangs its host meshes from a node named after the file; the part hierarchy's
        // root is the root part.
        if (o.flat) scene.AddNode(-1, Stem(modelPath));
        SceneOptions sceneOptions;
        sceneOptions.meshes = o.meshes;
        sceneOptions.hardpoints = o.hardpoints;
        bool partsAdded = false, meshesFound = false;
        for (const int level : fileLevels) {
            LoadChosenLevel(document, level);
            if (!document.result.ok()) {
                // A level the file lacks while it has others: said as the plain import says it. A file
                // without levels (hardpoints only) converts what it holds.
                const bool otherLevels =
                    document.result.kind == LoadKind::LevelMissing && !document.result.levels.empty();
                // When all levels are wanted, a missing one is passed over. When one level is
                // wanted and the file has others, the model ends as NotModel, and a failure of
                // another kind ends it as Failed.
                if (document.result.kind != LoadKind::LevelMissing || (otherLevels && !o.allLevels)) {
                    const ModelStatus status = otherLevels ? ModelStatus::NotModel : ModelStatus::Failed;
                    Fail(r, status, modelPath + ": " + DescribeLoadResult(document.result));
                    r.seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    return r;
                }
                // No part has meshes at the level (said below when none has at any): the next level
                // loads afresh, not as a load that failed already.
                document.result = LoadResult();
                continue;
            }
            // Hardpoints once, with the first level's parts; the parts' own meshes are level 0's, a
            // further level's are "$lod<n>" nodes also where the file lacks level 0.
            SceneOptions levelOptions = sceneOptions;
            levelOptions.hardpoints = sceneOptions.hardpoints && !partsAdded;
            if (o.flat) {
                builder.AddFlat(document, o.allLevels ? level : 0, levelOptions);
            } else if (!partsAdded) {
                // Example with all levels wanted and a file that has 1 and 2: level 1 adds the
                // parts without meshes and then its meshes through AddLevel, and level 2 takes the
                // last branch. A level chosen alone, say 2, gives its meshes to the parts
                // directly.
                levelOptions.meshes = sceneOptions.meshes && (!o.allLevels || level == 0);
                builder.AddParts(document, levelOptions);
                // The wireframes as glTF line meshes; the formats written through Assimp leave them out.
                if (o.meshes && (o.format == Format::Glb || o.format == Format::Gltf))
                    r.wires = builder.AddWires(DecodeWires(document, r.warnings));
                if (o.allLevels && level > 0 && o.meshes) builder.AddLevel(document, level);
            } else if (o.meshes) {
                builder.AddLevel(document, level);
            }
            // Set only after a level has loaded, so that a first level passed over does not take
            // the parts and hardpoints with it.
            partsAdded = true;
            meshesFound = meshesFound || document.levelFound;
        }
        // A mesh library whose blocks no part refers to (wireframes only): the loader keeps the parts.
        if (partsAdded && !meshesFound && document.meshLibraryNode >= 0)
            r.warnings.push_back("no part refers to a mesh: the parts come without meshes, with their "
                                 "hardpoints and wireframes");
        // The handles are complete only now, as the loads above fill them. All images are decoded
        // in one call, on the threads other workers leave free, before they are fetched for the
        // materials.
        std::vector<TextureStore::Handle> pending;
        for (const auto& h : handles)
            pending.push_back(h.second);
        run.textures.DecodeAll(pending, run.TextureThreads());
        TextureImages images;
        for (const auto& h : handles)
            images[h.first] = run.textures.Image(h.second);
        builder.AddMaterials(document, images, o.load.extractTextures, r.warnings);
        if (!o.flat) {
            if (o.load.animations) r.animations = builder.AddAnimations(document, r.warnings);
            if (o.load.hulls) r.hulls = builder.AddHulls(document, r.warnings);
        }
        // Comes after the last step that adds to the scene, so that the hulls' names are compared
        // too. Animation channels refer to nodes by index and are not affected by new names.
        builder.MakeNamesUnique(r.warnings);
        // Extraction wrote them there, named from the absolute folder: told from the folder as given.
        if (o.keepImages || !o.load.texturesFolder.empty()) {
            const std::string given = !o.load.texturesFolder.empty() ? o.load.texturesFolder : outputFolder;
            for (const auto& image : images) {
                const std::string& path = image.first;
                // The same beginning is not enough, a separator must follow: "/out2/a.png" begins
                // with "/out" but is not below it. With the folder given as "out", "/out/a.png" is
                // listed as "out/a.png".
                const bool below = path.compare(0, load.texturesFolder.size(), load.texturesFolder) == 0 &&
                                   path.size() > load.texturesFolder.size() &&
                                   fw::IsPathSeparator(path[load.texturesFolder.size()]);
                r.files.push_back(below ? Beside(given, path.substr(load.texturesFolder.size() + 1))
                                        : path);
            }
        }
        for (const LoadWarning& w : document.warnings) {
            if (w.kind == WarningKind::MaterialNotFound)
                r.missingMaterials.push_back(w.id);
            else
                r.warnings.push_back(DescribeWarning(w));
        }
        r.levels = levels;
        r.materialsWanted = document.materialsWanted;
        r.materialsFound = document.materialsFound;
        // Data cut short fails the model only when the scene has neither meshes nor hardpoints;
        // otherwise what was read is converted and the cut stays a warning.
        const auto cut = std::find_if(document.warnings.begin(), document.warnings.end(),
                                      [](const LoadWarning& w) { return w.kind == WarningKind::DataCutShort; });
        if (scene.meshes.empty() && scene.HardpointCount() == 0 && cut != document.warnings.end()) {
            // A mesh library whose data lies past the end of the file: a damaged model, not another kind of file.
            Fail(r, ModelStatus::Failed, modelPath + ": is damaged, nothing could be read: " + cut->detail);
        } else if (scene.meshes.empty() && scene.HardpointCount() == 0) {
            Fail(r, ModelStatus::NotModel,
                 modelPath + ": nothing to convert, no part has meshes at level " + std::to_string(o.load.level));
        } else {
            r.status = ModelStatus::Converted;
        }
    } catch (const CException& e) {
        Fail(r, ModelStatus::Failed, "conversion of " + modelPath + " failed: " + e.what());
    } catch (const std::bad_alloc&) {
        Fail(r, ModelStatus::Failed, "conversion of " + modelPath + " failed: out of memory");
    } catch (const std::exception& e) { // a library's own error: the model fails, the run goes on
        Fail(r, ModelStatus::Failed, "conversion of " + modelPath + " failed: " + e.what());
    }
    // Also reached after a caught error, when the counts tell what the scene held by then. The
    // early returns above leave them unset.
    r.nodes = scene.nodes.size();
    // The wireframes lie in the same list: 7 meshes with 2 wires count as 5.
    r.meshes = scene.meshes.size() - size_t(r.wires); // the triangle meshes
    r.triangles = scene.TriangleCount();
    r.vertices = scene.VertexCount();
    r.materials = scene.materials.size();
    r.textures = scene.textures.size();
    r.hardpoints = scene.HardpointCount();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

// The files are built in memory before the first is written, so a glTF that cannot be read or
// turned into a model leaves the disk as it was. The counts are filled in only on success.
ModelResult WriteGameFiles(const std::string& modelPath, const std::string& outputPath, ConversionRun& run) {
    ModelResult r;
    const auto start = std::chrono::steady_clock::now();
    // Each return of this function goes through here, so that failures carry their time as well.
    auto done = [&]() -> ModelResult& {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
    };
    if (!IsGltfName(modelPath)) {
        Fail(r, ModelStatus::Failed,
             modelPath + ": " + FormatExtension(run.options.format) + " files are written from glTF (.glb, .gltf)");
        return done();
    }
    try {
        Scene scene;
        const GltfReadResult read = ReadGltfScene(modelPath, scene, r.warnings);
        if (!read.ok()) {
            Fail(r, ModelStatus::Failed, modelPath + ": " + read.message);
            return done();
        }
        const GameFilesResult files =
            BuildGameFiles(scene, run.options.format == Format::Cmp, Stem(outputPath));
        r.warnings.insert(r.warnings.end(), files.warnings.begin(), files.warnings.end());
        if (!files.ok) {
            Fail(r, ModelStatus::Failed, modelPath + ": " + files.error);
            return done();
        }
        const std::string parent = fw::ParentFolder(outputPath);
        const std::string stem = fw::JoinPath(parent, Stem(outputPath));
        // The model last: a model beside libraries of another run is never left.
        std::vector<std::pair<std::string, const std::vector<uint8_t>*>> out;
        // The libraries take the model's name: "out/ship.cmp" gets "out/ship.mat" and
        // "out/ship.sur", and a bare "ship.cmp" gets bare names. The list points into `files`,
        // which must outlive the loop below.
        if (!files.materials.empty()) out.emplace_back(parent.empty() ? Stem(outputPath) + ".mat" : stem + ".mat", &files.materials);
        if (!files.surfaces.empty()) out.emplace_back(parent.empty() ? Stem(outputPath) + ".sur" : stem + ".sur", &files.surfaces);
        out.emplace_back(outputPath, &files.model);
        for (const auto& f : out) {
            fw::WriteFileReplacing(f.first, f.second->data(), f.second->size());
            // Listed as soon as it is written, so that after a failure halfway the result still
            // names the files already replaced.
            r.files.push_back(f.first);
        }
        // Moves the last entry to the front and keeps the order of the rest: .mat, .sur, model
        // becomes model, .mat, .sur. The model is always in the list, so there is a last entry;
        // alone, it stays where it is.
        std::rotate(r.files.begin(), r.files.end() - 1, r.files.end()); // the model first
        if (files.texturesEncoded)
            r.warnings.push_back(std::to_string(files.texturesEncoded) +
                                 " textures encoded anew from their pixels (DXT, with mip levels): edited, "
                                 "or not made by the converter");
        if (files.hullsRebuilt)
            r.warnings.push_back(std::to_string(files.hullsRebuilt) +
                                 " collision hulls built anew as the convex hulls of their points");
        r.status = ModelStatus::Converted;
        r.nodes = scene.nodes.size();
        r.meshes = scene.meshes.size();
        r.triangles = scene.TriangleCount();
        r.vertices = scene.VertexCount();
        // Materials, textures, hulls and animations are counted as they went into the game's
        // files, the other figures as they were read from the glTF.
        r.materials = size_t(files.materialCount);
        r.textures = size_t(files.texturesKept + files.texturesEncoded);
        r.hardpoints = scene.HardpointCount();
        r.hulls = files.hulls;
        r.animations = files.animations;
    } catch (const CException& e) {
        Fail(r, ModelStatus::Failed, "writing " + outputPath + " failed: " + e.what());
    } catch (const std::bad_alloc&) {
        Fail(r, ModelStatus::Failed, "writing " + outputPath + " failed: out of memory");
    } catch (const std::exception& e) {
        Fail(r, ModelStatus::Failed, "writing " + outputPath + " failed: " + e.what());
    }
    return done();
}

// Converts one model to the run's format. Errors from either stage come back in the result, so the
// caller looks at the status rather than catching exceptions.
ModelResult ConvertModel(const std::string& modelPath, const std::string& outputPath, ConversionRun& run) {
    const auto start = std::chrono::steady_clock::now();
    // The output's folder as given ("." for a bare name): the files written are told as the user named them.
    const std::string parent = fw::ParentFolder(outputPath);
    const std::string folder = parent.empty() ? std::string(".") : parent;
    // Must come before the check for a build without Assimp, which lets only the two glTF formats
    // pass and would refuse the game's formats too.
    if (IsGameFormat(run.options.format)) return WriteGameFiles(modelPath, outputPath, run);
#ifndef FL_WITH_ASSIMP
    if (run.options.format != Format::Glb && run.options.format != Format::Gltf) {
        ModelResult r;
        Fail(r, ModelStatus::Failed,
             "writing " + outputPath + " failed: this build writes glTF only (.glb, .gltf)");
        return r;
    }
#endif
    Scene scene;
    ModelResult r = BuildModelScene(modelPath, folder, run, scene);
    if (r.status != ModelStatus::Converted) return r;
    try {
        const Format format = run.options.format;
        // A .glb holds its images itself; the other formats refer to PNG files by name, which are
        // written here, before the model that needs them.
        if (format != Format::Glb) {
            for (const SceneTexture& t : scene.textures) {
                const std::string png = Beside(folder, t.fileName);
                run.textures.WritePng(png, *t.image);
                r.files.push_back(png);
            }
        }
        std::vector<std::string> written;
        switch (format) {
        case Format::Cmp:
        case Format::ThreeDb:
            break; // written above
        case Format::Glb:
            written = WriteGltf(scene, outputPath, true);
            break;
        case Format::Gltf:
            written = WriteGltf(scene, outputPath, false);
            break;
#ifdef FL_WITH_ASSIMP
        case Format::Obj:
            written = WriteThroughAssimpModule(scene, outputPath, AssimpFormat::Obj, r.warnings);
            break;
        case Format::Fbx:
            written = WriteThroughAssimpModule(scene, outputPath, AssimpFormat::Fbx, r.warnings);
            break;
        case Format::Dae:
            written = WriteThroughAssimpModule(scene, outputPath, AssimpFormat::Collada, r.warnings);
            break;
#else
        case Format::Obj:
        case Format::Fbx:
        case Format::Dae:
            throw CFileException("this build writes glTF only (.glb, .gltf)", outputPath);
#endif
        }
        // The model's own files go ahead of the images already listed: "ship.gltf", "ship.bin",
        // then the PNG files.
        r.files.insert(r.files.begin(), written.begin(), written.end());
        // OBJ holds no animation: none is counted as written.
        if (format == Format::Obj && r.animations > 0) {
            r.warnings.push_back(std::to_string(r.animations) +
                                 " animations left out: OBJ holds no animations (.glb, .fbx and .dae do)");
            r.animations = 0;
        }
    } catch (const CException& e) {
        // The status changes from Converted to Failed, while the scene's counts and the images
        // already listed stay.
        Fail(r, ModelStatus::Failed, "writing " + outputPath + " failed: " + e.what());
    } catch (const std::bad_alloc&) {
        Fail(r, ModelStatus::Failed, "writing " + outputPath + " failed: out of memory");
    } catch (const std::exception& e) { // a writer library's own error
        Fail(r, ModelStatus::Failed, "writing " + outputPath + " failed: " + e.what());
    }
    // Replaces the time set by BuildModelScene, so that it covers loading and writing together.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

} // namespace conv
