// A stand-in for SimConnect.dll that plays the simulator for the Windows client's tests: the same
// C functions the client looks up, over a small table of variables the test sets, plus "FakeSim_"
// functions through which the test drives it (values, the simulator's presence, a dropped
// connection) and reads what the client did (events, writes, connections).
//
// Beside a whole program (the end-to-end tests), where no test calls into it, two environment
// variables stand in for those functions: PANELORA_FAKE_SIM_VALUES names a file of "NAME=VALUE"
// lines (a number or a text) the simulator starts with, and every event the program transmits is
// appended as "EVENT DATA" to the file PANELORA_FAKE_SIM_EVENTS names.
#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "msfs/simconnect_api.hpp"

namespace {

namespace api = panelora::msfs::api;

using Value = std::variant<double, std::string>;

// A definition holds a single variable here, and `type` decides whether its value is sent as a
// text or as a double.
struct Definition {
    std::string name;
    DWORD type = 0;
};

// What one client handle owns. Closing the handle or resetting the simulator destroys it, together
// with the message last handed out.
struct Connection {
    // Once set, defining, requesting, writing, mapping and transmitting fail, but the queue can
    // still be read to its end.
    bool dropped = false;
    std::map<DWORD, Definition> definitions;
    std::map<DWORD, DWORD> subscriptions;  // request -> definition
    std::map<DWORD, std::string> events;   // client event -> simulator event
    std::deque<std::vector<char>> queue;
    std::vector<char> delivered;  // the message GetNextDispatch handed out last
    // Counts the accepted calls, so that an exception in the queue can name the call it belongs
    // to.
    DWORD send_id = 0;
};

// The one state behind the client's functions and the test's. The exported functions take `mutex`,
// while the helpers above them expect it to be held already; it is not recursive, so a helper that
// locked it would hang.
struct Simulator {
    std::mutex mutex;
    bool running = true;
    int opens = 0;
    // Starts at 1, so no handle is null. A reset does not start it over, so a handle from before
    // the reset cannot match a later connection.
    std::uintptr_t next_handle = 1;
    std::map<std::uintptr_t, Connection> connections;
    std::map<std::string, Value> values;
    std::map<std::string, std::vector<DWORD>> transmitted;
    // Kept apart from `values`, which the test changes as well, so that only the client's own
    // writes are found here.
    std::map<std::string, double> written;
};

// The values of PANELORA_FAKE_SIM_VALUES, when it names a file.
void load_values(Simulator& sim) {
    const char* file = std::getenv("PANELORA_FAKE_SIM_VALUES");
    std::ifstream lines(file != nullptr ? file : "");
    std::string line;
    while (std::getline(lines, line)) {
        // The first sign splits the line, so "A=B=C" sets A to "B=C". Lines without one are
        // skipped.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        // A number only if the whole value was read as one: "12.5" becomes a number, "12 ft" stays
        // a text.
        if (end != value.c_str() && *end == '\0') {
            sim.values[name] = number;
        } else {
            sim.values[name] = value;
        }
    }
}

Simulator& simulator() {
    static Simulator instance;
    // Runs once, on the first call, before any caller sees the simulator. FakeSim_Reset clears
    // these values and they are not loaded again.
    [[maybe_unused]] static const bool loaded = (load_values(instance), true);
    return instance;
}

void record_event(const std::string& name, DWORD data) {
    if (const char* file = std::getenv("PANELORA_FAKE_SIM_EVENTS")) {
        // The file is opened, flushed and closed for each event, so another process can read the
        // line as soon as the client's call returns.
        std::ofstream(file, std::ios::app) << name << ' ' << data << std::endl;
    }
}

// Needs the mutex held. The pointer is good until the connection is erased, and an unknown or
// closed handle gives null.
Connection* connection(HANDLE handle) {
    auto& sim = simulator();
    const auto found = sim.connections.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == sim.connections.end() ? nullptr : &found->second;
}

// `size` counts the whole message including its head, so it must be at least the size of
// api::Recv. Bytes after the head are zero.
std::vector<char> message(DWORD id, std::size_t size) {
    std::vector<char> bytes(size, 0);
    api::Recv head{static_cast<DWORD>(size), 4, id};
    std::memcpy(bytes.data(), &head, sizeof head);
    return bytes;
}

// The caller must have checked that `define` exists, as at() throws otherwise. A variable without
// a value queues nothing; a subscriber then gets its first message when the value is set.
void queue_value(Connection& link, DWORD request, DWORD define) {
    const Definition& definition = link.definitions.at(define);
    const auto found = simulator().values.find(definition.name);
    if (found == simulator().values.end()) {
        return;
    }
    constexpr std::size_t header = api::SIMOBJECT_DATA_HEADER_SIZE;
    const bool text = definition.type == api::DATATYPE_STRING256;
    auto bytes = message(api::RECV_ID_SIMOBJECT_DATA, header + (text ? 256 : sizeof(double)));
    api::RecvSimobjectData data{};
    // Takes over the head that message() filled in, because the copy back below overwrites it;
    // without this the size and id would become zero.
    std::memcpy(&data, bytes.data(), sizeof(api::Recv));
    data.dwRequestID = request;
    data.dwDefineID = define;
    data.dwentrynumber = 1;
    data.dwoutof = 1;
    data.dwDefineCount = 1;
    std::memcpy(bytes.data(), &data, header);
    if (text) {
        // A number asked for as a text goes through to_string, so 2 arrives as "2.000000". The
        // other way round, a text asked for as a number arrives as 0.
        const std::string value = std::holds_alternative<std::string>(found->second)
                                      ? std::get<std::string>(found->second)
                                      : std::to_string(std::get<double>(found->second));
        // At most 255 bytes go into a zeroed field of 256, so the text always ends with a zero
        // byte; one of 300 characters is cut.
        std::memcpy(bytes.data() + header, value.data(), std::min<std::size_t>(value.size(), 255));
    } else {
        const double value =
            std::holds_alternative<double>(found->second) ? std::get<double>(found->second) : 0.0;
        std::memcpy(bytes.data() + header, &value, sizeof value);
    }
    link.queue.push_back(std::move(bytes));
}

// Every connection that subscribed to `name` hears of its new value, as on the next frame.
void announce(const std::string& name) {
    for (auto& [handle, link] : simulator().connections) {
        for (const auto& [request, define] : link.subscriptions) {
            // A dropped connection gets no more values, so the quit message stays its last. The
            // lookup cannot fail, since a subscription is only stored for an existing definition
            // and definitions are not removed one by one.
            if (!link.dropped && link.definitions.at(define).name == name) {
                queue_value(link, request, define);
            }
        }
    }
}

}  // namespace

// C linkage keeps C++ name mangling off the exports, so the functions can be looked up by plain
// name.
#define EXPORT extern "C" __declspec(dllexport)

EXPORT HRESULT __stdcall SimConnect_Open(HANDLE* handle, LPCSTR, HWND, DWORD, HANDLE, DWORD) {
    auto& sim = simulator();
    const std::lock_guard lock(sim.mutex);
    // Refused attempts leave before the counter, so `opens` holds successful ones only.
    if (!sim.running) {
        return E_FAIL;
    }
    ++sim.opens;
    const std::uintptr_t id = sim.next_handle++;
    sim.connections[id];
    *handle = reinterpret_cast<HANDLE>(id);
    return S_OK;
}

EXPORT HRESULT __stdcall SimConnect_Close(HANDLE handle) {
    const std::lock_guard lock(simulator().mutex);
    // Works for a dropped connection too, which stays in the map until the client closes it.
    return simulator().connections.erase(reinterpret_cast<std::uintptr_t>(handle)) ? S_OK : E_FAIL;
}

EXPORT HRESULT __stdcall SimConnect_AddToDataDefinition(HANDLE handle, DWORD define,
                                                        const char* name, const char*, DWORD type,
                                                        float, DWORD) {
    const std::lock_guard lock(simulator().mutex);
    Connection* link = connection(handle);
    if (link == nullptr || link->dropped) {
        return E_FAIL;
    }
    // Raised before the exception is built, so the id in it equals what
    // SimConnect_GetLastSentPacketID reports after this call.
    ++link->send_id;
    link->definitions[define] = Definition{name, type};
    // An unknown name does not fail the call. The definition is kept, S_OK is returned, and the
    // client learns of the problem only from its queue.
    if (!simulator().values.contains(name)) {
        auto bytes = message(api::RECV_ID_EXCEPTION, sizeof(api::RecvException));
        api::RecvException exception{};
        std::memcpy(&exception, bytes.data(), sizeof(api::Recv));
        exception.dwException = 7;  // the name is not recognised
        exception.dwSendID = link->send_id;
        std::memcpy(bytes.data(), &exception, sizeof exception);
        link->queue.push_back(std::move(bytes));
    }
    return S_OK;
}

EXPORT HRESULT __stdcall SimConnect_RequestDataOnSimObject(HANDLE handle, DWORD request,
                                                           DWORD define, DWORD object, DWORD period,
                                                           DWORD, DWORD, DWORD, DWORD) {
    const std::lock_guard lock(simulator().mutex);
    Connection* link = connection(handle);
    if (link == nullptr || link->dropped || !link->definitions.contains(define) ||
        object != api::OBJECT_ID_USER) {
        return E_FAIL;
    }
    ++link->send_id;
    if (period != api::PERIOD_ONCE && period != api::PERIOD_NEVER) {
        // Keyed by request, so using the same request number again replaces the earlier
        // subscription. A request for one value leaves nothing behind.
        link->subscriptions[request] = define;
    }
    // The current value is queued at once; a subscriber does not have to wait for the first
    // change.
    queue_value(*link, request, define);
    return S_OK;
}

EXPORT HRESULT __stdcall SimConnect_SetDataOnSimObject(HANDLE handle, DWORD define, DWORD object,
                                                       DWORD, DWORD, DWORD size, void* data) {
    const std::lock_guard lock(simulator().mutex);
    Connection* link = connection(handle);
    // Only a single double can be written, so a definition of a text cannot be set with its 256
    // bytes.
    if (link == nullptr || link->dropped || !link->definitions.contains(define) ||
        object != api::OBJECT_ID_USER || size != sizeof(double)) {
        return E_FAIL;
    }
    ++link->send_id;
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const std::string& name = link->definitions.at(define).name;
    simulator().written[name] = value;
    simulator().values[name] = value;
    // The writer hears of its own change as well, if it subscribed to the variable.
    announce(name);
    return S_OK;
}

EXPORT HRESULT __stdcall SimConnect_MapClientEventToSimEvent(HANDLE handle, DWORD event,
                                                             const char* name) {
    const std::lock_guard lock(simulator().mutex);
    Connection* link = connection(handle);
    if (link == nullptr || link->dropped) {
        return E_FAIL;
    }
    ++link->send_id;
    link->events[event] = name;
    return S_OK;
}

EXPORT HRESULT __stdcall SimConnect_TransmitClientEvent(HANDLE handle, DWORD object, DWORD event,
                                                        DWORD data, DWORD, DWORD) {
    const std::lock_guard lock(simulator().mutex);
    Connection* link = connection(handle);
    // The event must have been mapped on this same connection; a mapping made before a reconnect
    // does not carry over.
    if (link == nullptr || link->dropped || !link->events.contains(event) ||
        object != api::OBJECT_ID_USER) {
        return E_FAIL;
    }
    ++link->send_id;
    simulator().transmitted[link->events.at(event)].push_back(data);
    record_event(link->events.at(event), data);
    return S_OK;
}

EXPORT HRESULT __stdcall SimConnect_GetNextDispatch(HANDLE handle, api::Recv** data, DWORD* size) {
    const std::lock_guard lock(simulator().mutex);
    Connection* link = connection(handle);
    // An empty queue is also reported as a failure, which ends a client's reading loop. `dropped`
    // is not checked here, or the quit message could never be fetched.
    if (link == nullptr || link->queue.empty()) {
        return E_FAIL;
    }
    // Moved out of the queue before the pop, so the bytes outlive their place there. The returned
    // pointer holds until the next successful dispatch or the end of the connection.
    link->delivered = std::move(link->queue.front());
    link->queue.pop_front();
    *data = reinterpret_cast<api::Recv*>(link->delivered.data());
    *size = static_cast<DWORD>(link->delivered.size());
    return S_OK;
}

// Meaningful right after the call in question, as the next accepted one raises the number. It
// still answers on a dropped connection.
EXPORT HRESULT __stdcall SimConnect_GetLastSentPacketID(HANDLE handle, DWORD* send_id) {
    const std::lock_guard lock(simulator().mutex);
    Connection* link = connection(handle);
    if (link == nullptr) {
        return E_FAIL;
    }
    *send_id = link->send_id;
    return S_OK;
}

// The test's side.

EXPORT void FakeSim_Reset() {
    auto& sim = simulator();
    const std::lock_guard lock(sim.mutex);
    sim.running = true;
    sim.opens = 0;
    // Handles the client still holds become unknown, and its later calls with them fail.
    sim.connections.clear();
    sim.values.clear();
    sim.transmitted.clear();
    sim.written.clear();
}

EXPORT void FakeSim_SetRunning(int running) {
    const std::lock_guard lock(simulator().mutex);
    // Affects new connections only; FakeSim_Drop ends those already open.
    simulator().running = running != 0;
}

EXPORT void FakeSim_SetNumber(const char* name, double value) {
    const std::lock_guard lock(simulator().mutex);
    // Also creates the variable. Set it before the client defines it, or the client gets the
    // exception for an unknown name.
    simulator().values[name] = value;
    announce(name);
}

EXPORT void FakeSim_SetText(const char* name, const char* value) {
    const std::lock_guard lock(simulator().mutex);
    simulator().values[name] = std::string(value);
    announce(name);
}

// Every open connection ends as when the simulator quits: a last message, then failures.
EXPORT void FakeSim_Drop() {
    const std::lock_guard lock(simulator().mutex);
    for (auto& [handle, link] : simulator().connections) {
        link.dropped = true;
        // Goes behind the messages already waiting, so the client reads those first and the quit
        // message after them.
        link.queue.push_back(message(api::RECV_ID_QUIT, sizeof(api::Recv)));
    }
}

EXPORT int FakeSim_Opens() {
    // Counts since the last reset, connections closed meanwhile included.
    const std::lock_guard lock(simulator().mutex);
    return simulator().opens;
}

EXPORT int FakeSim_OpenConnections() {
    const std::lock_guard lock(simulator().mutex);
    // Dropped connections count until they are closed, so a test can see whether the client gave
    // up its handle.
    return static_cast<int>(simulator().connections.size());
}

// How often the event was transmitted; `last` receives the last argument.
EXPORT int FakeSim_Transmitted(const char* name, DWORD* last) {
    const std::lock_guard lock(simulator().mutex);
    const auto found = simulator().transmitted.find(name);
    // Without a transmission `last` is left untouched. An entry is created together with its first
    // argument, so back() below has one to return.
    if (found == simulator().transmitted.end()) {
        return 0;
    }
    *last = found->second.back();
    return static_cast<int>(found->second.size());
}

// Whether the client wrote the variable; `value` receives the last value written.
EXPORT int FakeSim_Written(const char* name, double* value) {
    const std::lock_guard lock(simulator().mutex);
    const auto found = simulator().written.find(name);
    // On 0 `value` keeps what the caller had in it, so check the result first.
    if (found == simulator().written.end()) {
        return 0;
    }
    *value = found->second;
    return 1;
}
