// libFuzzer entry: each input is read as a library index file. Besides the sanitizers, an index whose text,
// written again and read back, is not the same text stops the run: what the reader keeps, it keeps whole.
#include "materials/library_index.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LibraryIndex index;
    index.Parse(reinterpret_cast<const char*>(data), size);
    const std::string text = index.Serialise();
    LibraryIndex again;
    again.Parse(text.data(), text.size());
    if (again.size() != index.size() || again.Serialise() != text) {
        std::fprintf(stderr, "flfuzz_index: the index read back differs from the one written\n");
        std::abort();
    }
    return 0;
}
