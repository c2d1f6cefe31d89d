// The SimConnect client of Windows: SimConnect.dll loaded at run time, its C functions mapped onto
// the bridge's client interface (simconnect.hpp).
#include <windows.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "core/runtime/logger.hpp"
#include "msfs/simconnect.hpp"
#include "msfs/simconnect_api.hpp"
#include "msfs/simvar_units.hpp"

namespace panelora::msfs {

namespace {

constexpr const char* CLIENT_NAME = "Panelora Server";
constexpr std::size_t TEXT_SIZE = 256;

// Deleter for the module pointer in Functions. unique_ptr skips it for a null module, so a failed
// load frees nothing.
struct LibraryCloser {
    void operator()(HMODULE module) const { ::FreeLibrary(module); }
};

// The library and the functions found in it.
struct Functions {
    // Each pointer below leads into this library and is valid only while it stays loaded. Client,
    // Connection and Session share ownership of the struct, so FreeLibrary runs after the last of
    // them is gone.
    std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryCloser> module;
    api::OpenFn open = nullptr;
    api::CloseFn close = nullptr;
    api::AddToDataDefinitionFn add_to_data_definition = nullptr;
    api::RequestDataOnSimObjectFn request_data_on_sim_object = nullptr;
    api::SetDataOnSimObjectFn set_data_on_sim_object = nullptr;
    api::MapClientEventToSimEventFn map_client_event_to_sim_event = nullptr;
    api::TransmitClientEventFn transmit_client_event = nullptr;
    api::GetNextDispatchFn get_next_dispatch = nullptr;
    api::GetLastSentPacketIdFn get_last_sent_packet_id = nullptr;
};

// Writes the address of an exported function into `function` and tells whether it was found, so
// that lookups can be chained with &&. Nothing checks the signature: the type of the field passed
// in has to match the function named.
template <typename Function>
bool find_function(HMODULE module, const char* name, Function& function) {
    // GetProcAddress hands out every function as one generic pointer type.
    const FARPROC address = ::GetProcAddress(module, name);
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return function != nullptr;
}

// Turns a failed HRESULT into an exception. A success only means that the request was sent: what
// the simulator itself rejects comes back later as an exception message, which dispatch() hands to
// on_exception().
void check(HRESULT result, const char* what) {
    if (FAILED(result)) {
        throw SimConnectError(std::string(what) + " failed");
    }
}

// One open connection and what arrived on it. Variables and events keep it alive; once it is
// closed (by the bridge or by the simulator) their operations throw.
class Session {
  public:
    // Takes over the open handle: from here on close() or the destructor releases it.
    Session(std::shared_ptr<const Functions> functions, HANDLE handle, int first_value_wait_ms)
        : _functions(std::move(functions)),
          _handle(handle),
          _first_value_wait(first_value_wait_ms) {}
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Clearing the handle makes a second call harmless, so an explicit close followed by the
    // destructor closes the connection once.
    void close() {
        if (_handle != nullptr) {
            _functions->close(_handle);
            _handle = nullptr;
        }
    }

    // The gate for the SimConnect calls below: each takes the handle from here and so throws after
    // a close or a quit. A quit leaves _handle set, because close() still has to release it.
    HANDLE handle() const {
        if (_handle == nullptr || _quit) {
            throw SimConnectError("the connection to the simulator is closed");
        }
        return _handle;
    }
    const Functions& functions() const { return *_functions; }

    // Id of the packet sent last on this connection. It has to be read directly after the call it
    // should identify, since the next call that sends something replaces it.
    DWORD last_send_id() const {
        DWORD id = 0;
        check(_functions->get_last_sent_packet_id(handle(), &id), "GetLastSentPacketID");
        return id;
    }

    // A new variable, asked for on every simulation frame in which it changes.
    DWORD subscribe(std::string_view name, const SimvarKind& kind) {
        // One number serves as both definition id and request id. It is not reused within a
        // session, so asking twice for the same name makes two independent subscriptions.
        const DWORD define = _next_define++;
        const std::string datum(name);
        const std::string units(kind.units);
        // The entry starts with neither a value nor a refusal; on_data() and on_exception() fill
        // it in later and ignore ids that have no entry.
        _variables[define] = Value{kind.text, {}, false, false};
        // A text has no unit, so its unit pointer is null, and it arrives as a 256-byte field.
        // Everything else is requested as a double, converted by the simulator to the given unit.
        check(_functions->add_to_data_definition(
                  handle(), define, datum.c_str(), kind.text ? nullptr : units.c_str(),
                  kind.text ? api::DATATYPE_STRING256 : api::DATATYPE_FLOAT64, 0.0F, api::UNUSED),
              "AddToDataDefinition");
        // A rejection arrives later and carries only the packet id. Both packets, this one and the
        // request below, are recorded so that a failure of either marks the same variable.
        _send_ids[last_send_id()] = define;
        check(_functions->request_data_on_sim_object(handle(), define, define, api::OBJECT_ID_USER,
                                                     api::PERIOD_SIM_FRAME,
                                                     api::DATA_REQUEST_FLAG_CHANGED, 0, 0, 0),
              "RequestDataOnSimObject");
        _send_ids[last_send_id()] = define;
        // The first subscription starts the clock for the whole connection. With a wait of 200 ms,
        // thirty variables share those 200 ms instead of waiting up to 200 ms each.
        if (!_deadline) {
            _deadline = std::chrono::steady_clock::now() + _first_value_wait;
        }
        return define;
    }

    // The latest value of a variable; right after the connection opened, waits a little for
    // the simulator's first frame.
    SimValue value(DWORD define) {
        // No thread receives in the background: messages are taken in only when a caller reads,
        // writes or triggers something.
        dispatch();
        auto& variable = _variables.at(define);
        // The wait ends when this variable has a value or was refused, when data for some other
        // variable has come in, or at the deadline. After the first data on the connection a
        // missing value is therefore reported at once. The reference stays valid across dispatch()
        // because a std::map does not move its entries.
        while (!variable.known && !variable.unavailable && !_data_seen && _deadline &&
               std::chrono::steady_clock::now() < *_deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            dispatch();
        }
        // "No value" is kept apart from a real 0. A refusal outweighs a value that arrived before
        // it.
        if (!variable.known || variable.unavailable) {
            return std::monostate{};
        }
        return variable.value;
    }

    // Writes through the definition the variable was subscribed with, so `value` is in that same
    // unit. The stored value is not touched: get() gives the old one until the simulator reports
    // the change. The packet id is not recorded either, so a rejected write leaves the variable
    // readable.
    void set(DWORD define, double value) {
        if (_variables.at(define).text) {
            throw SimConnectError("a text variable cannot be written");
        }
        check(_functions->set_data_on_sim_object(handle(), define, api::OBJECT_ID_USER, 0, 0,
                                                 sizeof value, &value),
              "SetDataOnSimObject");
        // Taking in the waiting messages here lets a quit of the simulator surface now instead of
        // at the next read.
        dispatch();
    }

    // Event ids are counted separately from definition ids, so event 1 and variable 1 can exist
    // side by side.
    DWORD map_event(std::string_view name) {
        const DWORD event = _next_event++;
        const std::string sim_event(name);
        check(_functions->map_client_event_to_sim_event(handle(), event, sim_event.c_str()),
              "MapClientEventToSimEvent");
        return event;
    }

    // Messages are taken in first, so that a quit already waiting throws before anything is sent.
    // With the flag GROUPID_IS_PRIORITY the group argument is read as a priority, and no
    // notification group has to be set up.
    void transmit(DWORD event, DWORD data) {
        dispatch();
        check(_functions->transmit_client_event(handle(), api::OBJECT_ID_USER, event, data,
                                                api::GROUP_PRIORITY_HIGHEST,
                                                api::EVENT_FLAG_GROUPID_IS_PRIORITY),
              "TransmitClientEvent");
    }

  private:
    // `text` is fixed at subscription and decides how on_data() reads the bytes. While `known` and
    // `unavailable` are both false, the variable is still waiting for its first data.
    struct Value {
        bool text = false;
        SimValue value;
        bool known = false;
        bool unavailable = false;
    };

    // Takes every message waiting on the connection.
    void dispatch() {
        // Runs until the queue is empty, so that when several values for one variable are waiting,
        // the newest one remains.
        for (;;) {
            api::Recv* message = nullptr;
            DWORD size = 0;
            if (FAILED(_functions->get_next_dispatch(handle(), &message, &size)) ||
                message == nullptr) {
                return;  // nothing waiting
            }
            // Too short to hold even the message id. It is skipped rather than ending the loop, so
            // the messages behind it are still read.
            if (size < sizeof(api::Recv)) {
                continue;
            }
            switch (message->dwID) {
                case api::RECV_ID_QUIT:
                    // Set before the throw so that handle() refuses later operations as well.
                    _quit = true;
                    throw SimConnectError("the simulator closed the connection");
                case api::RECV_ID_EXCEPTION:
                    if (size >= sizeof(api::RecvException)) {
                        on_exception(*static_cast<const api::RecvException*>(message));
                    }
                    break;
                case api::RECV_ID_SIMOBJECT_DATA:
                    // The cast proves nothing about the length, so the size goes along and
                    // on_data() checks it before reading the value.
                    on_data(*static_cast<const api::RecvSimobjectData*>(message), size);
                    break;
                default:
                    break;
            }
        }
    }

    // Packets that are not in _send_ids, such as events and writes, are ignored here.
    void on_exception(const api::RecvException& exception) {
        // A variable the simulator does not know, or cannot give in that unit: it has no value.
        if (const auto found = _send_ids.find(exception.dwSendID); found != _send_ids.end()) {
            // Nothing clears this flag, so the variable stays without a value for the rest of the
            // session.
            _variables[found->second].unavailable = true;
        }
    }

    void on_data(const api::RecvSimobjectData& data, DWORD size) {
        // Each definition holds exactly one datum, so the definition id alone names the variable
        // and the payload is a single value.
        const auto found = _variables.find(data.dwDefineID);
        constexpr std::size_t header = api::SIMOBJECT_DATA_HEADER_SIZE;
        if (found == _variables.end() || size < header) {
            return;
        }
        const auto* bytes = reinterpret_cast<const char*>(&data) + header;
        const std::size_t available = size - header;
        Value& variable = found->second;
        if (variable.text) {
            // The length comes from the message, not from a terminating zero: a payload of 40
            // bytes gives 40 characters, and more than 256 are cut off.
            variable.value = std::string(bytes, std::min(available, TEXT_SIZE));
        } else {
            // A payload too short for a double leaves the previous value and its flags as they
            // were.
            if (available < sizeof(double)) {
                return;
            }
            double number = 0;
            // Copied bytewise because the payload need not be aligned for a double.
            std::memcpy(&number, bytes, sizeof number);
            variable.value = number;
        }
        variable.known = true;
        // Counts for the whole connection: it ends the initial wait in value() for the other
        // variables too.
        _data_seen = true;
    }

    std::shared_ptr<const Functions> _functions;
    // Null once close() has run.
    HANDLE _handle;
    std::chrono::milliseconds _first_value_wait;
    // Empty until the first subscription.
    std::optional<std::chrono::steady_clock::time_point> _deadline;
    bool _quit = false;
    bool _data_seen = false;
    DWORD _next_define = 1;
    DWORD _next_event = 1;
    std::map<DWORD, Value> _variables;
    // Packet id of each definition and request -> the variable it was for.
    std::map<DWORD, DWORD> _send_ids;
};

// Names one subscription by its id and shares ownership of the session. Dropping a Variable does
// not end the subscription: the entry and the simulator's updates last until the session closes.
class Variable final : public SimVariable {
  public:
    Variable(std::shared_ptr<Session> session, DWORD define)
        : _session(std::move(session)), _define(define) {}
    SimValue get() override { return _session->value(_define); }
    void set(double value) override { _session->set(_define, value); }

  private:
    std::shared_ptr<Session> _session;
    DWORD _define;
};

class Event final : public SimEvent {
  public:
    Event(std::shared_ptr<Session> session, DWORD event)
        : _session(std::move(session)), _event(event) {}
    void trigger() override { _session->transmit(_event, 0); }
    // The simulator reads the argument as the bits of a signed 32-bit number.
    void trigger(std::int32_t argument) override {
        // The conversion wraps modulo 2^32, which keeps the bits: -100 is sent as 4294967196.
        _session->transmit(_event, static_cast<DWORD>(argument));
    }

  private:
    std::shared_ptr<Session> _session;
    DWORD _event;
};

// Each find() makes a new subscription, so callers should keep the variable they get instead of
// looking it up for every read. The name is passed on whole, with its index; simvar_kind() only
// picks the unit.
class Requester final : public VariableRequester {
  public:
    explicit Requester(std::shared_ptr<Session> session) : _session(std::move(session)) {}
    std::shared_ptr<SimVariable> find(std::string_view simulation_variable) override {
        return std::make_shared<Variable>(
            _session, _session->subscribe(simulation_variable, simvar_kind(simulation_variable)));
    }

  private:
    std::shared_ptr<Session> _session;
};

// Each find() maps the name to a new event id, so the returned event is worth keeping as well.
class Sender final : public EventSender {
  public:
    explicit Sender(std::shared_ptr<Session> session) : _session(std::move(session)) {}
    std::shared_ptr<SimEvent> find(std::string_view event_name) override {
        return std::make_shared<Event>(_session, _session->map_event(event_name));
    }

  private:
    std::shared_ptr<Session> _session;
};

// Owns the raw handle until the first requester or sender is asked for. Then one Session is made,
// which takes the handle over and is shared by all requesters and senders of this connection.
class Connection final : public SimConnection {
  public:
    Connection(std::shared_ptr<const Functions> functions, HANDLE handle)
        : _functions(std::move(functions)), _handle(handle) {}
    ~Connection() override { close(); }

    std::unique_ptr<VariableRequester> variable_requester(int time_ms) override {
        // Values come as the simulator sends them, so the cache is as fresh as the simulator's
        // last frame; `time_ms` bounds the wait for the very first values of the connection.
        return std::make_unique<Requester>(session(time_ms));
    }
    std::unique_ptr<EventSender> event_sender() override {
        // The session keeps the wait it was created with. If the sender is asked for first, that
        // wait is 0 and a later variable_requester(500) does not change it, so the requester has
        // to come first for its wait to count.
        return std::make_unique<Sender>(session(0));
    }
    // Only one of the two branches releases the handle, since an existing session owns it. The
    // closed session is kept, so requesters made afterwards throw on their first find().
    void close() override {
        if (_session) {
            _session->close();
        } else if (_handle != nullptr) {
            _functions->close(_handle);
        }
        _handle = nullptr;
    }

  private:
    std::shared_ptr<Session> session(int time_ms) {
        if (!_session) {
            if (_handle == nullptr) {
                throw SimConnectError("the connection to the simulator is closed");
            }
            // A negative wait is treated as none.
            _session = std::make_shared<Session>(_functions, _handle, std::max(time_ms, 0));
        }
        return _session;
    }

    std::shared_ptr<const Functions> _functions;
    HANDLE _handle;
    std::shared_ptr<Session> _session;
};

class Client final : public SimConnectClient {
  public:
    explicit Client(std::shared_ptr<const Functions> functions)
        : _functions(std::move(functions)) {}

    // Each call opens a connection of its own. No window and no event handle are passed, so
    // nothing signals new messages and Session polls for them.
    std::unique_ptr<SimConnection> open() override {
        HANDLE handle = nullptr;
        if (FAILED(_functions->open(&handle, CLIENT_NAME, nullptr, 0, nullptr, 0)) ||
            handle == nullptr) {
            throw SimConnectError("the simulator is not reachable");
        }
        return std::make_unique<Connection>(_functions, handle);
    }

  private:
    std::shared_ptr<const Functions> _functions;
};

}  // namespace

std::shared_ptr<SimConnectClient> load_simconnect_client(const std::filesystem::path& library) {
    auto functions = std::make_shared<Functions>();
    functions->module.reset(::LoadLibraryW(library.c_str()));
    HMODULE module = functions->module.get();
    // The chain stops at the first function that is missing. It is all or nothing: a client exists
    // only when every pointer is set, so later calls need no null checks.
    const bool complete =
        module != nullptr && find_function(module, "SimConnect_Open", functions->open) &&
        find_function(module, "SimConnect_Close", functions->close) &&
        find_function(module, "SimConnect_AddToDataDefinition",
                      functions->add_to_data_definition) &&
        find_function(module, "SimConnect_RequestDataOnSimObject",
                      functions->request_data_on_sim_object) &&
        find_function(module, "SimConnect_SetDataOnSimObject", functions->set_data_on_sim_object) &&
        find_function(module, "SimConnect_MapClientEventToSimEvent",
                      functions->map_client_event_to_sim_event) &&
        find_function(module, "SimConnect_TransmitClientEvent", functions->transmit_client_event) &&
        find_function(module, "SimConnect_GetNextDispatch", functions->get_next_dispatch) &&
        find_function(module, "SimConnect_GetLastSentPacketID", functions->get_last_sent_packet_id);
    if (!complete) {
        core::log("SimConnect library not found. MSFS support disabled.");
        return nullptr;
    }
    // The client takes over this reference. On the failure path above, the struct goes out of
    // scope instead and unloads the library.
    return std::make_shared<Client>(std::move(functions));
}

}  // namespace panelora::msfs
