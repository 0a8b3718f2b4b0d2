// Decoding and PNG encoding of the texture images that a folder's models use: each distinct image once,
// on one thread, then through a texture store on a task pool of N threads (as a folder run decodes them);
// the best of the repetitions.
//
//   texture_bench [folder] [--repeat N] [--threads N]
//
// Without a folder it takes $FL_REALDATA_DIR, else the real game files beside the source tree. The images
// are those that a conversion of the folder extracts (as --keep-dds writes them), so they are the ones a
// conversion run decodes and encodes.
#include "convert/file_write.h"
#include "convert/folder_converter.h"
#include "convert/texture_decode.h"
#include "convert/texture_store.h"
#include "convert/workers.h"
#include "fw/file_system.h"
#include "fw/heap_tuning.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool IsImageName(const std::string& path) {
    const std::string lower = fw::LowerAscii(path);
    return lower.size() > 4 && (lower.compare(lower.size() - 4, 4, ".dds") == 0 ||
                                lower.compare(lower.size() - 4, 4, ".tga") == 0);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    fw::KeepFreedMemoryForReuse(); // as flimport does
    std::string folder;
    int repeat = 5;
    int threads = conv::MachineThreads();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--threads" && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else
            folder = a;
    }
    if (folder.empty()) {
        const char* env = std::getenv("FL_REALDATA_DIR");
        folder = env && *env ? env : FL_BENCH_DEFAULT_DIR;
    }
    if (!fw::FolderExists(folder)) {
        std::fprintf(stderr, "texture_bench: %s is not a folder\n", folder.c_str());
        return 1;
    }

    conv::TemporaryFolder scratch("texture-bench-");
    conv::ConvertOptions options;
    options.keepImages = true;
    conv::ConversionRun run(options);
    const conv::FolderSummary summary = conv::ConvertFolder(folder, scratch.path(), run, 1, nullptr);
    std::set<std::vector<uint8_t>> distinct;
    for (const conv::ModelResult& r : summary.results)
        for (const std::string& f : r.files)
            if (IsImageName(f)) distinct.insert(ReadFile(f));
    if (distinct.empty()) {
        std::fprintf(stderr, "texture_bench: the models below %s use no texture image\n", folder.c_str());
        return 1;
    }

    std::vector<conv::RgbaImage> images;
    double decode = 1e30;
    for (int r = 0; r < repeat; ++r) {
        images.clear();
        const auto start = Clock::now();
        for (const std::vector<uint8_t>& bytes : distinct) {
            conv::RgbaImage image;
            std::string error;
            if (conv::DecodeTextureImage(bytes.data(), bytes.size(), image, error))
                images.push_back(std::move(image));
        }
        decode = std::min(decode, Seconds(start));
    }
    size_t pixels = 0;
    for (const conv::RgbaImage& image : images)
        pixels += size_t(image.width) * size_t(image.height);

    double encode = 1e30;
    size_t pngBytes = 0;
    for (int r = 0; r < repeat; ++r) {
        size_t bytes = 0;
        const auto start = Clock::now();
        for (const conv::RgbaImage& image : images)
            bytes += conv::EncodePng(image).size();
        encode = std::min(encode, Seconds(start));
        pngBytes = bytes;
    }
    double pooled = 1e30;
    for (int r = 0; r < repeat; ++r) {
        conv::TextureStore store;
        conv::TaskPool pool(threads);
        store.UsePool(&pool);
        const auto start = Clock::now();
        for (const std::vector<uint8_t>& bytes : distinct)
            store.Add(bytes.data(), bytes.size());
        pool.Run();
        pooled = std::min(pooled, Seconds(start));
        store.UsePool(nullptr);
    }
    const double megapixels = double(pixels) / 1e6;
    std::printf("%zu distinct images (%zu decoded), %.2f Mpixels\n", distinct.size(), images.size(),
                megapixels);
    std::printf("decode: %8.2f ms  %8.1f Mpixels/s\n", decode * 1000, megapixels / decode);
    std::printf("encode: %8.2f ms  %8.1f Mpixels/s  %.2f MiB of PNG\n", encode * 1000, megapixels / encode,
                double(pngBytes) / (1024.0 * 1024.0));
    std::printf("store:  %8.2f ms  %8.1f Mpixels/s  both, on a pool of %d threads\n", pooled * 1000,
                megapixels / pooled, threads);
    return 0;
}
