/*
 * Asks get_port_owner() about the configured ports one by one and collects those that have an
 * owner.
 */
#include "core/net/network_probes.hpp"

#include <utility>

namespace panelora::core {

PortConflicts get_all_port_conflicts(const Config& config) {
    const std::pair<std::uint16_t, std::string_view> needed[] = {
        {config.WS_PORT, "tcp"},
        {config.MY_PORT, "udp"},
        {config.DISCOVERY_BROADCAST_PORT, "udp"},
    };
    PortConflicts conflicts;
    for (const auto& [port, proto] : needed) {
        if (port == 0) {
            continue;  // an ephemeral port cannot collide
        }
        // A port that could not be checked is skipped like a free one, so an empty result is no
        // proof.
        if (auto owner = get_port_owner(port, proto)) {
            conflicts.emplace_back(port, std::move(*owner));
        }
    }
    return conflicts;
}

}  // namespace panelora::core
