/*
 * Holds one simulator connection and moves values both ways across it. connect() resolves the
 * mapped names into variable and event handles, get_data() reads the variables into a JSON record,
 * and the send and set calls trigger events or write variables. The connected flag gates all of
 * that traffic: while it is false, these calls return without touching a handle. A failed read
 * only clears the flag; the old handles stay until connect() replaces them or disconnect() drops
 * them.
 */
#include "msfs/msfs.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/runtime/logger.hpp"
#include "msfs/msfs_record.hpp"
#include "msfs/msfs_tables.hpp"

namespace panelora::msfs {

namespace {

// How old a value the requester may answer from its cache, in milliseconds.
constexpr int REQUEST_TIME_MS = 2000;
constexpr double THROTTLE_FULL_SCALE = 16383.0;
constexpr std::string_view PAYLOAD_STATION = "PAYLOAD STATION WEIGHT:1";
constexpr std::string_view LEFT_MAIN_TANK = "FUEL TANK LEFT MAIN QUANTITY";
constexpr std::string_view RIGHT_MAIN_TANK = "FUEL TANK RIGHT MAIN QUANTITY";

// Pairs the key a caller passes with the command key under which the matching event is stored.
struct AbsoluteTarget {
    std::string_view type_key;
    std::string_view cmd_key;
};
constexpr AbsoluteTarget ABSOLUTE_TARGETS[] = {{"alt", "set_alt"},
                                               {"spd", "set_spd"},
                                               {"hdg", "set_hdg"},
                                               {"vs", "set_vs"},
                                               {"thr", "set_thr"}};

// Turns a null handle into an exception, so one missing name fails the whole connect() and later
// code can dereference stored handles unchecked.
template <typename Handle>
std::shared_ptr<Handle> required(std::shared_ptr<Handle> handle, std::string_view name) {
    if (!handle) {
        throw SimConnectError("no handle for " + std::string(name));
    }
    return handle;
}

// The whole-number part of `value` as an event argument; nothing when it does not fit.
std::optional<std::int32_t> event_argument(double value) {
    // Truncating before the range check lets 2147483647.9 through as 2147483647, and turns -700.8
    // into -700. NaN and infinity survive trunc() and are refused by isfinite(). The check must
    // precede the cast, because converting an out-of-range double to an integer is undefined.
    const double whole = std::trunc(value);
    if (!std::isfinite(whole) || whole < std::numeric_limits<std::int32_t>::min() ||
        whole > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(whole);
}

}  // namespace

MsfsHelper::MsfsHelper(std::shared_ptr<SimConnectClient> library) : _library(std::move(library)) {}

MsfsHelper::~MsfsHelper() = default;

bool MsfsHelper::connect() {
    if (!_library) {
        return false;
    }
    try {
        // Everything is built in locals first, so a failure halfway leaves the members as they
        // were. Unwinding then destroys the handles before the connection, since sm is declared
        // first.
        auto sm = _library->open();
        if (!sm) {
            throw SimConnectError("no connection");
        }
        auto aq = sm->variable_requester(REQUEST_TIME_MS);
        auto ae = sm->event_sender();
        if (!aq || !ae) {
            throw SimConnectError("no requester or event sender");
        }
        Variables simvars;
        for (const MsfsRow& row : MSFS_MAPPING) {
            simvars.emplace_back(std::string(row.key), required(aq->find(row.name), row.name));
        }
        // Variables added by earlier payload or fuel writes rejoin the record here; one that
        // cannot be found fails the connection like a mapped row.
        for (const auto& [key, name] : _extra_names) {
            simvars.emplace_back(key, required(aq->find(name), name));
        }
        std::map<std::string, std::shared_ptr<SimEvent>, std::less<>> events;
        for (const MsfsRow& row : MSFS_COMMANDS) {
            events.emplace(row.key, required(ae->find(row.name), row.name));
        }
        // A connection a failed read left behind goes only now, after its handles.
        _simvars = std::move(simvars);
        _events = std::move(events);
        _ae = std::move(ae);
        _aq = std::move(aq);
        _sm = std::move(sm);
    } catch (const std::exception&) {
        _connected = false;
        return false;
    }
    _connected = true;
    core::log("Connected to MSFS SimConnect");
    return true;
}

Json MsfsHelper::get_data() {
    if (!_connected) {
        return Json::object();
    }
    try {
        Json record = Json::object();
        std::optional<double> empty_weight;
        for (const auto& [key, variable] : _simvars) {
            const SimValue raw = variable->get();
            // The empty weight only feeds the payload sum and never enters the record. It bypasses
            // convert_value(), so its conversion to kilograms happens here.
            if (key == "empty_weight") {
                if (const auto* pounds = std::get_if<double>(&raw)) {
                    empty_weight = *pounds * POUNDS_TO_KILOGRAMS;
                }
                continue;
            }
            // A variable without a value leaves its key out of the record instead of writing null.
            if (auto value = convert_value(key, raw)) {
                record[key] = std::move(*value);
            }
        }
        const auto gross = record.find("gw");
        const auto fuel = record.find("fuel_total");
        // The payload needs all three weights as numbers; otherwise its key is absent. "gw" and
        // "fuel_total" were already converted in the loop, so the subtraction is in kilograms
        // throughout.
        if (empty_weight && gross != record.end() && gross->is_number() && fuel != record.end() &&
            fuel->is_number()) {
            record["payload"] =
                payload_kilograms(gross->get<double>(), *empty_weight, fuel->get<double>());
        }
        // Both calls read keys the loop stored, the mode flags and "icao", so they must follow it.
        add_mode_texts(record);
        add_aircraft(record);
        // This key also keeps a successful record from being empty, which lets callers take an
        // empty one as failure.
        record["sim_type"] = "msfs";
        return record;
    } catch (const std::exception&) {
        _connected = false;
        return Json::object();
    }
}

void MsfsHelper::send_command(std::string_view cmd_key) {
    if (!_connected) {
        return;
    }
    const auto event = _events.find(cmd_key);
    if (event == _events.end()) {
        return;
    }
    try {
        event->second->trigger();
    } catch (const std::exception&) {
        // Events are fire-and-forget.
    }
}

void MsfsHelper::set_simvar(std::string_view type_key, double value) {
    if (!_connected) {
        return;
    }
    for (const AbsoluteTarget& target : ABSOLUTE_TARGETS) {
        if (target.type_key != type_key) {
            continue;
        }
        const auto event = _events.find(target.cmd_key);
        // Only the throttle is scaled: a ratio of 0.5 becomes 8191.5 and is sent as 8191, while a
        // heading of 270 goes out as 270. A value that does not fit is dropped without triggering
        // the event.
        const auto argument =
            event_argument(type_key == "thr" ? value * THROTTLE_FULL_SCALE : value);
        if (event == _events.end() || !argument) {
            return;
        }
        try {
            event->second->trigger(*argument);
        } catch (const std::exception&) {
            // Events are fire-and-forget.
        }
        return;
    }
}

// The reference stays valid while _simvars holds the handle; growth of the vector moves only the
// shared pointers. After a reconnect the key is already present, so nothing is added twice.
SimVariable& MsfsHelper::_extra_variable(const std::string& key,
                                         std::string_view simulation_variable) {
    for (const auto& [known, variable] : _simvars) {
        if (known == key) {
            return *variable;
        }
    }
    auto variable = required(_aq->find(simulation_variable), simulation_variable);
    _simvars.emplace_back(key, variable);
    // Recorded only after the lookup succeeded, so an unknown name does not burden later
    // connections.
    _extra_names.emplace_back(key, std::string(simulation_variable));
    return *variable;
}

void MsfsHelper::set_payload(double kilograms) {
    if (!_connected) {
        return;
    }
    try {
        _extra_variable("payload_1", PAYLOAD_STATION).set(kilograms * KILOGRAMS_TO_POUNDS);
    } catch (const std::exception& error) {
        core::log("Error setting payload: ", error.what());
    }
}

void MsfsHelper::set_fuel(double kilograms) {
    if (!_connected) {
        return;
    }
    try {
        // Each tank gets half of the converted total: 1000 kilograms give 2204.62 pounds, so
        // 1102.31 per tank. The left tank is written first, and if that throws the right one is
        // not written.
        const double pounds_per_tank = kilograms * KILOGRAMS_TO_POUNDS / 2.0;
        _extra_variable("fuel_left", LEFT_MAIN_TANK).set(pounds_per_tank);
        _extra_variable("fuel_right", RIGHT_MAIN_TANK).set(pounds_per_tank);
    } catch (const std::exception& error) {
        core::log("Error setting fuel: ", error.what());
    }
}

void MsfsHelper::disconnect() {
    // Tests the connection rather than the flag, because a failed read clears the flag while the
    // connection still exists. Repeated calls are harmless.
    if (_sm) {
        try {
            _sm->close();
        } catch (const std::exception&) {
            // Closing a connection the simulator already dropped changes nothing.
        }
    }
    // Handles go before the requester and sender, and the connection goes last. _extra_names is
    // kept so the next connect() can find those variables again.
    _simvars.clear();
    _events.clear();
    _ae.reset();
    _aq.reset();
    _sm.reset();
    _connected = false;
}

}  // namespace panelora::msfs
