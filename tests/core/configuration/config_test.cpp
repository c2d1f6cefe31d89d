#include "core/configuration/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/platform/paths.hpp"
#include "support/environment.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::core {
namespace {

TEST(ConfigTest, DefaultsAreTheProductionValues) {
    const Config config;
    EXPECT_EQ(config.XPLANE_IP, "127.0.0.1");
    EXPECT_EQ(config.XPLANE_PORT, 49000);
    EXPECT_EQ(config.MY_PORT, 49005);
    EXPECT_EQ(config.WS_PORT, 8080);
    EXPECT_EQ(config.DISCOVERY_BROADCAST_PORT, 49002);
    EXPECT_EQ(config.VERSION, APP_VERSION);
    EXPECT_EQ(config.UDP_CHUNK_MAX_PAYLOAD, 1394);
    EXPECT_EQ(config.DISCOVERY_ADDRESS, "255.255.255.255");
    EXPECT_TRUE(config.deployment.XOR_KEY.empty());
    EXPECT_TRUE(config.deployment.FTP_PASS.empty());
}

TEST(ConfigTest, DeploymentFileFillsItsValuesAndKeepsDefaultsForTheRest) {
    const test::TempDir dir;
    test::write_file(dir / "deployment.json", R"({
        "XOR_KEY": "0123456789abcdef0123456789abcdef",
        "FTP_HOST": "127.0.0.1",
        "DISCOVERY_ADDRESS": "127.255.255.255",
        "WS_ALLOWED_ORIGINS": "https://panel.example:8443",
        "ANALYTICS_ENDPOINT": "",
        "MEASUREMENT_ID": 42,
        "AdminMachineId": null,
        "MY_PORT": 0,
        "XPLANE_PORT": 70000,
        "UNKNOWN_MEMBER": "ignored"
    })");
    test::CapturedLog log;
    Config config;
    ASSERT_TRUE(load_deployment_file(dir / "deployment.json", config));
    EXPECT_EQ(config.deployment.XOR_KEY, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(config.deployment.FTP_HOST, "127.0.0.1");
    EXPECT_EQ(config.DISCOVERY_ADDRESS, "127.255.255.255");
    EXPECT_EQ(config.WS_ALLOWED_ORIGINS, "https://panel.example:8443");
    EXPECT_EQ(config.ANALYTICS_ENDPOINT, Config{}.ANALYTICS_ENDPOINT) << "empty keeps the default";
    EXPECT_TRUE(config.deployment.MEASUREMENT_ID.empty());
    EXPECT_TRUE(log.contains("MEASUREMENT_ID must be a text"));
    EXPECT_EQ(config.MY_PORT, 0) << "tests move ports to ephemeral ones";
    EXPECT_EQ(config.XPLANE_PORT, 49000);
    EXPECT_TRUE(log.contains("XPLANE_PORT must be a port number"));
}

TEST(ConfigTest, UnusableDeploymentFilesAreReported) {
    const test::TempDir dir;
    test::write_file(dir / "broken.json", "{\"XOR_KEY\": ");
    test::CapturedLog log;
    Config config;
    EXPECT_FALSE(load_deployment_file(dir / "broken.json", config));
    EXPECT_FALSE(load_deployment_file(dir / "missing.json", config));
    EXPECT_TRUE(log.contains("Cannot read deployment file"));
    EXPECT_TRUE(log.contains("is not a JSON object"));
}

TEST(ConfigTest, DeploymentFileIsFoundByOptionThenEnvironment) {
    test::set_environment("PANELORA_CONFIG", "/from/environment.json");
    EXPECT_EQ(find_deployment_file(std::filesystem::path("/given.json")), "/given.json");
    EXPECT_EQ(find_deployment_file(std::nullopt), "/from/environment.json");
    test::unset_environment("PANELORA_CONFIG");
    const auto beside_executable = get_executable_dir() / "deployment.json";
    const auto expected = std::filesystem::exists(beside_executable)
                              ? std::optional(beside_executable)
                              : std::nullopt;
    EXPECT_EQ(find_deployment_file(std::nullopt), expected);
}

// An unpacked package: the file beside the executable (the build tree's place) comes before the
// one in the installation's configuration folder, and the option and the environment before both.
TEST(ConfigTest, DeploymentFileIsFoundBesideTheExecutableThenInTheInstalledPlace) {
    const test::TempDir root;
    const auto bin = root / "usr" / "bin";
    const auto beside = bin / "deployment.json";
    const auto installed = root / "etc" / "panelora-server" / "deployment.json";
    test::write_file(beside, "{}");
    test::write_file(installed, "{}");
    test::unset_environment("PANELORA_CONFIG");

    EXPECT_EQ(find_deployment_file(std::nullopt, bin), beside);
    std::filesystem::remove(beside);
    EXPECT_EQ(find_deployment_file(std::nullopt, bin), installed);
    EXPECT_EQ(find_deployment_file(std::filesystem::path("/given.json"), bin), "/given.json");
    test::set_environment("PANELORA_CONFIG", "/from/environment.json");
    EXPECT_EQ(find_deployment_file(std::nullopt, bin), "/from/environment.json");
    test::unset_environment("PANELORA_CONFIG");
    std::filesystem::remove(installed);
    EXPECT_EQ(find_deployment_file(std::nullopt, bin), std::nullopt);
    // A folder named like the file is not a deployment file.
    std::filesystem::create_directories(installed);
    EXPECT_EQ(find_deployment_file(std::nullopt, bin), std::nullopt);
}

}  // namespace
}  // namespace panelora::core
