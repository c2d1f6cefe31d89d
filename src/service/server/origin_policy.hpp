#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::service {

// Which web pages may open a WebSocket to the server. A browser lets any page connect to any
// WebSocket and only says, in Origin, which site the page came from; without this check a page
// of any web site, opened on the simulator PC or on a tablet of the network, could read every
// broadcast and drive the simulator. Browsers always send Origin, the native apps never do.
//
// Allowed: no Origin at all (the apps); an Origin naming the same host and port as the request's
// Host, when that host is one this machine answers to by right: an IP literal, "localhost", or
// this machine's own name, with or without ".local". So the cockpit page the server itself served
// works however the tablet reached it, while a foreign site is refused, and so is a page of a
// foreign name that was made to resolve to this machine (DNS rebinding), whose Host carries that
// foreign name. Beyond that, the origins an installation lists (WS_ALLOWED_ORIGINS).
class OriginPolicy {
  public:
    // `host_names`: the names of this machine (its host name); `allowed_origins`: extra origins
    // exactly as browsers send them ("https://panel.example:8443"), separated by commas or blanks.
    OriginPolicy(const std::vector<std::string>& host_names, std::string_view allowed_origins);

    bool allows(std::optional<std::string_view> origin, std::string_view host) const;

  private:
    bool _own_host(const std::string& host) const;

    std::set<std::string> _host_names;       // lower case, without ".local"
    std::set<std::string> _allowed_origins;  // lower case
};

// Host and port of an HTTP Host header or of the authority of an origin ("[::1]:8080" gives
// "::1" and 8080), the host in lower case without a final dot; nullopt when it is malformed.
struct HostAndPort {
    std::string host;
    unsigned port = 0;
    bool operator==(const HostAndPort&) const = default;
};
std::optional<HostAndPort> parse_host_and_port(std::string_view text, unsigned default_port);

}  // namespace panelora::service
