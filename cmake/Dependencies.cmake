# Third-party libraries: Debian's packages natively (see scripts/setup); for the Windows build,
# their builds of scripts/windows-deps (cmake/WindowsThirdParty.cmake).
find_package(Threads REQUIRED)
if(WIN32)
    include(cmake/WindowsThirdParty.cmake)
    return()
endif()

find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)

# Debian's libzip CMake package names tools (zipcmp, ...) that libzip-dev does not ship, so
# pkg-config finds it instead.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# OpenCV: Debian's packages of the three modules used here ship no CMake package, so the
# headers and libraries are found directly and gathered into one imported target.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
set(OPENCV_LIBRARIES)
foreach(module core imgproc imgcodecs)
    find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
    list(APPEND OPENCV_LIBRARIES ${OPENCV_${module}_LIBRARY})
endforeach()
add_library(opencv_imaging INTERFACE IMPORTED)
target_include_directories(opencv_imaging SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(opencv_imaging INTERFACE ${OPENCV_LIBRARIES})
