// X-Plane's installation places on Windows: X-Plane's own registry entries and Steam's libraries,
// pointing into a temporary tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/platform/os_services.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/win_registry.hpp"
#include "support/temp_dir.hpp"
#include "windows/windows_test_support.hpp"
#include "xplane/installation.hpp"

namespace panelora::xplane {
namespace {

namespace fs = std::filesystem;
namespace win = core::win;

constexpr const char* LOCATIONS = "Software\\Laminar Research\\X-Plane Locations";
constexpr const char* STEAM = "Software\\Valve\\Steam";

// Both keys are the paths the look-up itself reads, not scratch ones, so they are deleted before
// and after each test. What one test records, or a run that broke off left behind, cannot decide
// the next result. The folders the entries name live under the temporary directory.
class InstallationPlacesTest : public ::testing::Test {
  protected:
    InstallationPlacesTest() { clear(); }
    ~InstallationPlacesTest() override { clear(); }

    static void clear() {
        test::delete_user_key(LOCATIONS);
        test::delete_user_key(STEAM);
    }

    // An X-Plane folder: it counts by its executable.
    fs::path xplane_folder(const fs::path& folder) {
        test::write_file(folder / "X-Plane.exe", "");
        return folder;
    }

    // Runs the registry search directly, not through resolve_xplane_path, which the last test uses
    // for the cache and the setting. The installation is built anew on each call, after the test
    // has written its keys, but shares the fixture's state.
    std::optional<fs::path> found() {
        const XplaneInstallation installation(config, state, settings);
        return installation.find_xplane_via_registry();
    }

    const test::TempDir dir;
    const core::Config config;
    core::State state;
    // Nothing here writes to this key, so no chosen XPlanePath competes with the places under
    // test.
    const win::RegistrySettingsStore settings{"Software\\PaneloraTests\\Unused"};
};

TEST_F(InstallationPlacesTest, NothingRecordedFindsNothing) {
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(InstallationPlacesTest, XPlanesOwnEntriesAreTriedInOrderWithForwardSlashesTurned) {
    const fs::path empty = dir / "Old X-Plane";  // recorded, but no longer installed
    fs::create_directories(empty);
    const fs::path xplane = xplane_folder(dir / "X-Plane 12");
    auto key = win::RegistryKey::create(HKEY_CURRENT_USER, LOCATIONS);
    ASSERT_TRUE(key);
    // The folder is the name of the registry value and its data stays empty. This folder exists
    // but holds no X-Plane.exe, so the search has to pass over it and go on to the next entry.
    ASSERT_TRUE(key->set_text(empty.string(), ""));
    std::string forward = xplane.string();
    std::replace(forward.begin(), forward.end(), '\\', '/');
    ASSERT_TRUE(key->set_text(forward, ""));

    const auto result = found();
    ASSERT_TRUE(result);
    // Compared as text on purpose: path comparison and fs::equivalent both accept either slash, so
    // they would not show whether the slashes were turned.
    EXPECT_EQ(result->string(), xplane.string());
}

TEST_F(InstallationPlacesTest, SteamLibrariesAreSearchedThroughLibraryFolders) {
    const fs::path steam = dir / "Steam";
    const fs::path library = dir / "Games" / "SteamLibrary";
    // Backslashes are escaped in the file.
    const auto quoted = [](const fs::path& path) {
        std::string text = "\"";
        for (const char c : path.string()) {
            // The folder C:\Games, for example, is written as "C:\\Games" with its quotes.
            text += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        return text + "\"";
    };
    test::write_file(steam / "steamapps" / "libraryfolders.vdf",
                     "\"libraryfolders\"\n{\n"
                     "\t\"0\"\n\t{\n\t\t\"path\"\t\t" +
                         quoted(steam) +
                         "\n\t}\n"
                         "\t\"1\"\n\t{\n\t\t\"path\"\t\t" +
                         quoted(library) +
                         "\n"
                         "\t\t\"apps\"\n\t\t{\n\t\t\t\"2014780\"\t\t\"1\"\n\t\t}\n\t}\n}\n");
    // Only the second library holds X-Plane. The search must therefore read libraryfolders.vdf
    // from the folder in SteamPath and go on past library "0", which is the Steam folder itself.
    const fs::path xplane = xplane_folder(library / "steamapps" / "common" / "X-Plane 12");
    auto key = win::RegistryKey::create(HKEY_CURRENT_USER, STEAM);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_text("SteamPath", steam.string()));

    const auto result = found();
    ASSERT_TRUE(result);
    EXPECT_TRUE(fs::equivalent(*result, xplane));
}

TEST(MachineIdTest, TheProductUuidIsAbsentOrWrittenAsTheManagementInterfaceShowsIt) {
    const auto uuid = core::platform::system_product_uuid();
    if (uuid) {
        // Thirty-two hexadecimal digits in groups of 8, 4, 4, 4 and 12 plus four dashes make 36
        // characters, which puts the dashes at 8, 13, 18 and 23. Lower-case digits fail, and a
        // machine that gives no UUID passes.
        ASSERT_EQ(uuid->size(), 36U);
        for (std::size_t i = 0; i < uuid->size(); ++i) {
            const char c = (*uuid)[i];
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(c, '-');
            } else {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *uuid;
            }
        }
    }
}

// A folder with letters outside ASCII (a user folder such as C:\Users\Łukasz) is found through
// X-Plane's entries, comes back from the cache, and is read from the XPlanePath setting: the cache
// and the setting keep it as UTF-8 text.
TEST_F(InstallationPlacesTest, AFolderOutsideAsciiIsFoundCachedAndReadFromTheSetting) {
    const fs::path xplane =
        xplane_folder(dir / u8"\u0141ukasz \u0418\u0432\u0430\u043d" / "X-Plane 12");
    auto key = win::RegistryKey::create(HKEY_CURRENT_USER, LOCATIONS);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_text(core::utf8_path(xplane), ""));
    EXPECT_EQ(found(), xplane);
    const XplaneInstallation installation(config, state, settings);
    EXPECT_EQ(installation.resolve_xplane_path(), xplane);
    EXPECT_EQ(installation.resolve_xplane_path(), xplane) << "from the cache";

    // With X-Plane's entries gone and a fresh State below, neither the registry search nor the
    // earlier cache can supply the folder, so the XPlanePath setting is the one source left.
    clear();
    const test::ScratchKey own;
    win::RegistrySettingsStore chosen(own.path());
    chosen.set_reg_value("XPlanePath", core::utf8_path(xplane));
    core::State fresh;
    EXPECT_EQ(XplaneInstallation(config, fresh, chosen).resolve_xplane_path(), xplane);
}

}  // namespace
}  // namespace panelora::xplane
