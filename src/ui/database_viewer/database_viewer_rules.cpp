/*
 * The viewer's rules without any widgets: which filter values to offer and which rows pass, what
 * the text box shows, how metadata are read from and written into a layout's JSON, and when edited
 * text may be stored. The functions work on their arguments and share no state, so the viewer can
 * call them on the UI thread or on a worker. Absent metadata are null in the JSON and empty
 * strings in the form; the helpers at the top convert between the two.
 */
#include "ui/database_viewer/database_viewer_rules.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/formats/json_reader.hpp"
#include "core/platform/files.hpp"
#include "xplane/aircraft_presets.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

namespace {

// FILTER_ALL is sorted in among the values, not put first, so callers have to find it by its text.
std::vector<std::string> choices(std::set<std::string> values) {
    values.insert(FILTER_ALL);
    return {values.begin(), values.end()};  // std::set sorts by character codes
}

// Skips absent and empty values. Rows without a value therefore have no filter entry of their own
// and appear under FILTER_ALL.
void add_value(std::set<std::string>& values, const std::optional<std::string>& value) {
    if (value && !value->empty()) {
        values.insert(*value);
    }
}

// The comparison is exact, including case. A row without a value fails each filter other than
// FILTER_ALL.
bool passes(const std::string& filter, const std::optional<std::string>& value) {
    return filter == FILTER_ALL || (value && *value == filter);
}

// A missing key, null or a value of another type gives an empty string: {"icao": 12} reads as
// empty instead of throwing.
std::string text_or_empty(const Json& layout, const char* name) {
    const auto found = layout.find(name);
    return found != layout.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Json text_or_null(const std::string& value) {
    return value.empty() ? Json(nullptr) : Json(value);
}

// Goes through unsigned char because toupper is undefined for negative char values, which bytes of
// UTF-8 text can be.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The result points into the caller's text and must not outlive it. For two blanks, "{}" and a
// line break, first is 2 and the last match is 3, so the length is 3 - 2 + 1 = 2.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

FilterChoices filter_choices(const std::vector<layouts::LayoutSummary>& rows) {
    std::set<std::string> manufacturers;
    std::set<std::string> panel_types;
    std::set<std::string> icaos;
    std::set<std::string> editors;
    for (const layouts::LayoutSummary& row : rows) {
        add_value(manufacturers, row.manufacturer);
        add_value(panel_types, row.panel_type);
        add_value(icaos, row.icao);
        add_value(editors, row.editor);
    }
    // Manufacturers and panel types also offer the catalogue's values, so a choice may match no
    // row and give an empty list. ICAO codes and editors come from the rows alone.
    for (std::string& manufacturer : xplane::get_all_manufacturers()) {
        manufacturers.insert(std::move(manufacturer));
    }
    for (std::string& panel_type : xplane::get_all_panel_types()) {
        panel_types.insert(std::move(panel_type));
    }
    return {choices(std::move(manufacturers)), choices(std::move(panel_types)),
            choices(std::move(icaos)), choices(std::move(editors))};
}

// A row must pass all four filters; the ids keep the order of the rows.
std::vector<std::string> filtered_ids(const std::vector<layouts::LayoutSummary>& rows,
                                      const LayoutFilter& filter) {
    std::vector<std::string> ids;
    for (const layouts::LayoutSummary& row : rows) {
        if (passes(filter.manufacturer, row.manufacturer) &&
            passes(filter.panel_type, row.panel_type) && passes(filter.icao, row.icao) &&
            passes(filter.editor, row.editor)) {
            ids.push_back(row.aircraft_id);
        }
    }
    return ids;
}

std::string layout_text(const Json& layout) {
    return layout.dump(4);
}

// Builds the diagnosis for a layout that could not be read: first whether a record exists, then
// its raw content, then what decrypting it gives or why that fails.
std::string unreadable_layout_text(const std::string& aircraft_id,
                                   const std::optional<std::string>& raw,
                                   const layouts::Scrambler& scrambler) {
    std::string text = "Error: Could not retrieve/decrypt layout for " + aircraft_id + "\n\n";
    if (!raw) {
        return text + "No raw data: '" + aircraft_id + "' is not in the database.";
    }
    // The store hands a database failure back as its text; stored layouts are Base64 bytes.
    const bool failure = raw->rfind("Error: ", 0) == 0;
    text += "Raw Data (Type: " + std::string(failure ? "database error" : "bytes") + "):\n";
    text += *raw + "\n\n";
    // The raw text is already in the answer, so it stays visible if decrypting throws. The
    // right-hand side is evaluated before the append, so a failure replaces the "Decryption
    // Attempt" heading instead of following it.
    try {
        text += "Decryption Attempt:\n" + scrambler.decrypt_data(*raw);
    } catch (const std::exception& error) {
        text += std::string("Decryption Exception: ") + error.what();
    }
    return text;
}

// The layout's own values win, and the preset for its ICAO code fills just the empty ones. The
// older key "type" is tried before the preset; in the other order a preset would hide the layout's
// own panel type.
LayoutMetadata current_metadata(const Json& layout) {
    LayoutMetadata metadata{text_or_empty(layout, "manufacturer"),
                            text_or_empty(layout, "panel_type"), text_or_empty(layout, "icao"),
                            text_or_empty(layout, "editor")};
    if (metadata.panel_type.empty()) {
        metadata.panel_type = text_or_empty(layout, "type");
    }
    if (const auto preset = xplane::get_preset_for_icao(metadata.icao)) {
        if (metadata.manufacturer.empty()) {
            metadata.manufacturer = preset->manufacturer;
        }
        if (metadata.panel_type.empty()) {
            metadata.panel_type = preset->panel_type;
        }
        if (metadata.editor.empty()) {
            metadata.editor = preset->editor;
        }
    }
    return metadata;
}

// The ICAO field gets the code as it was asked for, not a value from the preset.
std::optional<LayoutMetadata> preset_metadata(std::string_view code) {
    const auto preset = xplane::get_preset_for_icao(code);
    if (!preset) {
        return std::nullopt;
    }
    return LayoutMetadata{std::string(preset->manufacturer), std::string(preset->panel_type),
                          std::string(code), std::string(preset->editor)};
}

// Sets four keys and leaves the rest of the layout, "type" included, untouched. An emptied field
// is stored as null, so current_metadata may offer a fallback for it next time. The ICAO code is
// stored in capitals: "abc1" becomes "ABC1".
Json with_metadata(Json layout, const LayoutMetadata& metadata) {
    layout["manufacturer"] = text_or_null(metadata.manufacturer);
    layout["panel_type"] = text_or_null(metadata.panel_type);
    layout["icao"] = text_or_null(upper(metadata.icao));
    layout["editor"] = text_or_null(metadata.editor);
    return layout;
}

// Returns either a layout or an error text. Callers test `layout`, which is empty on each refusal.
EditedLayout parse_edited_layout(std::string_view text) {
    Json layout;
    try {
        layout = core::read_json(trimmed(text));
    } catch (const core::JsonReadError& error) {
        return {std::nullopt, error.what()};
    }
    if (!layout.is_object()) {
        return {std::nullopt, "A layout is a JSON object ({...})."};
    }
    // The key may be missing, and an empty list passes because all_of holds for no elements. Null,
    // or a list such as [1], is refused.
    if (const auto windows = layout.find("windows"); windows != layout.end()) {
        if (!windows->is_array() ||
            !std::all_of(windows->begin(), windows->end(),
                         [](const Json& window) { return window.is_object(); })) {
            return {std::nullopt, "\"windows\" must be a list of window objects."};
        }
    }
    return {std::move(layout), {}};
}

}  // namespace panelora::ui
