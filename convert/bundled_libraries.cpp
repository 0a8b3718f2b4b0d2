// Compiled in, in both builds, what Debian's packages hold as shared libraries: stb_image (the Targa
// decoder), stb_image_write (PNG on Windows) and tinygltf. Linked in, they cost a run nothing to load.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
