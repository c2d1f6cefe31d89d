#include "xplane/installation.hpp"

#include <gtest/gtest.h>

#include "support/fake_process.hpp"
#include "support/temp_dir.hpp"

namespace panelora::xplane {
namespace {

namespace fs = std::filesystem;

class InstallationTest : public ::testing::Test {
  protected:
    // Each call builds a new object over the same state, so whatever carries over from one call to
    // the next is held in the state or the settings, not in the object.
    XplaneInstallation installation() {
        return XplaneInstallation(config, state, settings, home.path());
    }

    test::TempDir home;  // a home folder without any X-Plane
    test::TempDir tree;
    core::Config config;
    core::State state;
    // Its path is built from the home folder, so it has to be declared after it.
    core::JsonFileSettingsStore settings{home / ".config" / "settings.json"};
};

TEST_F(InstallationTest, TheChosenFolderCountsOnlyWhenItLooksLikeXPlane) {
    settings.set_reg_value("XPlanePath", tree.path().string());
    EXPECT_EQ(installation().resolve_xplane_path(), std::nullopt)
        << "an empty folder is not X-Plane";

    // One marker is enough, and a directory of that name counts even for the executable. The state
    // is new in each round, because a path cached in the first round would answer for the later
    // ones.
    for (const char* marker : {"Resources", "X-Plane.exe", "X-Plane.app"}) {
        const test::TempDir candidate;
        fs::create_directories(candidate / marker);
        core::State fresh;
        settings.set_reg_value("XPlanePath", candidate.path().string());
        EXPECT_EQ(XplaneInstallation(config, fresh, settings, home.path()).resolve_xplane_path(),
                  candidate.path())
            << marker;
        EXPECT_EQ(fresh.CACHED_XPLANE_PATH.get(), candidate.path().string());
    }
}

TEST_F(InstallationTest, TheFirstFindIsKeptForTheRun) {
    fs::create_directories(tree / "Resources");
    config.XPLANE_PATH_OVERRIDE = tree.path().string();
    const auto found = installation().resolve_xplane_path();
    EXPECT_EQ(found, tree.path());
    // The override now names another folder, so the unchanged answer shows that the cached path is
    // consulted first.
    config.XPLANE_PATH_OVERRIDE = "/somewhere/else";
    EXPECT_EQ(installation().resolve_xplane_path(), found);
}

TEST_F(InstallationTest, ThePluginFolderMustExist) {
    fs::create_directories(tree / "Resources" / "plugins");
    config.XPLANE_PATH_OVERRIDE = tree.path().string();
    // The plugins folder alone is not enough: the result stays empty until the PaneloraBridge
    // folder inside it exists.
    EXPECT_EQ(installation().get_rez_plugin_dir(), std::nullopt);
    fs::create_directories(tree / "Resources" / "plugins" / "PaneloraBridge");
    EXPECT_EQ(installation().get_rez_plugin_dir(),
              tree / "Resources" / "plugins" / "PaneloraBridge");
}

TEST_F(InstallationTest, InstallationPlacesInTheHomeFolderAreSearched) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows finds X-Plane through the registry, not in the home folder: "
                    "windows_tests cover its places";
#endif
    EXPECT_EQ(installation().find_xplane_via_registry(), std::nullopt);
    const fs::path steam = home / ".local/share/Steam/steamapps/common/X-Plane 12";
    fs::create_directories(steam);
    test::write_file(steam / "X-Plane-x86_64", "");
    EXPECT_EQ(installation().find_xplane_via_registry(), steam);
    const fs::path own = home / "X-Plane 11";
    fs::create_directories(own);
    test::write_file(own / "X-Plane.exe", "");
    EXPECT_EQ(installation().find_xplane_via_registry(), own)
        << "the home folder's own comes before Steam's";
    fs::create_directories(home / "X-Plane 12");
    test::write_file(home / "X-Plane 12" / "X-Plane-x86_64", "");
    EXPECT_EQ(installation().find_xplane_via_registry(), home / "X-Plane 12");
}

TEST_F(InstallationTest, TheRunningXPlaneShowsWhereItLives) {
    EXPECT_EQ(installation().get_xplane_path(), std::nullopt);
    fs::create_directories(tree / "Resources");
    test::FakeProcess xplane(test::FakeProcess::XPLANE, tree.path());
    std::optional<fs::path> found;
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        found = installation().get_xplane_path();
    }
    EXPECT_EQ(found, tree.path());
    EXPECT_EQ(state.CACHED_XCRAFTS_PATH.get(), tree.path().string());
    EXPECT_EQ(installation().resolve_xplane_path(), tree.path())
        << "no setting: the running X-Plane";
}

}  // namespace
}  // namespace panelora::xplane
