#include "core/configuration/command_line.hpp"

#include <gtest/gtest.h>

namespace panelora::core {
namespace {

TEST(CommandLineTest, ReadsEveryOption) {
    const auto parsed =
        parse_command_line({"--headless", "--config", "/etc/panelora.json", "--ws-port", "9000",
                            "--debug", "--xplane-path", "/games/X-Plane 12"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    const auto& options = std::get<CommandLine>(parsed);
    EXPECT_TRUE(options.headless);
    EXPECT_TRUE(options.debug);
    EXPECT_FALSE(options.help);
    EXPECT_EQ(options.config_file, "/etc/panelora.json");
    EXPECT_EQ(options.ws_port, 9000);
    EXPECT_EQ(options.xplane_path, "/games/X-Plane 12");

    const auto empty = std::get<CommandLine>(parse_command_line({}));
    EXPECT_FALSE(empty.headless);
    EXPECT_EQ(empty.ws_port, std::nullopt);
    EXPECT_TRUE(std::get<CommandLine>(parse_command_line({"--help"})).help);
}

TEST(CommandLineTest, RejectsWhatItCannotUse) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--ws-port"},
                                               {"--ws-port", "0"},
                                               {"--ws-port", "65536"},
                                               {"--ws-port", "80a"},
                                               {"--config"},
                                               {"--xplane-path", ""},
                                               {"--frobnicate"}}) {
        EXPECT_TRUE(std::holds_alternative<CommandLineError>(parse_command_line(args)))
            << args.front();
    }
}

}  // namespace
}  // namespace panelora::core
