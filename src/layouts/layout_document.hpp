#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/formats/json.hpp"
#include "layouts/panel_rect.hpp"

namespace panelora::layouts {

// The documents the layout editor stores, built without the store so they can be checked alone.

inline constexpr const char* LAYOUT_VERSION = "2.0";
inline constexpr const char* PANEL_TEXTURE_NAME = "2Dcockpit";
inline constexpr const char* NO_2D_PANEL_TEXTURE_NAME = "no2Dpanel";
inline constexpr const char* DEFAULT_PANEL_TYPE = "Other";
inline constexpr const char* NO_AIRCRAFT_ID_TEXT =
    "Could not determine aircraft name for filename.";
// The name the plugin gives an aircraft it cannot name.
inline constexpr const char* UNKNOWN_AIRCRAFT = "Unknown";
inline constexpr const char* UNKNOWN_AIRCRAFT_TEXT = "Unknown Aircraft Name";
// Some aircraft names reach the plugin with the prefix of their cockpit object.
inline constexpr const char* COCKPIT_PREFIX = "windowcockpit-";

// The id Apply stores under: the plugin's aircraft name; when that is empty or "Unknown", the
// ICAO code of the plugin's last aircraft record (`icao` of `plugin_info`) if it has one. None when
// no id is left. "Unknown" itself is kept; the cockpit prefix is removed.
std::optional<std::string> apply_aircraft_id(const std::string& receiver_aircraft,
                                             const Json& plugin_info);

struct LayoutDocumentInput {
    std::string aircraft_id;
    std::string panel_type = DEFAULT_PANEL_TYPE;
    long long texture_id = 0;
    int width = 0;
    int height = 0;
};

// The layout document of the drawn rectangles: version, aircraft, texture_name, type,
// texture_id, width, height, windows. Each item is first clamped to the texture (as a resize;
// `items` keep the result), then written as an integer rectangle; items that end up without
// width or height are left out with a log line.
Json build_layout_document(const LayoutDocumentInput& input, std::vector<RectItem>& items);

// Manual mode for an aircraft without a 2D panel: no texture, no windows.
Json no_2d_panel_document(const std::string& aircraft_id, const std::string& panel_type);
// Whether the editor's aircraft name can carry a manual-mode configuration.
bool can_create_no_2d_panel_config(const std::string& aircraft_name);

}  // namespace panelora::layouts
