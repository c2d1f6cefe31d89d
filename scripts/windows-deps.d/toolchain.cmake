# Cross-compiling the third-party libraries for 64-bit Windows with Debian's mingw-w64, POSIX
# thread model (the one std::thread needs, and the one the program is built with).
#
# Unlike the project's own toolchain file this one links the GCC runtime dynamically: Qt refuses
# a static runtime for a shared build, so every DLL here and the program share one copy of
# libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll.
#
# The install prefix comes from the environment (PANELORA_DEPS_PREFIX) so that CMake's
# try_compile projects, which re-read this file, see it as well.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT DEFINED ENV{PANELORA_DEPS_PREFIX})
    message(FATAL_ERROR "PANELORA_DEPS_PREFIX is not set: this file is used by scripts/windows-deps")
endif()
# The libraries built so far, then mingw's own (zlib from libz-mingw-w64-dev among them).
set(CMAKE_FIND_ROOT_PATH $ENV{PANELORA_DEPS_PREFIX} /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
