# Header-only libraries for the mingw build, taken from the Debian host's packages: a folder of
# links to just their header folders (never the whole /usr/include, whose glibc headers would
# shadow mingw's). The syntax-only check adds the headers of the libraries that have no Windows
# build here (SQLite, libcurl, libzip, OpenCV).
set(PANELORA_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${PANELORA_THIRD_PARTY_INCLUDE})
foreach(folder boost nlohmann)
    if(NOT EXISTS /usr/include/${folder})
        message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${PANELORA_THIRD_PARTY_INCLUDE}/${folder} SYMBOLIC)
endforeach()

add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${PANELORA_THIRD_PARTY_INCLUDE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
                           ${PANELORA_THIRD_PARTY_INCLUDE})
