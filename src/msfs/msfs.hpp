#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/formats/json.hpp"
#include "msfs/simconnect.hpp"

namespace panelora::msfs {

// The MSFS bridge: one SimConnect connection, the variables of the telemetry record and the
// events of the client commands. None of its operations throws; failures of the simulator
// become an empty record, a dropped command or one log line.
//
// Threads: the service loop owns the bridge and alone calls its operations; connected() may be
// asked from any thread.
class MsfsHelper {
  public:
    // `library` null: no SimConnect client on this machine, the bridge never connects.
    explicit MsfsHelper(std::shared_ptr<SimConnectClient> library);
    ~MsfsHelper();
    MsfsHelper(const MsfsHelper&) = delete;
    MsfsHelper& operator=(const MsfsHelper&) = delete;

    bool library_available() const { return _library != nullptr; }
    bool connected() const { return _connected; }

    // Opens a connection and finds every variable and event; logs "Connected to MSFS SimConnect".
    // False, silently, when the library is missing or anything fails.
    bool connect();
    // The MSFS telemetry record; empty when not connected. A failing read disconnects the bridge
    // (the next connect() opens a new connection).
    Json get_data();
    // Triggers the event of a command key; unknown keys and failures are ignored.
    void send_command(std::string_view cmd_key);
    // An absolute autopilot target ("alt", "spd", "hdg", "vs") or the throttle ("thr", a ratio).
    void set_simvar(std::string_view type_key, double value);
    // Writes the payload station and both main tanks; failures are logged.
    void set_payload(double kilograms);
    void set_fuel(double kilograms);
    void disconnect();

  private:
    using Variables = std::vector<std::pair<std::string, std::shared_ptr<SimVariable>>>;

    // The variable kept under `key`, found on first use and from then on part of the record.
    SimVariable& _extra_variable(const std::string& key, std::string_view simulation_variable);

    std::shared_ptr<SimConnectClient> _library;
    std::unique_ptr<SimConnection> _sm;
    std::unique_ptr<VariableRequester> _aq;
    std::unique_ptr<EventSender> _ae;
    std::atomic<bool> _connected{false};
    // Record key -> variable, in record order: the mapping's rows, then the payload and fuel
    // variables in the order they were first written.
    Variables _simvars;
    std::map<std::string, std::shared_ptr<SimEvent>, std::less<>> _events;
    // The payload and fuel variables by key and name, found again on every new connection.
    std::vector<std::pair<std::string, std::string>> _extra_names;
};

}  // namespace panelora::msfs
