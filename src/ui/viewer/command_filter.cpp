/*
 * Finds the command names that contain a typed text by searching one long lower-cased string
 * instead of each name. The constructor builds that string and the table of name starts together,
 * and filter() uses the table to turn a position in the string back into a name's index.
 */
#include "ui/viewer/command_filter.hpp"

#include <algorithm>
#include <utility>

#include "core/formats/text.hpp"
#include "xplane/aircraft_datarefs.hpp"

namespace panelora::ui {

// The extra byte per name is its line end. Starts are measured on the text as it grows, so they
// stay in step with it.
CommandFilter::CommandFilter(std::vector<std::string> names) : _names(std::move(names)) {
    std::size_t total = 0;
    for (const std::string& name : _names) {
        total += name.size() + 1;
    }
    _lower.reserve(total);
    _starts.reserve(_names.size());
    for (const std::string& name : _names) {
        _starts.push_back(_lower.size());
        _lower += core::to_lower(name);
        _lower += '\n';
    }
}

std::size_t CommandFilter::size() const {
    return _names.size();
}

const std::string& CommandFilter::name(std::size_t index) const {
    return _names[index];
}

std::vector<std::size_t> CommandFilter::filter(std::string_view query) const {
    std::vector<std::size_t> matches;
    matches.reserve(std::min(MATCH_LIMIT, _names.size()));
    if (query.empty()) {
        for (std::size_t i = 0; i < _names.size() && matches.size() < MATCH_LIMIT; ++i) {
            matches.push_back(i);
        }
        return matches;
    }
    const std::string lowered = core::to_lower(query);
    const std::string_view text = _lower;
    std::size_t from = 0;
    while (matches.size() < MATCH_LIMIT) {
        const std::size_t hit = text.find(lowered, from);
        if (hit == std::string_view::npos) {
            break;
        }
        // For "gear_up" and "flaps" the starts are 0 and 8. "laps" hits at 9, no later start
        // exists, so the index is 1 and the end 13. Without names there is no hit, so begin() + 1
        // is not reached.
        const auto next = std::upper_bound(_starts.begin() + 1, _starts.end(), hit);
        const std::size_t index = static_cast<std::size_t>(next - _starts.begin()) - 1;
        const std::size_t end = next == _starts.end() ? text.size() - 1 : *next - 1;
        // A hit running over a name's end (a query with a line end in it) belongs to no name.
        if (hit + lowered.size() <= end) {
            matches.push_back(index);
        }
        // Going on behind the line end lists a name once, however often it holds the query.
        from = end + 1;
    }
    return matches;
}

const CommandFilter& catalogue_command_filter() {
    static const CommandFilter filter = [] {
        const auto names = xplane::COMMAND_NAMES();
        return CommandFilter(std::vector<std::string>(names.begin(), names.end()));
    }();
    return filter;
}

}  // namespace panelora::ui
