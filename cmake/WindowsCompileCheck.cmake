# Every translation unit of src/ outside the Qt front end (src/ui, src/app), compiled with the
# Windows compiler against the headers of the libraries that have no Windows build here (SQLite,
# libcurl, libzip, OpenCV, OpenSSL): Windows compile errors in the code this build cannot link
# show up all the same. The objects are never linked; Ninja and ccache keep the check
# incremental. The POSIX halves of the platform layer (*_posix.cpp) are left out: Windows has
# its own (*_windows.cpp), which are part of the check as well.
set(PANELORA_CHECK_INCLUDE ${CMAKE_BINARY_DIR}/check-include)
set(PANELORA_CHECK_ARCH_INCLUDE ${CMAKE_BINARY_DIR}/check-include-arch)
file(MAKE_DIRECTORY ${PANELORA_CHECK_INCLUDE} ${PANELORA_CHECK_ARCH_INCLUDE})
foreach(entry sqlite3.h zip.h zipconf.h opencv4 openssl)
    file(CREATE_LINK /usr/include/${entry} ${PANELORA_CHECK_INCLUDE}/${entry} SYMBOLIC)
endforeach()
# Debian keeps the architecture-specific parts of these in a folder of their own.
file(CREATE_LINK /usr/include/x86_64-linux-gnu/curl ${PANELORA_CHECK_INCLUDE}/curl SYMBOLIC)
file(CREATE_LINK /usr/include/x86_64-linux-gnu/openssl ${PANELORA_CHECK_ARCH_INCLUDE}/openssl
     SYMBOLIC)

file(GLOB_RECURSE PANELORA_CHECKED_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
list(FILTER PANELORA_CHECKED_SOURCES EXCLUDE REGEX "/src/(ui|app)/|_posix\\.cpp$")

add_library(windows_compile_check OBJECT EXCLUDE_FROM_ALL ${PANELORA_CHECKED_SOURCES})
target_include_directories(windows_compile_check PRIVATE
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
target_include_directories(windows_compile_check SYSTEM PRIVATE
    ${PANELORA_CHECK_INCLUDE} ${PANELORA_CHECK_ARCH_INCLUDE} ${PANELORA_CHECK_INCLUDE}/opencv4
    ${PANELORA_THIRD_PARTY_INCLUDE})
target_compile_definitions(windows_compile_check PRIVATE
    NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE _WIN32_WINNT=0x0A00
    BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)
# Only the compiler's verdict counts: no optimisation, no debug information. Warnings are errors
# here always, as they are in CI's native build.
target_compile_options(windows_compile_check PRIVATE -O0 -g0 -Werror)
target_link_libraries(windows_compile_check PRIVATE project_options)
