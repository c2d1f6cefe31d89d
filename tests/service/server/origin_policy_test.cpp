#include "service/server/origin_policy.hpp"

#include <gtest/gtest.h>

namespace panelora::service {
namespace {

TEST(OriginPolicyTest, OnlyTheServersOwnPageAndListedOriginsMayConnect) {
    const OriginPolicy policy({"SimPC"}, "https://panel.example:8443, http://kiosk.lan:9000");
    const struct {
        std::optional<std::string_view> origin;
        std::string_view host;
        bool allowed;
    } cases[] = {
        // the native apps send no Origin
        {std::nullopt, "192.168.1.20:8080", true},
        {std::nullopt, "", true},
        // the cockpit page, however the tablet reached the server
        {"http://192.168.1.20:8080", "192.168.1.20:8080", true},
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://localhost:8080", "localhost:8080", true},
        {"http://LOCALHOST:8080", "localhost.:8080", true},
        {"http://simpc:8080", "SimPC:8080", true},
        {"http://simpc.local:8080", "simpc.local:8080", true},
        {"http://192.168.1.20", "192.168.1.20", true},     // port 80 both ways
        {"http://192.168.1.20:80", "192.168.1.20", true},  // the same, spelled out
        // a foreign site, also one that drives the simulator through 127.0.0.1
        {"https://attacker.example", "127.0.0.1:8080", false},
        {"http://attacker.example:8080", "192.168.1.20:8080", false},
        // a foreign name made to resolve to this machine (DNS rebinding)
        {"http://attacker.example:8080", "attacker.example:8080", false},
        {"http://simpc.attacker.example:8080", "simpc.attacker.example:8080", false},
        {"http://127.0.0.1.attacker.example:8080", "127.0.0.1.attacker.example:8080", false},
        // the same host on another port is another site (another program's page)
        {"http://127.0.0.1:3000", "127.0.0.1:8080", false},
        {"http://127.0.0.1", "127.0.0.1:8080", false},
        {"https://192.168.1.20:8080", "192.168.1.20:8443", false},
        // what no page of this server sends
        {"null", "127.0.0.1:8080", false},
        {"file://", "127.0.0.1:8080", false},
        {"ws://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "", false},
        {"http://127.0.0.1:8080/path", "127.0.0.1:8080", false},
        {"http://user@127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:99999", "127.0.0.1:99999", false},
        {"http://[127.0.0.1]:8080", "[127.0.0.1]:8080", false},
        // listed by the installation, exactly as a browser sends them
        {"https://panel.example:8443", "192.168.1.20:8080", true},
        {"HTTP://KIOSK.LAN:9000", "192.168.1.20:8080", true},
        {"https://panel.example", "192.168.1.20:8080", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.allows(c.origin, c.host), c.allowed)
            << (c.origin ? *c.origin : "(none)") << " to " << c.host;
    }
}

TEST(OriginPolicyTest, WithoutAHostNameOrAListOnlyAddressesAndLocalhostCount) {
    const OriginPolicy policy({""}, "");
    EXPECT_TRUE(policy.allows("http://10.0.0.5:8080", "10.0.0.5:8080"));
    EXPECT_FALSE(policy.allows("http://.local:8080", ".local:8080"));
    EXPECT_FALSE(policy.allows("http://local:8080", "local:8080"));
}

}  // namespace
}  // namespace panelora::service
