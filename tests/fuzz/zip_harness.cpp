// Archive member names, and whole archives extracted into a folder of their own.
#include <string>

#include "core/formats/zip_archive.hpp"
#include "fuzz/harness_checks.hpp"
#include "support/temp_dir.hpp"

namespace panelora::fuzz {

namespace fs = std::filesystem;

long long feed_zip_member_name(Input input) {
    const fs::path safe = core::safe_member_path(as_text(input));
    if (safe.empty()) {
        return 0;
    }
    require_contained(safe);
    require(safe.generic_string().find('\\') == std::string::npos,
            "a member path keeps a backslash");
    // What is safe stays as it is when made safe again.
    require(core::safe_member_path(safe.generic_string()) == safe,
            "a safe member path changed again");
    return std::distance(safe.begin(), safe.end());
}

long long feed_zip_archive(Input input) {
    static const test::TempDir archive_dir;
    // Two levels down, so that a member climbing out by one or two levels is still seen.
    static const test::TempDir extract_dir;
    const fs::path archive = archive_dir / "input.zip";
    const fs::path folder = extract_dir / "level" / "out";
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    test::write_file(archive, std::string(as_text(input)));

    long long written = 0;
    try {
        const core::ZipReader reader(archive);
        written = static_cast<long long>(reader.extract_all(folder));
    } catch (const std::exception&) {
        // a damaged or hostile archive is refused; the check below still applies
    }
    require_only_beneath(extract_dir.path(), folder);
    return written;
}

}  // namespace panelora::fuzz
