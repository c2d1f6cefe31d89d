#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::ui {

// The filter behind the command search field: the names holding the typed text, ignoring letter
// case, in list order. It runs at every key press over thousands of names, so the names are
// lower-cased once into one text and a query is one scan of that text that jumps to the next name
// after each hit; nothing is allocated per name.
//
// Threads: immutable after construction, so any thread may filter.
class CommandFilter {
  public:
    // Most matches a query returns (the list shows no more).
    static constexpr std::size_t MATCH_LIMIT = 101;

    explicit CommandFilter(std::vector<std::string> names);

    std::size_t size() const;
    const std::string& name(std::size_t index) const;

    // The indices of the names that contain `query` (ASCII letters compared without case), in
    // list order, at most MATCH_LIMIT. An empty query matches every name.
    std::vector<std::size_t> filter(std::string_view query) const;

  private:
    std::vector<std::string> _names;
    std::string _lower;                // every name lower-cased, each followed by a line end
    std::vector<std::size_t> _starts;  // where each name starts in _lower
};

// The filter over every command name of the compiled-in catalogue (X-Plane's and the aircraft
// commands), built at first use and kept for the life of the program.
const CommandFilter& catalogue_command_filter();

}  // namespace panelora::ui
