/*
 * Turns client commands into dataref writes and commands for X-Plane, or into calls on the MSFS
 * link. Each handler fetches its inputs with member(), converts them and then acts; none of them
 * replies to the client. Missing inputs end a handler quietly, while a number that cannot be
 * converted throws out of it, except in cmd_set_dataref, which logs it. The ground services first
 * look at the last X-Plane telemetry in the shared state. All handlers work on one
 * SimulatorCommandDeps, held by reference.
 */
#include "service/handlers/simulator_commands.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "addons/simload_settings.hpp"
#include "core/formats/rounding.hpp"
#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/sleep.hpp"
#include "service/handlers/message_fields.hpp"
#include "service/handlers/simload_commands.hpp"
#include "service/handlers/xplane_fallback.hpp"

namespace panelora::service {

namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

// Turns a passenger count into weight for MSFS; the SimLoad commands send the count itself.
constexpr double PASSENGER_KILOGRAMS = 80.0;

// The key must be in SIMLOAD_COMMANDS, because the result is used without a test and an unknown
// key is undefined behaviour. Pass literals from that table, not text from a client.
std::string simload(std::string_view key) {
    return std::string(*simload_command(key));
}

// A whole number the way Python's int() takes one: numbers are truncated, texts must be whole.
long long to_whole(const Json& value) {
    if (value.is_string()) {
        const std::string_view text = core::trim(value.get_ref<const std::string&>());
        long long number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars stops at the first character it cannot use, so the end is checked as well: "
        // 42 " gives 42 after trimming, but "42kg" and "12.7" are refused.
        if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
            throw std::invalid_argument("not a whole number: " + std::string(text));
        }
        return number;
    }
    // Takes JSON numbers and booleans: 12.7 becomes 12 and true becomes 1. The value passes
    // through a double, which is exact for whole numbers up to 2^53.
    if (const auto number = truncated_whole(Json(to_number(value)))) {
        return *number;
    }
    throw std::invalid_argument("whole number out of range: " + core::to_wire_json(value));
}

// The text form of an id: digits for a number, the text itself for a text.
std::optional<std::string> id_text(const Json& value) {
    // Asked first because the integer test below also accepts unsigned values, and those above the
    // long long range would not survive its conversion.
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<long long>());
    }
    if (value.is_number_float()) {
        return core::format_float(value.get<double>());
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Booleans, lists, objects and null have no id form; the callers decide what to do with them.
    return std::nullopt;
}

// A value from the last X-Plane record as a number, with booleans as 1 and 0. A missing key or a
// value of another kind reads as 0, so callers cannot tell "no data" from a real zero.
double telemetry(const core::State& state, const char* key) {
    // Kept in a local so that the record outlives the iterator into it.
    const auto record = state.LAST_XPLANE_DATA.load();
    const auto found = record->find(key);
    if (found == record->end()) {
        return 0.0;
    }
    if (found->is_boolean()) {
        return found->get<bool>() ? 1.0 : 0.0;
    }
    return found->is_number() ? found->get<double>() : 0.0;
}

// --- load planning -------------------------------------------------------------------------

awaitable<void> cmd_msfs_set_load(SimulatorCommandDeps& control, const Json& message) {
    const Json* pax = member(message, "pax");
    const Json* cargo = member(message, "cargo");
    // The callback itself may be unset, and calling an empty std::function throws, so it is tested
    // before it is asked.
    if (pax == nullptr || cargo == nullptr || !control.msfs.connected ||
        !control.msfs.connected()) {
        co_return;
    }
    const Json* fuel = member(message, "fuel");
    // 100 passengers and 2500 of cargo make 100 * 80 + 2500 = 10500 kilograms.
    const double payload = to_number(*pax) * PASSENGER_KILOGRAMS + to_number(*cargo);
    // Missing fuel is sent as 0 and does not leave the tanks as they are. Both values are
    // converted before the first setter runs, so a bad fuel value changes nothing.
    const double fuel_kg = fuel != nullptr ? to_number(*fuel) : 0.0;
    if (control.msfs.set_payload) {
        control.msfs.set_payload(payload);
    }
    if (control.msfs.set_fuel) {
        control.msfs.set_fuel(fuel_kg);
    }
}

// All three values are required. They are written to the generic datarefs and to SimLoadManager's
// own ones, and the import command follows last, when the values have been sent.
awaitable<void> cmd_slm_set_vals(SimulatorCommandDeps& control, const Json& message) {
    const Json* pax_value = member(message, "pax");
    const Json* cargo_value = member(message, "cargo");
    const Json* fuel_value = member(message, "fuel");
    if (pax_value == nullptr || cargo_value == nullptr || fuel_value == nullptr) {
        co_return;
    }
    // All conversions come before the first write, so a bad value throws without leaving X-Plane
    // with part of the load.
    const long long pax = to_whole(*pax_value);
    const double cargo = to_number(*cargo_value);
    const double fuel = to_number(*fuel_value);
    core::debug("DEBUG SLM: Sending SimBrief Defaults to X-Plane -> Pax: ", pax,
                ", Cargo: ", core::format_float(cargo), ", Fuel: ", core::format_float(fuel));
    const auto& xplane = control.xplane;
    xplane.send_xplane_dataref("sim/cockpit2/generic/generic_ints[0]", static_cast<double>(pax));
    // This target is an integer element, so a cargo of 1250.9 goes out as 1250 here, while
    // cargo_total below gets the full 1250.9.
    xplane.send_xplane_dataref("sim/cockpit2/generic/generic_ints[1]", std::trunc(cargo));
    xplane.send_xplane_dataref("sim/cockpit2/generic/generic_floats[7]", fuel);
    xplane.send_xplane_dataref("FlyWithLua/SimLoadManager/pax_total", static_cast<double>(pax));
    xplane.send_xplane_dataref("FlyWithLua/SimLoadManager/cargo_total", cargo);
    xplane.send_xplane_dataref("FlyWithLua/SimLoadManager/fuel_total", fuel);
    xplane.send_xplane_command(simload("slm_import_simbrief"));
}

// The id is optional. A refused id or an unknown X-Plane folder only costs a log line, and the
// import command at the end is still sent, with the settings as they stand.
awaitable<void> cmd_slm_import_simbrief(SimulatorCommandDeps& control, const Json& message) {
    core::debug("DEBUG: Client requested SimBrief Import");
    if (const Json* id_value = member(message, "simbrief_id")) {
        const auto id = id_text(*id_value);
        const auto xplane_folder = control.installation.resolve_xplane_path();
        // Refuses control characters, since a line break would split the id over two lines of the
        // settings file. The cast keeps bytes of non-ASCII text, which are negative where char is
        // signed, from counting as below 0x20.
        if (!id || id->empty() || std::any_of(id->begin(), id->end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            })) {
            core::log("DEBUG SLM: Refusing SimBrief id ", core::to_wire_json(*id_value),
                      ": it must be a number or a single line of text.");
        } else if (!xplane_folder) {
            core::log("DEBUG SLM: Could not resolve X-Plane path to write settings.");
        } else {
            // True means that the file has changed. Only then do the Lua scripts have to be
            // reloaded, and the pause gives them time to come back before the import command
            // reaches them. The same id again skips both.
            if (addons::write_simbrief_id(addons::simload_settings_file(*xplane_folder), *id)) {
                core::log("DEBUG SLM: Config changed. Reloading Lua Scripts...");
                control.xplane.send_xplane_command("FlyWithLua/debugging/reload_scripts");
                co_await core::sleep_for(control.config.SLM_RELOAD_PAUSE_SECONDS);
            }
        }
    }
    control.xplane.send_xplane_command(simload("slm_import_simbrief"));
}

// --- SimBrief hand-over to the companion plugin --------------------------------------------

awaitable<void> cmd_send_to_atc(SimulatorCommandDeps& control, const Json& message) {
    const Json* id_value = member(message, "simbrief_id");
    if (id_value == nullptr) {
        co_return;
    }
    // Values without an id form fall back to their JSON text, so that true becomes "true", fails
    // the digit test below and can be shown in the log.
    const std::string id = id_text(*id_value).value_or(core::to_wire_json(*id_value));
    long long number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    // The digit test refuses "-5", which from_chars alone would accept; the error code catches an
    // empty text and numbers too long for a long long.
    if (!core::all_digits(id) || error != std::errc{} || end != id.data() + id.size()) {
        core::debug("DEBUG: Invalid SimBrief ID: ", id);
        co_return;
    }
    core::debug("DEBUG: Sending SimBrief ID ", number, " to X-Plane Plugin");
    // The id goes out before the load command that relies on it.
    control.xplane.send_xplane_dataref("Panelora/SimBrief/UserID", static_cast<double>(number));
    control.xplane.send_xplane_command("Panelora/SimBrief/Load");
}

// --- X-Plane ground services ---------------------------------------------------------------

bool on_ground(const SimulatorCommandDeps& control, const char* what) {
    // Without telemetry the value is 0, which counts as being in the air: ground services are
    // ignored until X-Plane has reported the aircraft on the ground.
    if (telemetry(control.state, "xp_onground") < 1) {
        core::debug("DEBUG: Ignoring ", what, " - In Air");
        return false;
    }
    return true;
}

awaitable<void> cmd_xp_toggle_gpu(SimulatorCommandDeps& control, const Json&) {
    if (!on_ground(control, "GPU")) {
        co_return;
    }
    core::log(
        "DEBUG: GPU Toggle - Volts: ", core::format_float(telemetry(control.state, "xp_gpu_volts")),
        ", Switch: ", telemetry(control.state, "xp_gpu_switch"),
        ", Avail: ", telemetry(control.state, "xp_gpu_avail"));
    // The aircraft type alone picks the command; the telemetry values above are only logged.
    control.xplane.send_xplane_command(control.state.XCRAFTS_DETECTED ? "XCrafts/ERJ/OPS/GPU_toggle"
                                                                      : simload("xp_gpu_request"));
}

awaitable<void> cmd_xp_toggle_chocks(SimulatorCommandDeps& control, const Json&) {
    if (!on_ground(control, "Chocks")) {
        co_return;
    }
    // The reading decides the direction: 1 sends the remove command, 0 the install command. A
    // missing reading counts as 0 and so installs the chocks.
    const bool chocked = telemetry(control.state, "xp_chocks_val") > 0.5;
    control.xplane.send_xplane_command(simload(chocked ? "xp_chocks_off_cmd" : "xp_chocks_on_cmd"));
}

awaitable<void> cmd_xp_toggle_jetway(SimulatorCommandDeps& control, const Json&) {
    if (on_ground(control, "Jetway")) {
        control.xplane.send_xplane_command(simload("xp_toggle_jetway"));
    }
    // Needed even though nothing follows: without a co_return or co_await the function would be no
    // coroutine and would return no awaitable.
    co_return;
}

// --- raw access ----------------------------------------------------------------------------

awaitable<void> cmd_set_dataref(SimulatorCommandDeps& control, const Json& message) {
    const Json* dataref = member(message, "dataref");
    const Json* value = member(message, "value");
    // The type is tested before get_ref, which throws on a value that is not text.
    if (dataref == nullptr || !dataref->is_string() ||
        dataref->get_ref<const std::string&>().empty() || value == nullptr) {
        co_return;
    }
    double number = 0;
    try {
        number = to_number(*value);
    } catch (const std::invalid_argument&) {
        core::log("[Error] Invalid dataref value: ",
                  value->is_string() ? value->get<std::string>() : core::to_wire_json(*value));
        co_return;
    }
    core::debug("[DEBUG] Setting Dataref: ", dataref->get<std::string>(), " = ",
                core::format_float(number));
    control.xplane.send_xplane_dataref(dataref->get<std::string>(), number);
}

awaitable<void> cmd_execute_command(SimulatorCommandDeps& control, const Json& message) {
    const Json* command = member(message, "cmd");
    if (command == nullptr) {
        co_return;
    }
    // A command that is not text is sent in its JSON form, so the number 42 becomes "42". Only an
    // empty text is held back.
    const std::string text =
        command->is_string() ? command->get<std::string>() : core::to_wire_json(*command);
    core::debug("[DEBUG] Execute Command Request: ", text);
    if (!text.empty()) {
        control.xplane.send_xplane_command(text);
    }
}

awaitable<void> cmd_get_airport_data(SimulatorCommandDeps& control, const Json& message) {
    const Json* icao = member(message, "icao");
    if (icao == nullptr || !icao->is_string() || icao->get_ref<const std::string&>().empty()) {
        co_return;
    }
    const std::string& code = icao->get_ref<const std::string&>();
    core::debug("[DEBUG] Client requested airport data for: ", code);
    if (code.find_first_of("\r\n") != std::string::npos) {
        co_return;  // one command line, never two
    }
    if (control.plugin_command) {
        // The code follows the letter directly, so "KSEA" is sent as "AKSEA".
        control.plugin_command("A" + code);
    }
}

awaitable<void> cmd_set_val(SimulatorCommandDeps& control, const Json& message,
                            const CommandContext& ctx) {
    const Json* type = member(message, "type");
    const Json* value = member(message, "value");
    if (type == nullptr || value == nullptr) {
        co_return;
    }
    // Converted before the simulator is looked at, so a bad value throws even when no simulator is
    // active.
    const double number = to_number(*value);
    const std::string kind =
        type->is_string() ? type->get<std::string>() : core::to_wire_json(*type);
    if (ctx.sim_active_str == "xplane") {
        // For X-Plane the kind is translated into a dataref, with the state as a further input,
        // and nothing is sent when there is no match. MSFS gets the kind unchanged as the name of
        // the variable. Any other simulator text is ignored.
        if (const auto dataref = set_val_dataref(kind, control.state)) {
            control.xplane.send_xplane_dataref(*dataref, number);
        }
    } else if (ctx.sim_active_str == "msfs" && control.msfs.set_simvar) {
        control.msfs.set_simvar(kind, number);
    }
}

}  // namespace

// The handlers keep a reference to control, so it must outlive the router and every coroutine
// still running.
void register_simulator_commands(CommandRouter& router, SimulatorCommandDeps& control) {
    using Handler = awaitable<void> (*)(SimulatorCommandDeps&, const Json&);
    const std::pair<const char*, Handler> handlers[] = {
        {"msfs_set_load", cmd_msfs_set_load},
        {"slm_set_vals", cmd_slm_set_vals},
        {"slm_import_simbrief", cmd_slm_import_simbrief},
        {"xp_toggle_gpu", cmd_xp_toggle_gpu},
        {"xp_toggle_chocks", cmd_xp_toggle_chocks},
        {"xp_toggle_jetway", cmd_xp_toggle_jetway},
        {"send_to_atc", cmd_send_to_atc},
        {"set_dataref", cmd_set_dataref},
        {"execute_command", cmd_execute_command},
        {"get_airport_data", cmd_get_airport_data},
    };
    for (const auto& entry : handlers) {
        // The function pointer is copied into the lambda because the table is local to this call.
        router.add_handler(entry.first,
                           [&control, handler = entry.second](
                               const Json& message, const core::ConnectionPtr&,
                               const CommandContext&) { return handler(control, message); });
    }
    // Registered apart from the table because it also needs the context, to see which simulator is
    // active.
    router.add_handler("set_val", [&control](const Json& message, const core::ConnectionPtr&,
                                             const CommandContext& ctx) {
        return cmd_set_val(control, message, ctx);
    });
}

}  // namespace panelora::service
