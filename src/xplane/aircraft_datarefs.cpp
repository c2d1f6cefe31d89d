/*
 * Answers name searches and lists over the dataref and command catalogue compiled into the
 * program. The raw tables are sorted once into four groups, which tables() builds at its first
 * call and which stay unchanged afterwards. The search index and the command name list are built
 * from these groups on demand, so each first use pays for its own set-up. Names are views into the
 * compiled-in text throughout, and only search results are copied into strings.
 */
#include "xplane/aircraft_datarefs.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/formats/text.hpp"
#include "xplane/catalogue_data.hpp"

namespace panelora::xplane {

namespace {

// The vectors must not grow after construction, because the public functions hand out references
// and spans into them.
struct Tables {
    std::vector<NameCatalogue> common_datarefs;
    std::vector<NameCatalogue> common_commands;
    std::vector<NameCatalogue> aircraft_datarefs;
    std::vector<NameCatalogue> aircraft_commands;

    // Tables keep their relative order within each group, and that order carries through to search
    // results and COMMAND_NAMES(). A table with another label is left out.
    Tables() {
        for (std::size_t t = 0; t < catalogue_data::TABLE_COUNT; ++t) {
            const auto& raw = catalogue_data::TABLES[t];
            if (raw.table == "COMMON_DATAREFS") {
                common_datarefs.emplace_back(raw);
            } else if (raw.table == "COMMON_COMMANDS") {
                common_commands.emplace_back(raw);
            } else if (raw.table == "AIRCRAFT_DATAREFS") {
                aircraft_datarefs.emplace_back(raw);
            } else if (raw.table == "AIRCRAFT_COMMANDS") {
                aircraft_commands.emplace_back(raw);
            }
        }
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

// Every searchable name, lower-cased into one text (each name followed by a line end), with
// where each name starts, so that one scan over the text finds the candidates of a word.
class SearchIndex {
  public:
    SearchIndex() {
        const Tables& all = tables();
        const auto add = [this](const NameCatalogue& catalogue) {
            for (std::size_t i = 0; i < catalogue.size(); ++i) {
                // The start is taken before the name is appended, so it is right whatever length
                // the lowered name has.
                _starts.push_back(_lower.size());
                _names.push_back(catalogue.name(i));
                _lower += core::to_lower(catalogue.name(i));
                _lower += '\n';
            }
        };
        // The order of these calls is the order of the results. Nothing is deduplicated here, so a
        // name present in two tables is found twice.
        add(all.common_datarefs.front());
        add(all.common_commands.front());
        for (const NameCatalogue& family : all.aircraft_commands) {
            add(family);
        }
        for (const NameCatalogue& family : all.aircraft_datarefs) {
            add(family);
        }
    }

    std::size_t size() const { return _names.size(); }

    std::vector<std::string> search(std::string_view query) const {
        const std::string lowered = core::to_lower(query);
        std::vector<std::string> tokens;
        for (const std::string_view word : core::words(lowered)) {
            tokens.emplace_back(word);
        }

        std::vector<std::string> matches;
        // Without a word to look for, the first names of the catalogue are returned up to the
        // limit.
        if (tokens.empty()) {
            for (std::size_t i = 0; i < _names.size() && matches.size() < SEARCH_RESULT_LIMIT;
                 ++i) {
                matches.emplace_back(_names[i]);
            }
            return matches;
        }
        // Scan for the longest word (the rarest, as a rule); check the others in each hit.
        std::sort(tokens.begin(), tokens.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        const std::string_view text = _lower;
        std::size_t from = 0;
        while (matches.size() < SEARCH_RESULT_LIMIT) {
            const std::size_t hit = text.find(tokens.front(), from);
            if (hit == std::string_view::npos) {
                break;
            }
            // The last start not beyond the hit belongs to the name that was hit. With "ab/c" and
            // "de" the starts are 0 and 5, so a hit at 6 gives upper_bound 2 and candidate 1. The
            // first start is 0, so the subtraction cannot wrap.
            const std::size_t candidate =
                static_cast<std::size_t>(std::upper_bound(_starts.begin(), _starts.end(), hit) -
                                         _starts.begin()) -
                1;
            const std::size_t start = _starts[candidate];
            // Both cases leave out the line end that follows the name.
            const std::size_t end =
                candidate + 1 < _starts.size() ? _starts[candidate + 1] - 1 : text.size() - 1;
            const std::string_view lower_name = text.substr(start, end - start);
            const bool all_words =
                std::all_of(tokens.begin() + 1, tokens.end(), [&](const std::string& token) {
                    return lower_name.find(token) != std::string_view::npos;
                });
            if (all_words) {
                matches.emplace_back(_names[candidate]);
            }
            // Going on behind this name reports it once even if the word occurs in it several
            // times, and guarantees that the loop advances.
            from = end + 1;  // the next candidate
        }
        return matches;
    }

  private:
    std::string _lower;
    std::vector<std::size_t> _starts;
    std::vector<std::string_view> _names;
};

std::vector<std::string_view> collect_command_names() {
    const Tables& all = tables();
    std::vector<std::string_view> names;
    std::unordered_set<std::string_view> seen;
    const auto add = [&](const NameCatalogue& catalogue) {
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            // The set compares text, not addresses, so equal names from different tables count as
            // one.
            if (seen.insert(catalogue.name(i)).second) {
                names.push_back(catalogue.name(i));
            }
        }
    };
    add(all.common_commands.front());
    for (const NameCatalogue& family : all.aircraft_commands) {
        add(family);
    }
    return names;
}

const SearchIndex& search_index() {
    static const SearchIndex index;
    return index;
}

}  // namespace

// Only the address is kept, so the table must outlive the catalogue object.
NameCatalogue::NameCatalogue(const catalogue_data::RawTable& table) : _table(&table) {}

std::size_t NameCatalogue::size() const {
    return _table->count;
}

// The view ends at the zero byte after the name. The index is not checked and must be below
// size().
std::string_view NameCatalogue::name(std::size_t index) const {
    return std::string_view(_table->text + _table->offsets[index]);
}

std::string_view NameCatalogue::description(std::size_t index) const {
    const char* name = _table->text + _table->offsets[index];
    // For "a/b\0text\0" the name has length 3, so the description starts at offset 4. An empty
    // description yields an empty view.
    return std::string_view(name + std::strlen(name) + 1);
}

std::string_view NameCatalogue::family() const {
    return _table->family;
}

const NameCatalogue& COMMON_DATAREFS() {
    return tables().common_datarefs.front();
}
const NameCatalogue& COMMON_COMMANDS() {
    return tables().common_commands.front();
}
std::span<const NameCatalogue> AIRCRAFT_DATAREFS() {
    return tables().aircraft_datarefs;
}
std::span<const NameCatalogue> AIRCRAFT_COMMANDS() {
    return tables().aircraft_commands;
}

std::span<const std::string_view> COMMAND_NAMES() {
    // The span stays valid because this vector is built once and never changed.
    static const std::vector<std::string_view> names = collect_command_names();
    return names;
}

std::vector<std::string> search_catalogue(std::string_view query) {
    return search_index().search(query);
}

// Builds the index if no search has run yet; names repeated across tables count each time.
std::size_t search_candidate_count() {
    return search_index().size();
}

}  // namespace panelora::xplane
