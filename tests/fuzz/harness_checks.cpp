/*
 * Turns a broken invariant into a process abort, which a fuzzer reports as a crash. The JSON and
 * path checks all end in one function that prints the reason and aborts, so a check that returns
 * has passed. Logging is silenced separately, through objects that live until the process exits.
 */
#include "fuzz/harness_checks.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/formats/wire_json.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::fuzz {

namespace fs = std::filesystem;

// A string_view need not end in NUL, so the length is passed to the format as its precision.
void require(bool condition, std::string_view what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()),
                     what.data());
        std::abort();
    }
}

void require_wire_json(const Json& message) {
    std::string text;
    try {
        text = core::to_wire_json(message);
    } catch (const std::exception& error) {
        // This aborts, so the parse check below is reached only with text that was really written.
        require(false, std::string("a client message cannot be written: ") + error.what());
    }
    require(Json::accept(text), "a client message is not JSON: " + text);
}

void require_contained(const fs::path& path) {
    require(path.is_relative() && !path.has_root_name() && !path.has_root_directory(),
            "not a relative path: " + path.string());
    for (const fs::path& part : path) {
        // A trailing slash gives an empty last part, so "a/" is refused, while a wholly empty path
        // has no parts and passes.
        require(!part.empty() && part != "." && part != "..",
                "a path leaves its folder: " + path.string());
    }
    // The same paths serve on Windows, where a first part such as "c:x" names another drive.
    const std::string first = path.begin() == path.end() ? std::string() : path.begin()->string();
    // The cast matters because isalpha is undefined for negative char values.
    require(!(first.size() >= 2 && first[1] == ':' &&
              std::isalpha(static_cast<unsigned char>(first[0])) != 0),
            "a path begins with a drive: " + path.string());
}

void require_only_beneath(const fs::path& folder, const fs::path& allowed) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path& found = it->path();
        // Compared part by part up to the shorter path: with "f/a" allowed, "f/a/b" is beneath and
        // "f" is above, but "f/x" differs at its second part and aborts.
        const auto [mismatch, end] =
            std::mismatch(allowed.begin(), allowed.end(), found.begin(), found.end());
        const bool beneath = mismatch == allowed.end();
        const bool above = end == found.end();  // a folder on the way to `allowed`
        require(beneath || above, "written outside its folder: " + found.string());
        require(!it->is_symlink(), "a symbolic link was written: " + found.string());
    }
}

void silence_log() {
    // No queue, no echo, no debug file: every line is accepted and dropped.
    static core::QueueLogger quiet({});
    // Declared after the logger it refers to, so it is destroyed first; being static, both are set
    // up once however often this is called.
    static core::LogCaptureInstallation installation(quiet);
}

}  // namespace panelora::fuzz
