#include "core/configuration/settings_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/platform/paths.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

class SettingsStoreTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::filesystem::path file = dir / "PaneloraServer" / "settings.json";
    JsonFileSettingsStore store{file};
};

TEST_F(SettingsStoreTest, ValuesSurviveARoundTripThroughTheFile) {
    store.set_reg_value("WSPort", 9000);
    store.set_reg_value("XPlanePath", "/games/X-Plane 12");
    store.set_reg_value("DebugMode", true);

    const JsonFileSettingsStore reopened(file);
    EXPECT_EQ(reopened.get_reg_value("WSPort"), 9000);
    EXPECT_EQ(reopened.get_reg_value("XPlanePath"), "/games/X-Plane 12");
    EXPECT_EQ(reopened.get_reg_value("DebugMode"), 1) << "flags are stored as 0 and 1";
    EXPECT_EQ(test::read_file(file),
              "{\n    \"WSPort\": 9000,\n    \"XPlanePath\": \"/games/X-Plane 12\",\n"
              "    \"DebugMode\": 1\n}");
    // The write goes through a temporary file that must not be left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(SettingsStoreTest, MissingValuesGiveTheCallersDefault) {
    EXPECT_EQ(store.get_reg_value("XPlanePath"), 0) << "a fresh installation has no X-Plane path";
    EXPECT_EQ(store.get_reg_value("VerifyFirewall", 1), 1);
    store.set_reg_value("DebugMode", 0);
    EXPECT_EQ(store.get_reg_value("StartMinimized", 0), 0);
}

TEST_F(SettingsStoreTest, UnreadableFileCountsAsEmptyAndIsReplacedByTheNextWrite) {
    for (const char* broken : {"{\"WSPort\": 9000,", "[1, 2, 3]", "\xff\xfe garbage"}) {
        test::write_file(file, broken);
        EXPECT_EQ(store.get_reg_value("WSPort", 8080), 8080) << broken;

        store.set_reg_value("DebugMode", 1);
        EXPECT_EQ(store._load_settings_json(), Json({{"DebugMode", 1}})) << broken;
    }
}

TEST_F(SettingsStoreTest, WebSocketPortComesFromTheSettingOr8080) {
    const struct {
        Json stored;
        std::uint16_t port;
    } cases[] = {
        {nullptr, 8080},  // absent
        {9000, 9000},          {"9100", 9100}, {" 9200 ", 9200}, {"not a number", 8080},
        {"90x", 8080},         {0, 8080},      {70000, 8080},    {-1, 8080},
        {Json::array(), 8080}, {9100.7, 9100}, {1e300, 8080},    {-1e300, 8080},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        if (!c.stored.is_null()) {
            store.set_reg_value("WSPort", c.stored);
        }
        EXPECT_EQ(_get_ws_port(store), c.port) << c.stored.dump();
    }
}

TEST_F(SettingsStoreTest, SwitchesReadNumbersAndBooleansAndFallBackOnAnythingElse) {
    const struct {
        Json stored;
        int fallback;
        bool on;
    } cases[] = {
        {nullptr, 1, true},
        {nullptr, 0, false},
        {0, 1, false},
        {1, 0, true},
        {false, 1, false},
        {true, 0, true},
        {0.0, 1, false},
        {2, 0, true},
        {"0", 1, true},
        {"1", 0, false},
        {Json::array(), 1, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        if (!c.stored.is_null()) {
            store.set_reg_value("VerifyFirewall", c.stored);
        }
        EXPECT_EQ(setting_on(store, "VerifyFirewall", c.fallback), c.on)
            << c.stored.dump() << " with fallback " << c.fallback;
    }
}

TEST(AppDataPathTest, IsCreatedUnderTheUsersDataFolder) {
    const test::TempDir home;
#if defined(_WIN32)
    // Windows: the roaming application data folder.
    test::set_environment("APPDATA", home.path().string());
    const std::filesystem::path expected = home / "PaneloraServer";
#else
    test::set_environment("HOME", home.path().string());
    const std::filesystem::path expected = home / ".config" / "PaneloraServer";
#endif
    const std::filesystem::path folder = get_app_data_path();
    EXPECT_EQ(folder, expected);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace panelora::core
