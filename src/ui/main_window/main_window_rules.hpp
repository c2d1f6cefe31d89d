#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/configuration/settings_store.hpp"
#include "core/runtime/state.hpp"

namespace panelora::ui {

// What the main window shows, decided without widgets so that the rules can be tested alone.

// A status badge: its text and background colour ("#rrggbb").
struct Badge {
    std::string text;
    std::string background;
    bool operator==(const Badge&) const = default;
};

enum class DesktopPlatform { windows, linux, mac };

constexpr DesktopPlatform current_platform() {
#if defined(_WIN32)
    return DesktopPlatform::windows;
#elif defined(__APPLE__)
    return DesktopPlatform::mac;
#else
    return DesktopPlatform::linux;
#endif
}

inline constexpr const char* GREEN = "#4caf50";
inline constexpr const char* ORANGE = "#ffa500";
inline constexpr const char* RED = "#f44336";
inline constexpr const char* DARK_GREY = "#444444";

// "X-Plane: Connected" once X-Plane answers the subscriptions, "Detected" while it only runs.
Badge xplane_badge(bool running, bool subscriptions_active);
// The MSFS process on Windows; elsewhere MSFS cannot run, and the badge says so.
Badge msfs_badge(DesktopPlatform platform, bool running);
std::string clients_text(std::size_t count);

inline constexpr const char* ADDRESS_SEARCHING = "Searching...";
inline constexpr const char* ADDRESS_UNKNOWN = "Unknown";
std::string address_line(std::string_view address);

// "!!! PORT CONFLICT: 8080, 49005 !!!" with the ports in the order they were recorded; nothing
// when there is no conflict.
std::optional<std::string> conflict_text(const core::PortConflicts& conflicts);

// What the QR code carries: the web page when one is configured, else the cockpit page this
// server gives to browsers ("http://<address>:<port>/"): a phone's camera opens that, not a ws://
// address. Empty while the address is not known.
std::string qr_payload(std::string_view website_url, std::optional<std::string> lan_address,
                       std::uint16_t port);

// A WebSocket port typed by the user: a whole number from 1 to 65535, blanks around it allowed.
std::optional<std::uint16_t> parse_port(std::string_view text);

// The machine's identity on Linux: the 32 hexadecimal digits of /etc/machine-id written as a
// 36-character UUID, 8-4-4-4-12, in capitals as Windows reports its product UUID. Nothing for
// any other content.
std::optional<std::string> machine_uuid_from_machine_id(std::string_view content);
// Admin mode: both texts present and equal, character for character.
bool is_admin_uuid(const std::optional<std::string>& machine_uuid,
                   std::string_view admin_machine_id);

// A log view keeps the newest `limit` lines. Of `incoming` new lines at one tick, this many (the
// oldest) would leave the view at once and are not added at all.
std::size_t incoming_to_skip(std::size_t incoming, std::size_t limit);

}  // namespace panelora::ui
