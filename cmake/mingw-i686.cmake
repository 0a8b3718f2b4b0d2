# Cross build for 32-bit Windows with mingw-w64 (i686). The posix thread model gives std::thread and
# std::mutex; libgcc, libstdc++ and winpthread are linked statically so the binaries need only the
# system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(FL_MINGW_PREFIX i686-w64-mingw32)

find_program(FL_MINGW_CC NAMES ${FL_MINGW_PREFIX}-gcc-posix ${FL_MINGW_PREFIX}-gcc REQUIRED)
find_program(FL_MINGW_CXX NAMES ${FL_MINGW_PREFIX}-g++-posix ${FL_MINGW_PREFIX}-g++ REQUIRED)
find_program(FL_MINGW_RC NAMES ${FL_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_C_COMPILER ${FL_MINGW_CC})
set(CMAKE_CXX_COMPILER ${FL_MINGW_CXX})
set(CMAKE_RC_COMPILER ${FL_MINGW_RC})

set(CMAKE_FIND_ROOT_PATH /usr/${FL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes winpthread from its archive too; without it libwinpthread-1.dll would be needed.
set(FL_MINGW_STATIC_LINK "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${FL_MINGW_STATIC_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${FL_MINGW_STATIC_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${FL_MINGW_STATIC_LINK}")
