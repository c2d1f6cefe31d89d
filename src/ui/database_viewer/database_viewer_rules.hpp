#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/formats/json.hpp"
#include "layouts/database_manager.hpp"

namespace panelora::ui {

// The rules of the layout database viewer, without widgets: filters, texts and metadata. The
// store calls here block (SQLite, up to its lock time-out), so the window
// makes them on the worker pool.

inline constexpr const char* FILTER_ALL = "All";
inline constexpr std::array<const char*, 4> QUICK_PRESETS = {"E55P", "E170", "SR22", "C172"};
inline constexpr const char* NO_STORE_TEXT = "Database Manager not initialized.";

// A filter is "All" or one column value, matched exactly.
struct LayoutFilter {
    std::string manufacturer = FILTER_ALL;
    std::string panel_type = FILTER_ALL;
    std::string icao = FILTER_ALL;
    std::string editor = FILTER_ALL;
};

// What each filter offers: "All" and the values of its column, the catalogue's manufacturers and
// panel types as well, each list distinct and sorted by character codes ("A320" before "All").
struct FilterChoices {
    std::vector<std::string> manufacturers;
    std::vector<std::string> panel_types;
    std::vector<std::string> icaos;
    std::vector<std::string> editors;
};
FilterChoices filter_choices(const std::vector<layouts::LayoutSummary>& rows);

// The ids of the rows that pass every filter, in the rows' order. A null column passes only "All".
std::vector<std::string> filtered_ids(const std::vector<layouts::LayoutSummary>& rows,
                                      const LayoutFilter& filter);

// A layout as the text box shows it: JSON indented by 4.
std::string layout_text(const Json& layout);
// What the text box shows for a layout that cannot be read: the stored bytes (`raw`, nothing
// when there is no such row) and what unscrambling them gives.
std::string unreadable_layout_text(const std::string& aircraft_id,
                                   const std::optional<std::string>& raw,
                                   const layouts::Scrambler& scrambler);

struct LayoutMetadata {
    std::string manufacturer;
    std::string panel_type;
    std::string icao;
    std::string editor;
    bool operator==(const LayoutMetadata&) const = default;
};
// The document's metadata (the panel type falls back on `type`); with a known ICAO code the
// catalogue's preset fills what is empty.
LayoutMetadata current_metadata(const Json& layout);
// A quick preset: the catalogue's values for `code`, with the code as ICAO; none without one.
std::optional<LayoutMetadata> preset_metadata(std::string_view code);
// The document with the four members set (empty ones null, the ICAO code upper-cased). `type`
// and `last_modified` stay, so the repository sync does not take the change for a newer layout.
Json with_metadata(Json layout, const LayoutMetadata& metadata);

// The text box's content as a layout to store: trimmed, valid JSON, an object, and with
// `windows`, when present, a list of window objects (what every reader of a layout walks).
// `error` is the second line of the "Invalid JSON" box.
struct EditedLayout {
    std::optional<Json> layout;
    std::string error;
};
EditedLayout parse_edited_layout(std::string_view text);

}  // namespace panelora::ui
