/*
 * Hands out one fixed table that pairs a text name with the feed function for that kind of input.
 */
#include <array>

#include "fuzz/harnesses.hpp"

namespace panelora::fuzz {

std::span<const Target> targets() {
    // The returned span only points at this array, so it has to be static to outlive the call.
    static constexpr std::array<Target, 12> all = {{
        {"receiver_stream", feed_receiver_stream},
        {"xplane_datagram", feed_xplane_datagram},
        {"plugin_json", feed_plugin_json},
        {"flight_plan", feed_flight_plan},
        {"client_command", feed_client_command},
        {"http_request", feed_http_request},
        {"skunkcrafts", feed_skunkcrafts},
        {"plugin_catalogue", feed_plugin_catalogue},
        {"aircraft_repo", feed_aircraft_repo},
        {"stored_layout", feed_stored_layout},
        {"zip_member_name", feed_zip_member_name},
        {"zip_archive", feed_zip_archive},
    }};
    return all;
}

}  // namespace panelora::fuzz
