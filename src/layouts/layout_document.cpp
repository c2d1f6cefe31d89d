#include "layouts/layout_document.hpp"

#include <algorithm>
#include <cmath>

#include "core/runtime/logger.hpp"

namespace panelora::layouts {

namespace {

// Truncated toward zero; held within what a double counts exactly, so that an absurd stored
// number never reaches an undefined conversion.
long long to_integer(double value) {
    constexpr double LIMIT = 9007199254740992.0;  // 2^53
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<long long>(std::trunc(std::clamp(value, -LIMIT, LIMIT)));
}

}  // namespace

std::optional<std::string> apply_aircraft_id(const std::string& receiver_aircraft,
                                             const Json& plugin_info) {
    std::string id = receiver_aircraft;
    if (id.empty() || id == UNKNOWN_AIRCRAFT) {
        if (plugin_info.is_object()) {
            const auto icao = plugin_info.find("icao");
            if (icao != plugin_info.end() && icao->is_string() &&
                !icao->get<std::string>().empty()) {
                id = icao->get<std::string>();
            }
        }
    }
    if (id.starts_with(COCKPIT_PREFIX)) {
        id.erase(0, std::char_traits<char>::length(COCKPIT_PREFIX));
    }
    // A name that was nothing but the prefix is no id either: the layout would be stored under
    // an empty key that no reader looks up.
    if (id.empty()) {
        return std::nullopt;
    }
    return id;
}

Json build_layout_document(const LayoutDocumentInput& input, std::vector<RectItem>& items) {
    Json document = Json::object();
    document["version"] = LAYOUT_VERSION;
    document["aircraft"] = input.aircraft_id;
    document["texture_name"] = PANEL_TEXTURE_NAME;
    document["type"] = input.panel_type;
    document["texture_id"] = input.texture_id;
    document["width"] = input.width;
    document["height"] = input.height;
    Json windows = Json::array();
    for (RectItem& item : items) {
        clamp_rect(item, input.width, input.height, ClampMode::resize);
        const long long x = to_integer(std::max(0.0, item.l));
        const long long y = to_integer(std::max(0.0, item.b));
        // Tested after truncation: a rectangle less than a pixel wide would otherwise be stored
        // with a width of 0, which every reader skips.
        const long long w = to_integer(std::max(0.0, item.r - item.l));
        const long long h = to_integer(std::max(0.0, item.t - item.b));
        if (w == 0 || h == 0) {
            core::log("[LayoutEditor] Skipping zone '", item.name, "' (ID ", item.id,
                      "): invalid dimensions (w=", w, ", h=", h, ")");
            continue;
        }
        Json entry = Json::object();
        entry["id"] = item.id;
        entry["name"] = item.name;
        entry["x"] = x;
        entry["y"] = y;
        entry["w"] = w;
        entry["h"] = h;
        windows.push_back(std::move(entry));
    }
    document["windows"] = std::move(windows);
    return document;
}

Json no_2d_panel_document(const std::string& aircraft_id, const std::string& panel_type) {
    Json document = Json::object();
    document["version"] = LAYOUT_VERSION;
    document["aircraft"] = aircraft_id;
    document["texture_name"] = NO_2D_PANEL_TEXTURE_NAME;
    document["type"] = panel_type.empty() ? DEFAULT_PANEL_TYPE : panel_type;
    document["width"] = 0;
    document["height"] = 0;
    document["windows"] = Json::array();
    return document;
}

bool can_create_no_2d_panel_config(const std::string& aircraft_name) {
    return !aircraft_name.empty() && aircraft_name != UNKNOWN_AIRCRAFT;
}

}  // namespace panelora::layouts
