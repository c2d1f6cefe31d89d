// The settings store on the registry of a throw-away Wine prefix.
#include <gtest/gtest.h>

#include "core/configuration/settings_store.hpp"
#include "core/platform/os_services.hpp"
#include "core/platform/win_registry.hpp"
#include "windows/windows_test_support.hpp"

namespace panelora::core {
namespace {

// The kind a value was stored with, read past the store.
DWORD stored_kind(const std::string& key_path, const std::string& name) {
    // Passing no data buffer asks for the kind alone. If the value cannot be read this stays
    // REG_NONE, which matches none of the kinds the tests expect.
    DWORD kind = REG_NONE;
    ::RegGetValueW(HKEY_CURRENT_USER, win::widen(key_path).c_str(), win::widen(name).c_str(),
                   RRF_RT_ANY, &kind, nullptr, nullptr);
    return kind;
}

TEST(RegistrySettingsTest, AFreshStoreGivesTheDefaults) {
    const test::ScratchKey key;
    const win::RegistrySettingsStore settings(key.path());

    EXPECT_EQ(settings.get_reg_value("XPlanePath"), Json(0));  // callers read 0 as no path
    // The second argument is what comes back for a value that is not stored.
    EXPECT_EQ(settings.get_reg_value("VerifyFirewall", 1), Json(1));
    EXPECT_EQ(settings.get_reg_value("SkunkcraftsUpdater", 1), Json(1));
    EXPECT_EQ(_get_ws_port(settings), 8080);
}

TEST(RegistrySettingsTest, ValuesComeBackInTheKindTheyWereStoredWith) {
    const test::ScratchKey key;
    win::RegistrySettingsStore settings(key.path());
    // Each case is written, read back through the store and then checked for its registry kind.
    // The two JSON values differ where the kind is not kept: true comes back as 1, and -5 as the
    // text "-5", because a DWORD holds only whole numbers from 0 to 4294967295.
    struct Case {
        const char* name;
        Json value;
        Json read_back;
        DWORD kind;
    };
    const Case cases[] = {
        {"WSPort", 9000, 9000, REG_DWORD},
        {"DebugMode", true, 1, REG_DWORD},
        {"StartMinimized", false, 0, REG_DWORD},
        {"XPlanePath", "D:\\X-Plane 12 \u00e9t\u00e9", "D:\\X-Plane 12 \u00e9t\u00e9", REG_SZ},
        // Nothing a DWORD can hold: kept whole as text rather than cut.
        {"Negative", -5, "-5", REG_SZ},
        {"Ratio", 0.5, "0.5", REG_SZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings.set_reg_value(c.name, c.value));
        EXPECT_EQ(settings.get_reg_value(c.name), c.read_back);
        EXPECT_EQ(stored_kind(key.path(), c.name), c.kind);
    }
    // The loop left WSPort at 9000. Overwriting it with text that is no number makes the port fall
    // back to the default 8080 instead of failing.
    EXPECT_EQ(_get_ws_port(settings), 9000);
    ASSERT_TRUE(settings.set_reg_value("WSPort", "not a port"));
    EXPECT_EQ(_get_ws_port(settings), 8080);
}

TEST(RegistrySettingsTest, ThePlatformStoreIsTheUsersApplicationKey) {
    const std::string key_path = Config{}.REG_PATH;
    // This is the application's fixed key rather than a scratch one, so it is removed before the
    // test and again at the end.
    test::delete_user_key(key_path);
    const auto settings = platform::open_settings_store();
    ASSERT_TRUE(settings->set_reg_value("DebugMode", 1));

    // The path is spelled out here while stored_kind below takes it from Config, so changing
    // REG_PATH alone makes this test fail.
    const auto key = win::RegistryKey::open(HKEY_CURRENT_USER, "Software\\PaneloraServer");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value("DebugMode"), Json(1));
    EXPECT_EQ(stored_kind(key_path, "DebugMode"), static_cast<DWORD>(REG_DWORD));
    test::delete_user_key(key_path);
}

}  // namespace
}  // namespace panelora::core
