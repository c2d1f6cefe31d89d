#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace panelora::xplane {

namespace catalogue_data {
struct RawTable;
}

// One ordered map of the dataref and command catalogue: path -> description (empty for almost
// every entry). Compiled into the executable from the lists under data/.
class NameCatalogue {
  public:
    explicit NameCatalogue(const catalogue_data::RawTable& table);

    std::size_t size() const;
    std::string_view name(std::size_t index) const;
    std::string_view description(std::size_t index) const;
    // The aircraft family for the aircraft tables, empty for X-Plane's own.
    std::string_view family() const;

  private:
    const catalogue_data::RawTable* _table;
};

// X-Plane's own datarefs (then the SimLoad Manager load-sheet datarefs) and commands (then the
// SimLoad Manager commands).
const NameCatalogue& COMMON_DATAREFS();
const NameCatalogue& COMMON_COMMANDS();
// Per aircraft family ("Aerobask Phenom 300", "FlyJSim Q4XP", "Laminar A330", "Toliss Airbus",
// "XCrafts E-Jets", "Zibo 737"), in that order.
std::span<const NameCatalogue> AIRCRAFT_DATAREFS();
std::span<const NameCatalogue> AIRCRAFT_COMMANDS();

// Every command name, once: X-Plane's own commands (then the SimLoad Manager commands), then the
// aircraft commands family by family; a name found again in a later table keeps its first place.
// Views into the compiled-in catalogue, built at first use.
std::span<const std::string_view> COMMAND_NAMES();

// Most names a search returns.
inline constexpr std::size_t SEARCH_RESULT_LIMIT = 501;

// Every catalogue name that contains each blank-separated word of `query`, ignoring letter case,
// in catalogue order (X-Plane datarefs, X-Plane commands, then the aircraft commands and the
// aircraft datarefs family by family), spelled as in the catalogue; at most SEARCH_RESULT_LIMIT.
// A query of blanks only matches every name.
std::vector<std::string> search_catalogue(std::string_view query);

// How many names the search looks through.
std::size_t search_candidate_count();

}  // namespace panelora::xplane
