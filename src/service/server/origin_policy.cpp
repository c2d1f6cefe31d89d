/*
 * Decides from a request's Origin and Host whether a web page may go on to the WebSocket. The
 * constructor brings the machine's names and the listed origins into the same lower-case form that
 * allows() later looks up. An origin that is not listed is split by the same parser as the Host,
 * must equal it in host and port, and must then name this machine. Text that the parser cannot
 * split never matches.
 */
#include "service/server/origin_policy.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "core/formats/text.hpp"

namespace panelora::service {

namespace {

constexpr std::string_view LOCAL_SUFFIX = ".local";

bool is_ip_literal(const std::string& host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

// Used on the stored names and on the host asked for, so "cockpit" and "cockpit.local" meet as
// "cockpit". A bare ".local" is left alone, as nothing would remain of it.
std::string without_local_suffix(std::string name) {
    if (name.size() > LOCAL_SUFFIX.size() && name.ends_with(LOCAL_SUFFIX)) {
        name.resize(name.size() - LOCAL_SUFFIX.size());
    }
    return name;
}

}  // namespace

// Cuts the text into host and port first, then normalises the host and reads the port. An IPv6
// address needs its brackets: "fe80::1" without them splits at the first colon, and ":1" is no
// port number.
std::optional<HostAndPort> parse_host_and_port(std::string_view text, unsigned default_port) {
    HostAndPort parsed;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        parsed.host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return std::nullopt;
        }
        port_text = rest.empty() ? rest : rest.substr(1);
        // Only an address stands in brackets.
        boost::system::error_code error;
        boost::asio::ip::make_address_v6(parsed.host, error);
        if (error) {
            return std::nullopt;
        }
    } else {
        const auto colon = text.find(':');
        parsed.host = text.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = text.substr(colon + 1);
            if (port_text.empty()) {
                return std::nullopt;
            }
        }
    }
    parsed.host = core::to_lower(parsed.host);
    if (parsed.host.ends_with('.')) {
        parsed.host.pop_back();
    }
    // Tested after the final dot is gone, so that "." is refused as well.
    if (parsed.host.empty()) {
        return std::nullopt;
    }
    // These characters belong to paths, user names or queries; text carrying them is refused whole
    // rather than cut down to something that looks like a host.
    for (const char c : parsed.host) {
        if (c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' ||
            static_cast<unsigned char>(c) <= 0x20) {
            return std::nullopt;
        }
    }
    parsed.port = default_port;
    if (!port_text.empty()) {
        const auto [end, error] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), parsed.port);
        // from_chars stops at the first character that is no digit, so the end check is what
        // refuses "80x"; 70000 does fit the type and falls to the range check.
        if (error != std::errc{} || end != port_text.data() + port_text.size() ||
            parsed.port == 0 || parsed.port > 65535) {
            return std::nullopt;
        }
    }
    return parsed;
}

OriginPolicy::OriginPolicy(const std::vector<std::string>& host_names,
                           std::string_view allowed_origins) {
    for (const std::string& name : host_names) {
        if (!name.empty()) {
            _host_names.insert(without_local_suffix(core::to_lower(name)));
        }
    }
    std::string list(allowed_origins);
    for (char& c : list) {
        if (c == ',') {
            c = ' ';
        }
    }
    for (const std::string_view origin : core::words(list)) {
        std::string entry = core::to_lower(origin);
        // Browsers send an origin without a final slash, so an entry written with one would
        // otherwise never match.
        if (entry.ends_with('/')) {
            entry.pop_back();
        }
        _allowed_origins.insert(std::move(entry));
    }
}

bool OriginPolicy::_own_host(const std::string& host) const {
    return is_ip_literal(host) || host == "localhost" ||
           _host_names.contains(without_local_suffix(host));
}

bool OriginPolicy::allows(std::optional<std::string_view> origin, std::string_view host) const {
    if (!origin) {
        return true;
    }
    const std::string lowered = core::to_lower(*origin);
    // Compared as whole text, port included, and without looking at the Host.
    if (_allowed_origins.contains(lowered)) {
        return true;
    }
    std::string_view rest = lowered;
    unsigned default_port = 0;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
        default_port = 80;
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
        default_port = 443;
    } else {
        return false;  // "null" (a file or a sandboxed frame) and every other scheme
    }
    const auto page = parse_host_and_port(rest, default_port);
    const auto target = parse_host_and_port(host, 80);
    // Once both sides are equal, checking the page's host covers the target's too.
    return page && target && *page == *target && _own_host(page->host);
}

}  // namespace panelora::service
