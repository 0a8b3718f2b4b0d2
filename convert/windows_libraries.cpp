// The Windows build compiles in what Debian's native packages hold as libraries: stb_image (the Targa
// decoder), stb_image_write (PNG) and tinygltf.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
