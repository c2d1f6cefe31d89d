#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace panelora::msfs {

// What the bridge needs of a SimConnect client, and nothing more: the real client (Windows only)
// and the tests' stand-in both implement these classes.
//
// Every operation may throw a std::exception (SimConnectError or any other) when the simulator or
// the client fails; the bridge catches them. Destroying a connection releases it as close() does,
// without throwing; handles found on a connection stay valid objects after it is gone, but their
// operations then fail.

class SimConnectError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A variable's value as the client gives it: nothing (the simulator has no value for it), a
// number, or the raw bytes of a text (not necessarily UTF-8, often padded with NUL bytes).
using SimValue = std::variant<std::monostate, double, std::string>;

// A simulation variable found by name; reads and writes go to the simulator.
class SimVariable {
  public:
    virtual ~SimVariable() = default;
    virtual SimValue get() = 0;
    virtual void set(double value) = 0;
};

// A simulator event found by name.
class SimEvent {
  public:
    virtual ~SimEvent() = default;
    virtual void trigger() = 0;
    virtual void trigger(std::int32_t argument) = 0;
};

class VariableRequester {
  public:
    virtual ~VariableRequester() = default;
    // Never null: a failure throws.
    virtual std::shared_ptr<SimVariable> find(std::string_view simulation_variable) = 0;
};

class EventSender {
  public:
    virtual ~EventSender() = default;
    // Never null: a failure throws.
    virtual std::shared_ptr<SimEvent> find(std::string_view event_name) = 0;
};

// One connection to the running simulator.
class SimConnection {
  public:
    virtual ~SimConnection() = default;
    // `time_ms`: how long the requester may take to answer from fresh values (how old a cached
    // value may be, or how long a read waits for a value the simulator has not sent yet).
    virtual std::unique_ptr<VariableRequester> variable_requester(int time_ms) = 0;
    virtual std::unique_ptr<EventSender> event_sender() = 0;
    virtual void close() = 0;
};

// The client library itself.
class SimConnectClient {
  public:
    virtual ~SimConnectClient() = default;
    // Opens a connection to the running simulator; throws when it is not reachable.
    virtual std::unique_ptr<SimConnection> open() = 0;
};

using SimConnectLoader = std::function<std::shared_ptr<SimConnectClient>()>;

// The SimConnect client of this machine, or null when there is none; MSFS support is then off.
// Only Windows can have one: there `library` is loaded (found the system's way when it is a bare
// name), and when it is missing or incomplete one line says so. Everywhere else the answer is
// null, and nothing is logged.
std::shared_ptr<SimConnectClient> load_simconnect_client(
    const std::filesystem::path& library = "SimConnect.dll");

}  // namespace panelora::msfs
