/*
 * Maps an aircraft's ICAO code to the kind of primary flight display it draws and its readable
 * name, and builds the text key that joins a layout's author with an aircraft code. The lookup
 * normalises the code and searches a constant table row by row, falling back to the default
 * display when nothing matches. The key is built in two passes: each part is first reduced to word
 * characters and underscores, then the joined text has its repeated underscores merged and its
 * ends trimmed. Nothing here changes shared state.
 */
#include "xplane/aircraft_data.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"

namespace panelora::xplane {

namespace {

// Codes must be written in upper case, because get_aircraft_data raises its input before comparing
// and would never match a lower-case row. The array size has to follow the number of rows: too
// small does not compile, while too large leaves blank rows at the end that callers of
// AIRCRAFT_ICAO_MAP would see. Rows are grouped by display type, not sorted, so a binary search
// would not work. If a code were entered twice, the lookup would only reach the first row.
constexpr std::array<IcaoEntry, 154> ICAO_ROWS = {{
    // Airbus
    {"A318", PFD_TYPE_AIRBUS, "Airbus A318"},
    {"A319", PFD_TYPE_AIRBUS, "Airbus A319"},
    {"A320", PFD_TYPE_AIRBUS, "Airbus A320"},
    {"A20N", PFD_TYPE_AIRBUS, "Airbus A320neo"},
    {"A321", PFD_TYPE_AIRBUS, "Airbus A321"},
    {"A21N", PFD_TYPE_AIRBUS, "Airbus A321neo"},
    {"A300", PFD_TYPE_AIRBUS, "Airbus A300"},
    {"A310", PFD_TYPE_AIRBUS, "Airbus A310"},
    {"A332", PFD_TYPE_AIRBUS, "Airbus A330-200"},
    {"A333", PFD_TYPE_AIRBUS, "Airbus A330-300"},
    {"A338", PFD_TYPE_AIRBUS, "Airbus A330-800neo"},
    {"A339", PFD_TYPE_AIRBUS, "Airbus A330-900neo"},
    {"A342", PFD_TYPE_AIRBUS, "Airbus A340-200"},
    {"A343", PFD_TYPE_AIRBUS, "Airbus A340-300"},
    {"A345", PFD_TYPE_AIRBUS, "Airbus A340-500"},
    {"A346", PFD_TYPE_AIRBUS, "Airbus A340-600"},
    {"A359", PFD_TYPE_AIRBUS, "Airbus A350-900"},
    {"A35K", PFD_TYPE_AIRBUS, "Airbus A350-1000"},
    {"A388", PFD_TYPE_AIRBUS, "Airbus A380-800"},
    // Boeing, with the McDonnell Douglas and Douglas jets
    {"B732", PFD_TYPE_BOEING, "Boeing 737-200"},
    {"B733", PFD_TYPE_BOEING, "Boeing 737-300"},
    {"B734", PFD_TYPE_BOEING, "Boeing 737-400"},
    {"B735", PFD_TYPE_BOEING, "Boeing 737-500"},
    {"B736", PFD_TYPE_BOEING, "Boeing 737-600"},
    {"B737", PFD_TYPE_BOEING, "Boeing 737-700"},
    {"B738", PFD_TYPE_BOEING, "Boeing 737-800"},
    {"B739", PFD_TYPE_BOEING, "Boeing 737-900"},
    {"B38M", PFD_TYPE_BOEING, "Boeing 737 MAX 8"},
    {"B39M", PFD_TYPE_BOEING, "Boeing 737 MAX 9"},
    {"B742", PFD_TYPE_BOEING, "Boeing 747-200"},
    {"B744", PFD_TYPE_BOEING, "Boeing 747-400"},
    {"B748", PFD_TYPE_BOEING, "Boeing 747-8"},
    {"B752", PFD_TYPE_BOEING, "Boeing 757-200"},
    {"B753", PFD_TYPE_BOEING, "Boeing 757-300"},
    {"B763", PFD_TYPE_BOEING, "Boeing 767-300"},
    {"B764", PFD_TYPE_BOEING, "Boeing 767-400"},
    {"B772", PFD_TYPE_BOEING, "Boeing 777-200"},
    {"B77L", PFD_TYPE_BOEING, "Boeing 777-200LR"},
    {"B773", PFD_TYPE_BOEING, "Boeing 777-300"},
    {"B77W", PFD_TYPE_BOEING, "Boeing 777-300ER"},
    {"B788", PFD_TYPE_BOEING, "Boeing 787-8"},
    {"B789", PFD_TYPE_BOEING, "Boeing 787-9"},
    {"B78X", PFD_TYPE_BOEING, "Boeing 787-10"},
    {"B703", PFD_TYPE_BOEING, "Boeing 707-300"},
    {"B720", PFD_TYPE_BOEING, "Boeing 720"},
    {"B721", PFD_TYPE_BOEING, "Boeing 727-100"},
    {"B722", PFD_TYPE_BOEING, "Boeing 727-200"},
    {"MD11", PFD_TYPE_BOEING, "McDonnell Douglas MD-11"},
    {"MD82", PFD_TYPE_BOEING, "McDonnell Douglas MD-82"},
    {"MD88", PFD_TYPE_BOEING, "McDonnell Douglas MD-88"},
    {"MD90", PFD_TYPE_BOEING, "McDonnell Douglas MD-90"},
    {"DC10", PFD_TYPE_BOEING, "McDonnell Douglas DC-10"},
    // Embraer airliners and business jets with Embraer displays
    {"E135", PFD_TYPE_EMBRAER, "Embraer ERJ 135"},
    {"E140", PFD_TYPE_EMBRAER, "Embraer ERJ 140"},
    {"E145", PFD_TYPE_EMBRAER, "Embraer ERJ 145"},
    {"E35L", PFD_TYPE_EMBRAER, "Embraer Legacy 650"},
    {"E170", PFD_TYPE_EMBRAER, "Embraer E170"},
    {"E175", PFD_TYPE_EMBRAER, "Embraer E175"},
    {"E190", PFD_TYPE_EMBRAER, "Embraer E190"},
    {"E19L", PFD_TYPE_EMBRAER, "Embraer Lineage 1000"},
    {"E195", PFD_TYPE_EMBRAER, "Embraer E195"},
    // Garmin glass cockpits
    {"E55P", PFD_TYPE_GARMIN, "Embraer Phenom 300"},
    {"E50P", PFD_TYPE_GARMIN, "Embraer Phenom 100"},
    {"C25A", PFD_TYPE_GARMIN, "Cessna Citation CJ4"},
    {"C510", PFD_TYPE_GARMIN, "Cessna Citation Mustang"},
    {"C525", PFD_TYPE_GARMIN, "Cessna CitationJet CJ1"},
    {"C700", PFD_TYPE_GARMIN, "Cessna Citation Longitude"},
    {"KODI", PFD_TYPE_GARMIN, "Daher Kodiak 100"},
    {"C172", PFD_TYPE_GARMIN, "Cessna 172 Skyhawk"},
    {"C182", PFD_TYPE_GARMIN, "Cessna 182 Skylane"},
    {"C206", PFD_TYPE_GARMIN, "Cessna 206 Stationair"},
    {"C208", PFD_TYPE_GARMIN, "Cessna 208 Caravan"},
    {"SR22", PFD_TYPE_GARMIN, "Cirrus SR22"},
    {"SF50", PFD_TYPE_GARMIN, "Cirrus Vision Jet SF50"},
    {"DA40", PFD_TYPE_GARMIN, "Diamond DA40"},
    {"DA62", PFD_TYPE_GARMIN, "Diamond DA62"},
    {"BE36", PFD_TYPE_GARMIN, "Beechcraft Bonanza A36"},
    {"BE58", PFD_TYPE_GARMIN, "Beechcraft Baron 58"},
    {"BE20", PFD_TYPE_GARMIN, "Beechcraft King Air 200"},
    {"BE35", PFD_TYPE_GARMIN, "Beechcraft King Air 350i"},
    {"TBM9", PFD_TYPE_GARMIN, "Daher TBM 900"},
    // Dash 8 Q400
    {"DH8D", PFD_TYPE_Q400, "Dash 8 Q400"},
    // Everything else draws the default displays
    {"CRJ2", PFD_TYPE_DEFAULT, "Bombardier CRJ200"},
    {"CRJ5", PFD_TYPE_DEFAULT, "Bombardier CRJ550"},
    {"CRJ7", PFD_TYPE_DEFAULT, "Bombardier CRJ700"},
    {"CRJ9", PFD_TYPE_DEFAULT, "Bombardier CRJ900"},
    {"CRJX", PFD_TYPE_DEFAULT, "Bombardier CRJ1000"},
    {"CL30", PFD_TYPE_DEFAULT, "Bombardier Challenger 300"},
    {"CL60", PFD_TYPE_DEFAULT, "Bombardier Challenger 650"},
    {"GLEX", PFD_TYPE_DEFAULT, "Bombardier Global Express"},
    {"B461", PFD_TYPE_DEFAULT, "BAe 146-100"},
    {"B462", PFD_TYPE_DEFAULT, "BAe 146-200"},
    {"B463", PFD_TYPE_DEFAULT, "BAe 146-300"},
    {"RJ70", PFD_TYPE_DEFAULT, "Avro RJ70"},
    {"RJ85", PFD_TYPE_DEFAULT, "Avro RJ85"},
    {"RJ1H", PFD_TYPE_DEFAULT, "Avro RJ100"},
    {"C750", PFD_TYPE_DEFAULT, "Cessna Citation X"},
    {"GLF6", PFD_TYPE_DEFAULT, "Gulfstream G650"},
    {"GL5T", PFD_TYPE_DEFAULT, "Bombardier Global 5000"},
    {"AT43", PFD_TYPE_DEFAULT, "ATR 42-300"},
    {"AT45", PFD_TYPE_DEFAULT, "ATR 42-500"},
    {"AT46", PFD_TYPE_DEFAULT, "ATR 42-600"},
    {"AT72", PFD_TYPE_DEFAULT, "ATR 72-500"},
    {"AT75", PFD_TYPE_DEFAULT, "ATR 72-500"},
    {"AT76", PFD_TYPE_DEFAULT, "ATR 72-600"},
    {"DH8C", PFD_TYPE_DEFAULT, "Dash 8 Q300"},
    {"DH8A", PFD_TYPE_DEFAULT, "Dash 8 Q100"},
    {"SF34", PFD_TYPE_DEFAULT, "Saab 340"},
    {"D328", PFD_TYPE_DEFAULT, "Dornier 328"},
    {"JS41", PFD_TYPE_DEFAULT, "BAe Jetstream 41"},
    {"L410", PFD_TYPE_DEFAULT, "Let L-410 Turbolet"},
    {"DHC6", PFD_TYPE_DEFAULT, "de Havilland Canada DHC-6 Twin Otter"},
    {"PC12", PFD_TYPE_DEFAULT, "Pilatus PC-12"},
    {"PC24", PFD_TYPE_DEFAULT, "Pilatus PC-24"},
    {"C152", PFD_TYPE_DEFAULT, "Cessna 152"},
    {"DV20", PFD_TYPE_DEFAULT, "Diamond DV20 Katana"},
    {"BE76", PFD_TYPE_DEFAULT, "Beechcraft Duchess"},
    {"BE9L", PFD_TYPE_DEFAULT, "Beechcraft King Air C90"},
    {"PA18", PFD_TYPE_DEFAULT, "Piper PA-18 Super Cub"},
    {"PA28", PFD_TYPE_DEFAULT, "Piper PA-28 Cherokee"},
    {"PA34", PFD_TYPE_DEFAULT, "Piper PA-34 Seneca"},
    {"PA46", PFD_TYPE_DEFAULT, "Piper PA-46 Malibu"},
    {"M20R", PFD_TYPE_DEFAULT, "Mooney M20R Ovation"},
    {"DR40", PFD_TYPE_DEFAULT, "Robin DR400"},
    {"CONC", PFD_TYPE_DEFAULT, "Concorde"},
    {"DC3", PFD_TYPE_DEFAULT, "Douglas DC-3"},
    {"DC6", PFD_TYPE_DEFAULT, "Douglas DC-6"},
    {"L1011", PFD_TYPE_DEFAULT, "Lockheed L-1011 TriStar"},
    {"F18", PFD_TYPE_DEFAULT, "Boeing F/A-18 Hornet"},
    {"F16", PFD_TYPE_DEFAULT, "General Dynamics F-16 Fighting Falcon"},
    {"F15", PFD_TYPE_DEFAULT, "McDonnell Douglas F-15 Eagle"},
    {"F14", PFD_TYPE_DEFAULT, "Grumman F-14 Tomcat"},
    {"F35", PFD_TYPE_DEFAULT, "Lockheed Martin F-35 Lightning II"},
    {"F22", PFD_TYPE_DEFAULT, "Lockheed Martin F-22 Raptor"},
    {"EUFI", PFD_TYPE_DEFAULT, "Eurofighter Typhoon"},
    {"RFAL", PFD_TYPE_DEFAULT, "Dassault Rafale"},
    {"M200", PFD_TYPE_DEFAULT, "Dassault Mirage 2000"},
    {"A10", PFD_TYPE_DEFAULT, "Fairchild Republic A-10 Thunderbolt II"},
    {"C130", PFD_TYPE_DEFAULT, "Lockheed C-130 Hercules"},
    {"C17", PFD_TYPE_DEFAULT, "Boeing C-17 Globemaster III"},
    {"SR71", PFD_TYPE_DEFAULT, "Lockheed SR-71 Blackbird"},
    {"R22", PFD_TYPE_DEFAULT, "Robinson R22"},
    {"R44", PFD_TYPE_DEFAULT, "Robinson R44"},
    {"R66", PFD_TYPE_DEFAULT, "Robinson R66"},
    {"B06", PFD_TYPE_DEFAULT, "Bell 206 JetRanger"},
    {"B407", PFD_TYPE_DEFAULT, "Bell 407"},
    {"B412", PFD_TYPE_DEFAULT, "Bell 412"},
    {"H125", PFD_TYPE_DEFAULT, "Airbus H125 (AS350)"},
    {"H135", PFD_TYPE_DEFAULT, "Airbus H135"},
    {"H145", PFD_TYPE_DEFAULT, "Airbus H145"},
    {"H160", PFD_TYPE_DEFAULT, "Airbus H160"},
    {"AS365", PFD_TYPE_DEFAULT, "Airbus AS365 Dauphin"},
    {"S76", PFD_TYPE_DEFAULT, "Sikorsky S-76"},
    {"GUIM", PFD_TYPE_DEFAULT, "Guimbal Cabri G2"},
}};

}  // namespace

// The span views the constant table without copying it. The table lives as long as the program, so
// callers may keep the span.
std::span<const IcaoEntry> AIRCRAFT_ICAO_MAP() {
    return ICAO_ROWS;
}

// Always gives a usable record. "a320" is raised to "A320" and yields the Airbus display with the
// name "Airbus A320". The strings are copied out of the table, so the record does not depend on
// it.
core::AircraftRecord get_aircraft_data(std::string_view icao_code) {
    const std::string designator = core::to_upper(core::trim(icao_code));
    // Tested after trimming, so a code of nothing but blanks is treated like an empty one.
    if (designator.empty()) {
        return {std::string(PFD_TYPE_DEFAULT), "Unknown Aircraft"};
    }
    // The whole designator must be equal; there is no prefix matching, so "A320X" does not find
    // the A320 row. A linear scan of 154 short rows needs no index.
    const auto row = std::find_if(ICAO_ROWS.begin(), ICAO_ROWS.end(),
                                  [&](const IcaoEntry& entry) { return entry.icao == designator; });
    if (row == ICAO_ROWS.end()) {
        // An unknown code stands in as its own name, in trimmed upper-case form, so the user still
        // sees which aircraft was reported: "zzzz" gives the default display and "ZZZZ".
        return {std::string(PFD_TYPE_DEFAULT), designator};
    }
    return {std::string(row->type), std::string(row->name)};
}

namespace {

// Letters and digits of any script count as word characters. Without a Unicode database, every
// code point beyond ASCII does, except the common punctuation and symbol blocks.
bool is_word_character(std::uint32_t code_point) {
    // The ASCII test comes first because isalnum is defined only for values that fit an unsigned
    // char (and EOF); larger code points must not reach it. The underscore counts as a word
    // character, which matters for the merging in layout_database_key.
    if (code_point < 0x80) {
        return std::isalnum(static_cast<int>(code_point)) != 0 || code_point == '_';
    }
    // These ranges cover the Latin-1 controls and signs, the multiplication and division signs
    // that sit among the accented letters, general punctuation through arrows and mathematical
    // symbols, and the CJK and full-width punctuation. An accented letter such as U+00E9 falls
    // outside them and is kept. The replacement character is excluded because it marks text that
    // could not be decoded, which should not become part of a key.
    const bool punctuation = (code_point >= 0x80 && code_point <= 0xBF) || code_point == 0xD7 ||
                             code_point == 0xF7 || (code_point >= 0x2000 && code_point <= 0x2BFF) ||
                             (code_point >= 0x3000 && code_point <= 0x303F) ||
                             (code_point >= 0xFE30 && code_point <= 0xFE4F) ||
                             (code_point >= 0xFF00 && code_point <= 0xFF0F) ||
                             code_point == core::REPLACEMENT_CHARACTER;
    return !punctuation;
}

// Keeps word characters and puts one underscore in place of each run of others: "Foo - Bar"
// becomes "Foo_Bar". The space adds the underscore, and the dash and second space find it already
// there. A text that starts with a separator starts with an underscore, and an empty text stays
// empty.
std::string word_characters_only(std::string_view text) {
    std::string out;
    std::size_t index = 0;
    while (index < text.size()) {
        // next_code_point moves `index` past the character it reads, so the bytes from `start` up
        // to `index` are exactly that character. The loop depends on this advance to end.
        const std::size_t start = index;
        if (is_word_character(core::next_code_point(text, index))) {
            // The original bytes are copied rather than encoded again, so letters outside ASCII
            // keep their exact UTF-8 form.
            out.append(text.substr(start, index - start));
        } else if (out.empty() || out.back() != '_') {
            // Only underscores added here are held back. One already in the text is a word
            // character and is appended regardless, so "a _b" gives "a__b"; layout_database_key
            // merges such pairs later.
            out += '_';
        }
    }
    return out;
}

}  // namespace

// "Foo & Co." with "A320" is reduced to "Foo_Co_" and "A320", joined as "Foo_Co__A320" and merged
// to "Foo_Co_A320". Letter case is kept, so keys that differ only in case are different keys. An
// empty result means that there is no key, and callers have to expect it.
std::string layout_database_key(std::string_view author, std::string_view icao) {
    // Without this check an empty author would give a key made of the code alone, and an empty
    // code one made of the author alone.
    if (author.empty() || icao.empty()) {
        return "";
    }
    const std::string joined = word_characters_only(author) + "_" + word_characters_only(icao);
    std::string key;
    // Going byte by byte cannot split a character: in UTF-8 the underscore's byte never occurs
    // inside a multi-byte sequence. An underscore is dropped only when the key already ends in
    // one.
    for (const char c : joined) {
        if (c != '_' || key.empty() || key.back() != '_') {
            key += c;
        }
    }
    const auto first = key.find_first_not_of('_');
    if (first == std::string::npos) {
        return "";
    }
    // After merging, at most one underscore is left at each end. For "_A320" the first kept index
    // is 1 and the last is 4, so the length is 4 - 1 + 1 = 4 and the result is "A320".
    return key.substr(first, key.find_last_not_of('_') - first + 1);
}

}  // namespace panelora::xplane
