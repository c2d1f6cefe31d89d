#include "core/platform/paths.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

namespace fs = std::filesystem;

// The same program finds its icons where the build leaves them and where a package puts them,
// and never in a share folder that does not belong to an installation prefix.
TEST(PathsTest, ResourcesAreFoundBesideTheExecutableThenUnderTheInstallationPrefix) {
    const test::TempDir root;
    const fs::path build_bin = root / "build" / "bin";
    const fs::path usr_bin = root / "usr" / "bin";
    const fs::path both_bin = root / "both" / "bin";
    const fs::path other = root / "opt" / "panelora";
    const fs::path empty_bin = root / "empty" / "bin";
    for (const fs::path& dir : {build_bin / "resources", root / "usr" / "share" / "panelora-server",
                                both_bin / "resources", root / "both" / "share" / "panelora-server",
                                root / "opt" / "share" / "panelora-server", other, empty_bin}) {
        fs::create_directories(dir);
    }

    const struct {
        fs::path executable_dir;
        fs::path expected;
    } cases[] = {
        {build_bin, build_bin / "resources"},
        {usr_bin, root / "usr" / "share" / "panelora-server"},
        {usr_bin.string() + "/", root / "usr" / "share" / "panelora-server"},
        {both_bin, both_bin / "resources"},
        {other, other / "resources"},
        {empty_bin, empty_bin / "resources"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_resource_dir(c.executable_dir).lexically_normal(),
                  c.expected.lexically_normal())
            << c.executable_dir;
    }
}

TEST(PathsTest, InstalledConfigurationFolderFollowsThePrefix) {
    const struct {
        const char* executable_dir;
        const char* expected;
    } cases[] = {
        {"/usr/bin", "/etc/panelora-server"},
        {"/usr/bin/", "/etc/panelora-server"},
        {"/tmp/unpacked/usr/bin", "/tmp/unpacked/etc/panelora-server"},
        {"/usr/local/bin", "/usr/local/etc/panelora-server"},
        {"/home/pilot/.local/bin", "/home/pilot/.local/etc/panelora-server"},
        {"/opt/panelora", ""},
        {"/home/pilot/Downloads", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installed_config_dir(c.executable_dir).generic_string(), c.expected)
            << c.executable_dir;
    }
}

// Every text of the program is UTF-8: a folder name outside ASCII comes through both ways, and
// names a real folder.
TEST(PathsTest, PathsBecomeUtf8TextAndBack) {
    const test::TempDir dir;
    const fs::path folder = dir / u8"\u0141ukasz \u0418\u0432\u0430\u043d" / u8"X-Plane 12";
    const std::string text = utf8_path(folder);
    EXPECT_NE(text.find("\xC5\x81ukasz \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"), std::string::npos)
        << text;
    EXPECT_EQ(path_from_utf8(text), folder);
    fs::create_directories(path_from_utf8(text));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(path_from_utf8(""), fs::path());
}

}  // namespace
}  // namespace panelora::core
