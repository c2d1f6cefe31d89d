#include "ui/main_window/main_window_rules.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/formats/text.hpp"

namespace panelora::ui {

Badge xplane_badge(bool running, bool subscriptions_active) {
    if (!running) {
        return {"X-Plane: Not Running", RED};
    }
    return subscriptions_active ? Badge{"X-Plane: Connected", GREEN}
                                : Badge{"X-Plane: Detected", ORANGE};
}

Badge msfs_badge(DesktopPlatform platform, bool running) {
    switch (platform) {
        case DesktopPlatform::windows:
            return running ? Badge{"MSFS: Detected", GREEN} : Badge{"MSFS: Not Running", RED};
        case DesktopPlatform::linux:
            return {"MSFS: N/A (Linux)", DARK_GREY};
        case DesktopPlatform::mac:
            break;
    }
    return {"MSFS: N/A (Mac)", DARK_GREY};
}

std::string clients_text(std::size_t count) {
    return "Clients: " + std::to_string(count);
}

std::string address_line(std::string_view address) {
    return "Server IP to type if autodetection fails: " + std::string(address);
}

std::optional<std::string> conflict_text(const core::PortConflicts& conflicts) {
    if (conflicts.empty()) {
        return std::nullopt;
    }
    std::string ports;
    for (const auto& [port, owner] : conflicts) {
        ports += (ports.empty() ? "" : ", ") + std::to_string(port);
    }
    return "!!! PORT CONFLICT: " + ports + " !!!";
}

std::string qr_payload(std::string_view website_url, std::optional<std::string> lan_address,
                       std::uint16_t port) {
    if (!core::trim(website_url).empty()) {
        return std::string(core::trim(website_url));
    }
    if (!lan_address || lan_address->empty() || *lan_address == ADDRESS_UNKNOWN ||
        *lan_address == ADDRESS_SEARCHING) {
        return {};
    }
    return "http://" + *lan_address + ":" + std::to_string(port) + "/";
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::string_view digits = core::trim(text);
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    // Leading zeros are a number like any other; only the value's range counts.
    const auto first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) {
        return std::nullopt;  // zero
    }
    digits.remove_prefix(first);
    if (digits.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> machine_uuid_from_machine_id(std::string_view content) {
    const std::string_view id = core::trim(content);
    if (id.size() != 32 || !std::all_of(id.begin(), id.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    std::string uuid;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) {
            uuid += '-';
        }
        uuid += static_cast<char>(std::toupper(static_cast<unsigned char>(id[i])));
    }
    return uuid;
}

bool is_admin_uuid(const std::optional<std::string>& machine_uuid,
                   std::string_view admin_machine_id) {
    return machine_uuid && !machine_uuid->empty() && !admin_machine_id.empty() &&
           *machine_uuid == admin_machine_id;
}

std::size_t incoming_to_skip(std::size_t incoming, std::size_t limit) {
    return incoming > limit ? incoming - limit : 0;
}

}  // namespace panelora::ui
