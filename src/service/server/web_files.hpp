#pragma once

#include <span>
#include <string_view>

namespace panelora::service {

// A file of the cockpit page, compiled into the program from resources/web (the generated
// web_files.cpp of the build folder defines the list).
struct WebFile {
    std::string_view name;  // the file's name, e.g. "cockpit.js"
    std::span<const unsigned char> bytes;
};

std::span<const WebFile> web_files();

}  // namespace panelora::service
