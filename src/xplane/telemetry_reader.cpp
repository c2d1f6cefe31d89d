/*
 * Turns what arrives on the X-Plane socket into messages for the clients. run receives one
 * datagram at a time, handle_datagram sorts it by kind, and the message its handler returns, if
 * there is one, is broadcast. The paths meet in the detection flags of State: RREF values and the
 * plugin's aircraft object set them, a change of aircraft clears them, and they choose the layout
 * and the family rules. _memory carries values from one RREF reply to the next and is partly
 * cleared on that change.
 */
#include "xplane/telemetry_reader.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>

#include "core/formats/json_reader.hpp"
#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/sleep.hpp"
#include "xplane/aircraft_data.hpp"
#include "xplane/dataref_table.hpp"
#include "xplane/family_rules.hpp"
#include "xplane/flight_plan.hpp"

namespace panelora::xplane {

namespace asio = boost::asio;

namespace {

// Both pauses are in seconds and keep run from spinning: this one when a receive fails at once,
// the next while there is no socket to wait on.
constexpr double RECEIVE_ERROR_PAUSE = 0.1;
constexpr double NO_SOCKET_PAUSE = 1.0;
constexpr std::int32_t FLIGHT_DIRECTOR_ROW = 108;

// Telemetry the plugin may echo; clients take these from the telemetry records only.
constexpr std::array<const char*, 16> TELEMETRY_MEMBERS = {
    "spd",          "alt",   "hdg",  "target_spd",    "target_alt",
    "target_hdg",   "ap",    "fd",   "lat_mode",      "vert_mode",
    "vvi",          "pitch", "roll", "lat_mode_text", "vert_mode_text",
    "spd_mode_text"};

// Both ends belong to the range: 301 and 309 are in 301 to 309, 310 is not.
bool in_range(std::int32_t id, std::int32_t first, std::int32_t last) {
    return id >= first && id <= last;
}

std::string layout_of(bool any_family) {
    return any_family ? "GENERIC" : "G1000";
}

// A text member of the aircraft object, `fallback` when missing; throws for other kinds, which
// drops the datagram.
std::string text_member(const Json& aircraft, const char* name, const std::string& fallback) {
    const auto found = aircraft.find(name);
    if (found == aircraft.end() || found->is_null()) {
        return fallback;
    }
    if (!found->is_string()) {
        throw std::invalid_argument(std::string(name) + " is not a text");
    }
    return found->get<std::string>();
}

// The ICAO prefix decides alone; the name is a second chance for an aircraft whose code is empty
// or different. The prefix test needs an upper-case code, which handle_plugin prepares.
bool is_ejet(const std::string& icao, const std::string& name) {
    if (icao.starts_with("E1")) {
        return true;
    }
    for (const char* marker : {"E-Jets", "E170", "E175", "E190", "E195"}) {
        if (core::contains(name, marker)) {
            return true;
        }
    }
    return false;
}

}  // namespace

TelemetryReader::TelemetryReader(const core::Config& config, core::State& state,
                                 TelemetryReaderDeps deps)
    : _config(config), _state(state), _deps(std::move(deps)) {}

asio::awaitable<void> TelemetryReader::run() {
    // No UDP datagram is longer than this, so none is cut short.
    std::array<std::uint8_t, 65535> buffer{};
    while (_state.SERVER_RUNNING) {
        // Looked up on each pass, so a socket created after this task started is found.
        const auto socket = _state.sock.get();
        if (!socket) {
            co_await core::sleep_for(NO_SOCKET_PAUSE);
            continue;
        }
        asio::ip::udp::endpoint sender;
        // as_tuple hands the error back as a value; without it a failed receive would throw and
        // end the task.
        const auto [error, size] = co_await socket->async_receive_from(
            asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::operation_aborted || !socket->is_open()) {
            co_return;  // the socket was closed: the service is ending
        }
        if (error) {
            // X-Plane not running makes the system report its port unreachable here: transient.
            co_await core::sleep_for(RECEIVE_ERROR_PAUSE);
            continue;
        }
        // Only the first `size` bytes belong to this datagram; those behind them may be left from
        // a longer one before.
        handle_datagram(std::span<const std::uint8_t>(buffer.data(), size),
                        core::monotonic_seconds());
    }
}

void TelemetryReader::handle_datagram(std::span<const std::uint8_t> datagram, double now) {
    // Stamped before the kind is known, so a datagram of an unknown kind counts as a packet too.
    // LAST_RREF_PACKET_TIME moves for RREF replies only.
    _state.LAST_XPLANE_PACKET_TIME = now;
    std::optional<Json> message;
    switch (classify_datagram(datagram)) {
        case DatagramKind::rref:
            message = handle_rref(decode_rref_reply(datagram), now);
            break;
        case DatagramKind::data:
            message = handle_data(decode_data_rows(datagram));
            break;
        case DatagramKind::plugin_json:
            message = handle_plugin(
                std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
            break;
        case DatagramKind::other:
            break;
    }
    if (message) {
        _broadcast(*message);
    }
}

void TelemetryReader::_broadcast(const Json& message) const {
    if (_deps.broadcast) {
        _deps.broadcast(message);
    }
}

// A flag set here stays set until the aircraft changes. The size of the value counts, not its
// sign: id 305 with -1.0 marks a Toliss, with 0.0005 it does not. A NaN fails each comparison and
// so triggers nothing.
void TelemetryReader::_detect_family(const RrefValue& pair) {
    const std::int32_t id = pair.id;
    const double magnitude = std::fabs(static_cast<double>(pair.value));
    core::State& s = _state;
    if (in_range(id, 301, 309) && !s.TOLISS_DETECTED && !s.XCRAFTS_DETECTED && magnitude > 0.001) {
        s.TOLISS_DETECTED = true;
        core::log("Toliss Aircraft Detected");
    }
    // The threshold is higher here: 0.05 on id 203 is ignored, 0.2 is taken. X-Crafts overrules
    // the three families cleared below, whereas a Toliss found earlier blocks this branch, which
    // is why its flag needs no clearing.
    if (in_range(id, 201, 207) && !s.XCRAFTS_DETECTED && !s.TOLISS_DETECTED && magnitude > 0.1) {
        s.XCRAFTS_DETECTED = true;
        s.ZIBO_DETECTED = s.PHENOM_DETECTED = s.Q4XP_DETECTED = false;
        core::log("X-Crafts Aircraft Detected (Trigger ID: ", id,
                  ", Val: ", core::format_float(static_cast<double>(pair.value)), ")");
    }
    // Remembered whatever family is detected, zero included. The id lies just outside 201 to 207,
    // so the heading bug never triggers the detection.
    if (id == 208) {
        _memory.xcrafts["hdg_bug"] = static_cast<double>(pair.value);
    }
    if (in_range(id, 401, 405) && !s.PHENOM_DETECTED && !s.XCRAFTS_DETECTED && magnitude > 0.001) {
        s.PHENOM_DETECTED = true;
        core::log("Phenom 300 Detected");
    }
    if (in_range(id, 501, 512) && !s.ZIBO_DETECTED && !s.XCRAFTS_DETECTED && magnitude > 0.001) {
        s.ZIBO_DETECTED = true;
        core::log("Zibo/LevelUp 737 Detected");
    }
    if (id == 601 && !s.Q4XP_DETECTED && !s.XCRAFTS_DETECTED && magnitude > 0.001) {
        s.Q4XP_DETECTED = true;
        core::log("Q4XP (Dash 8) Detected");
    }
}

std::optional<Json> TelemetryReader::handle_rref(const std::vector<RrefValue>& pairs, double now) {
    // Stamped even when the reply is dropped further down: the subscription manager only needs to
    // know that X-Plane answers.
    _state.LAST_RREF_PACKET_TIME = now;
    Json record = Json::object();
    for (const RrefValue& pair : pairs) {
        // Comes before the table lookup, so an id without a table row can still reveal the family.
        _detect_family(pair);
        const auto entry = find_dataref(pair.id);
        if (!entry) {
            continue;
        }
        const auto value = convert_value(entry->value_class, pair.value);
        if (!value) {
            // A value that cannot be converted spoils the whole reply; the next one comes soon.
            return std::nullopt;
        }
        record[std::string(entry->key)] = *value;
    }
    // Applied once all pairs are in, so a family revealed by the last pair already shapes the
    // whole record.
    apply_family_rules(record, _state, _memory);
    apply_target_memory(record, _memory);
    if (record.empty()) {
        return std::nullopt;
    }
    const bool any_family = _state.ZIBO_DETECTED || _state.TOLISS_DETECTED ||
                            _state.XCRAFTS_DETECTED || _state.Q4XP_DETECTED ||
                            _state.PHENOM_DETECTED;
    record["layout"] = layout_of(any_family);
    record["sim_type"] = "xplane";
    // Stored before the throttle, so State keeps the newest record even when no message goes out.
    // The mode colours are added afterwards and are not part of it.
    _state.LAST_XPLANE_DATA.store(record);

    // With an interval of 0.05 and a broadcast at 10.00, a reply at 10.03 is stored but not sent,
    // and one at 10.06 is sent.
    if (now - _last_broadcast <= _config.TELEMETRY_THROTTLE_SECONDS) {
        return std::nullopt;
    }
    _last_broadcast = now;
    add_mode_colours(record, _state.XCRAFTS_DETECTED);
    return core::remove_nans(record);
}

std::optional<Json> TelemetryReader::handle_data(const std::vector<DataRow>& rows) const {
    Json record = Json::object();
    for (const DataRow& row : rows) {
        // Other rows are skipped, so a datagram without this one leaves the record empty and sends
        // nothing. Should the row come twice, the later one wins.
        if (row.index == FLIGHT_DIRECTOR_ROW) {
            record["fd"] = row.values[0] > 0.5f;
            record["fd_pitch"] = static_cast<double>(row.values[2]);
            record["fd_roll"] = static_cast<double>(row.values[3]);
        }
    }
    if (record.empty()) {
        return std::nullopt;
    }
    record["layout"] = layout_of(_state.ZIBO_DETECTED || _state.TOLISS_DETECTED);
    // Non-finite values would make the message unreadable JSON.
    return core::remove_nans(record);
}

std::optional<Json> TelemetryReader::handle_plugin(std::string_view text) {
    try {
        Json message = core::read_json(text);
        if (!message.is_object()) {
            return std::nullopt;
        }
        bool ejet = false;
        // A message without an aircraft object is still passed on, less the telemetry members; it
        // changes no aircraft and no flag.
        if (const auto found = message.find("aircraft"); found != message.end()) {
            Json& aircraft = *found;
            if (!aircraft.is_object()) {
                return std::nullopt;
            }
            // A name that is not text is kept in its JSON form, so the number 42 becomes "42". The
            // ICAO code and the author are stricter: a wrong kind throws and drops the message.
            const auto name_member = aircraft.find("name");
            const std::string name = name_member == aircraft.end() ? "Unknown"
                                     : name_member->is_string()
                                         ? name_member->get<std::string>()
                                         : core::to_compact_json(*name_member);
            const std::string icao = core::to_upper(text_member(aircraft, "icao", ""));
            const std::string author = text_member(aircraft, "author", "");
            const std::string key = layout_database_key(author, icao);
            const core::AircraftRecord catalogue = get_aircraft_data(icao);

            // The type of the aircraft known so far. If the name turns out to be new,
            // _on_aircraft_change replaces it with the new aircraft's type.
            aircraft["pfd_type"] = _state.CURRENT_AIRCRAFT_DATA.get().type;
            aircraft["readable_name"] = catalogue.name;
            ejet = is_ejet(icao, name);

            const Json previous = _state.LAST_PLUGIN_INFO.load()->value("name", Json());
            const std::string previous_name =
                previous.is_string() ? previous.get<std::string>() : "";
            // No earlier name counts as a change, so the first aircraft takes this path too. Only
            // the names are compared.
            if (previous.is_null() || previous_name != name) {
                _on_aircraft_change(aircraft, name, previous_name, icao, key, catalogue);
            }
            // Must follow the comparison above, which would otherwise find the new name already
            // stored and miss the change.
            _state.LAST_PLUGIN_INFO.store(aircraft);
        }

        // Must follow the change handling, which clears all the flags: an E-Jet just loaded gets
        // its flag back within the same message.
        if (ejet) {
            if (!_state.XCRAFTS_DETECTED) {
                _state.XCRAFTS_DETECTED = true;
                _state.TOLISS_DETECTED = _state.ZIBO_DETECTED = _state.PHENOM_DETECTED =
                    _state.Q4XP_DETECTED = false;
                core::log("X-Crafts Aircraft Detected (via JSON)");
            }
            if (const auto folder =
                    _deps.running_xplane_folder ? _deps.running_xplane_folder() : std::nullopt) {
                if (auto plan = parse_xcrafts_log(_config, _flight_plan, *folder);
                    plan && !plan->empty()) {
                    message["flight_plan"] = std::move(*plan);
                }
            }
        }
        // Removes these at the top level only; members inside the aircraft object stay.
        for (const char* member : TELEMETRY_MEMBERS) {
            message.erase(member);
        }
        return message;
    } catch (const std::exception&) {
        return std::nullopt;  // not the plugin's JSON: dropped without a word
    }
}

void TelemetryReader::_on_aircraft_change(Json& aircraft, const std::string& name,
                                          const std::string& previous_name, const std::string& icao,
                                          const std::string& key,
                                          const core::AircraftRecord& catalogue) {
    // Starts from the catalogue's record; a type from the layout database replaces the
    // catalogue's, the other fields stay.
    core::AircraftRecord current = catalogue;
    std::optional<std::string> database_type;
    if (_deps.layout_type && !key.empty()) {
        try {
            database_type = _deps.layout_type(key);
            if (database_type && !database_type->empty()) {
                current.type = *database_type;
            } else {
                // An empty type counts as none: the catalogue's type stays, and the log line below
                // does not name the database as its source.
                database_type.reset();
            }
        } catch (const std::exception& error) {
            // A failed lookup costs only the database's type; the change itself goes on.
            core::debug("[DEBUG] DB lookup error: ", error.what());
        }
    }
    _state.CURRENT_AIRCRAFT_DATA.store(current);
    aircraft["pfd_type"] = current.type;
    core::log("X-Plane Plugin Connected: ", key.empty() ? name : key, " (", icao,
              ") -> Type: ", current.type, database_type ? " (DB: " + *database_type + ")" : "");

    if (_deps.texture_link_running && _deps.texture_link_running()) {
        core::debug("[DEBUG] Aircraft change detected (", previous_name, " -> ", name,
                    "). Stopping PaneloraReceiver...");
        if (_deps.stop_texture_link) {
            _deps.stop_texture_link();
        }
    }
    // Done whether or not the link was running, and after the stop when it was.
    if (_deps.reset_texture_link) {
        _deps.reset_texture_link();
    }
    // The next aircraft must be recognised by its own values. A Toliss flag left over, for
    // example, would keep _detect_family from ever marking an X-Crafts aircraft.
    _state.TOLISS_DETECTED = _state.XCRAFTS_DETECTED = _state.ZIBO_DETECTED = false;
    _state.Q4XP_DETECTED = _state.PHENOM_DETECTED = false;
    _memory.xcrafts.clear();
}

}  // namespace panelora::xplane
