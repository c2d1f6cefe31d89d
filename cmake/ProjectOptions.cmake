# Warnings and language settings shared by every target of the project.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
if(MSVC)
    # The full Windows build (CMakePresets.json): MSVC's own spelling of the same discipline.
    target_compile_options(project_options INTERFACE /W4 /permissive- /utf-8 /EHsc)
    if(DEFINED ENV{CI} OR PANELORA_WERROR)
        target_compile_options(project_options INTERFACE /WX)
    endif()
    return()
endif()
target_compile_options(project_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wformat=2
    -Wimplicit-fallthrough)
if(DEFINED ENV{CI} OR PANELORA_WERROR)
    target_compile_options(project_options INTERFACE -Werror)
endif()
