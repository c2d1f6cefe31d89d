# The third-party libraries of the Windows build (mingw-w64, cmake/mingw-w64-x86_64.cmake): every
# compiled one from the prefix that scripts/windows-deps builds from Debian's sources, whose
# panelora-deps.cmake the build includes (-DCMAKE_PROJECT_INCLUDE=<prefix>/panelora-deps.cmake;
# scripts/test --windows passes it); the header-only ones from the Debian host's packages.
if(NOT DEFINED PANELORA_WINDOWS_DEPS_PREFIX)
    message(FATAL_ERROR "The Windows build needs the libraries of scripts/windows-deps: configure "
                        "with -DCMAKE_PROJECT_INCLUDE=$(scripts/windows-deps --print-prefix)/panelora-deps.cmake "
                        "(scripts/test --windows does)")
endif()

# Boost and nlohmann/json: a folder of links to just their header folders (never the whole
# /usr/include, whose glibc headers would shadow mingw's).
set(PANELORA_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third-party-include)
file(MAKE_DIRECTORY ${PANELORA_THIRD_PARTY_INCLUDE})
foreach(folder boost nlohmann)
    if(NOT EXISTS /usr/include/${folder})
        message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup --windows")
    endif()
    file(CREATE_LINK /usr/include/${folder} ${PANELORA_THIRD_PARTY_INCLUDE}/${folder} SYMBOLIC)
endforeach()
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${PANELORA_THIRD_PARTY_INCLUDE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
                           ${PANELORA_THIRD_PARTY_INCLUDE})

find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
add_library(opencv_imaging INTERFACE IMPORTED)
target_link_libraries(opencv_imaging INTERFACE ${OpenCV_LIBS})
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# OpenSSL is the tests' alone (their local HTTPS stand-ins): panelora-deps.cmake points
# find_package at a prefix of its own, and the program speaks TLS through libcurl on Schannel.
if(BUILD_TESTING)
    find_package(OpenSSL 3 REQUIRED)
endif()

# Where the test programs go: a folder of their own with every DLL they load (OpenSSL's among
# them), so that the program's folder, bin/, holds exactly what is shipped.
set(PANELORA_WINDOWS_TEST_BIN ${CMAKE_BINARY_DIR}/test-bin)

# For helpers that tests copy to folders of their own (a stand-in started under X-Plane's name,
# the stand-in SimConnect.dll): the GCC runtime inside, so that they run without DLLs beside them.
function(panelora_link_runtime_statically target)
    target_link_options(${target} PRIVATE -static)
endfunction()

# The folder Qt looks for `plugin` in, beside the program: platforms, imageformats, ...
function(panelora_qt_plugin_kind plugin out)
    get_filename_component(kind ${plugin} DIRECTORY)
    get_filename_component(kind ${kind} NAME)
    set(${out} ${kind} PARENT_SCOPE)
endfunction()

# Into `out`: the commands that copy the DLLs given after `dir` and Qt's plugins into `dir`.
function(panelora_windows_runtime_copies out dir)
    set(commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ARGN} ${dir})
    foreach(plugin ${PANELORA_WINDOWS_DEPS_PLUGINS})
        panelora_qt_plugin_kind(${plugin} kind)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/${kind}
             COMMAND ${CMAKE_COMMAND} -E copy_if_different ${plugin} ${dir}/${kind})
    endforeach()
    set(${out} ${commands} PARENT_SCOPE)
endfunction()

# Copies every runtime file of the prefix the program needs beside `target`'s executable after
# each link: the DLLs, and Qt's plugins in the folders Qt looks for them in (platforms/,
# imageformats/). The same files are installed (src/app/CMakeLists.txt).
function(panelora_deploy_windows_runtime target)
    panelora_windows_runtime_copies(commands $<TARGET_FILE_DIR:${target}>
                                    ${PANELORA_WINDOWS_DEPS_DLLS})
    add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
endfunction()

# The target `windows_test_runtime`: the program's DLLs and plugins, OpenSSL's and Qt's test
# library, in the test programs' folder (copied again only when the prefix changes).
function(panelora_add_windows_test_runtime)
    set(dir ${PANELORA_WINDOWS_TEST_BIN})
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/windows_test_runtime.stamp)
    set(test_dlls ${PANELORA_WINDOWS_DEPS_OPENSSL_DLLS} ${PANELORA_WINDOWS_DEPS_QTTEST_DLL})
    panelora_windows_runtime_copies(commands ${dir} ${PANELORA_WINDOWS_DEPS_DLLS} ${test_dlls})
    set(commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dir} ${commands})
    add_custom_command(OUTPUT ${stamp} ${commands} COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${PANELORA_WINDOWS_DEPS_DLLS} ${test_dlls}
                ${PANELORA_WINDOWS_DEPS_PLUGINS}
        COMMENT "Copying the DLLs the tests load" VERBATIM)
    add_custom_target(windows_test_runtime DEPENDS ${stamp})
endfunction()
