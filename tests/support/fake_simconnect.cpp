/*
 * Simulates SimConnect in memory. open() hands out connections, whose requesters and senders
 * create variable and event handles. They all share one Simulator through shared_ptr, so a handle
 * can outlive both its connection and the FakeSimConnect. The handles of a connection also share
 * its liveness flag; once the connection ends, the flag is false and their calls throw. The single
 * mutex in the Simulator guards its state and the flags, so the test and the code under test may
 * call from different threads.
 */
#include "support/fake_simconnect.hpp"

#include <map>
#include <mutex>

namespace panelora::test {

using msfs::SimConnectError;
using msfs::SimValue;

// The recorded lists grow until forget_recordings() empties them, while the counters run on for
// the whole life of the fake.
struct FakeSimConnect::Simulator {
    mutable std::mutex mutex;
    std::map<std::string, SimValue> values;
    bool reachable = true;
    bool fail_reads = false;
    bool fail_writes = false;
    bool fail_triggers = false;
    bool fail_close = false;
    std::vector<Trigger> triggers;
    std::vector<Write> writes;
    std::vector<std::string> found_variables;
    std::vector<std::string> found_events;
    int requester_time = 0;
    int attempts = 0;
    int opened = 0;
    int closed = 0;
    // Rises in open() and falls in _end(), once for each connection.
    int live = 0;
};

namespace {

// Whether the connection a handle belongs to is still there; guarded by the simulator's mutex.
using Liveness = std::shared_ptr<bool>;

// The caller must hold the simulator's mutex: the flag is a plain bool that _end() may clear from
// another thread.
void check_alive(const Liveness& alive) {
    if (!*alive) {
        throw SimConnectError("the connection is closed");
    }
}

}  // namespace

class FakeSimConnect::Connection : public msfs::SimConnection {
  public:
    explicit Connection(std::shared_ptr<Simulator> sim)
        : _sim(std::move(sim)), _alive(std::make_shared<bool>(true)) {}
    // Passing false keeps fail_close from throwing out of the destructor and leaves the release
    // out of the closed count.
    ~Connection() override { _end(false); }

    std::unique_ptr<msfs::VariableRequester> variable_requester(int time_ms) override {
        std::lock_guard lock(_sim->mutex);
        check_alive(_alive);
        _sim->requester_time = time_ms;
        return std::make_unique<Requester>(_sim, _alive);
    }

    std::unique_ptr<msfs::EventSender> event_sender() override {
        std::lock_guard lock(_sim->mutex);
        check_alive(_alive);
        return std::make_unique<Sender>(_sim, _alive);
    }

    void close() override { _end(true); }

  private:
    class Variable : public msfs::SimVariable {
      public:
        Variable(std::shared_ptr<Simulator> sim, Liveness alive, std::string name)
            : _sim(std::move(sim)), _alive(std::move(alive)), _name(std::move(name)) {}

        SimValue get() override {
            std::lock_guard lock(_sim->mutex);
            check_alive(_alive);
            if (_sim->fail_reads) {
                throw SimConnectError("read of " + _name + " failed");
            }
            // A variable without a stored value reads as an empty SimValue{}, not as an error.
            const auto found = _sim->values.find(_name);
            return found == _sim->values.end() ? SimValue{} : found->second;
        }

        void set(double value) override {
            std::lock_guard lock(_sim->mutex);
            check_alive(_alive);
            // Checked before anything is stored, so a refused write changes neither the value nor
            // the recordings.
            if (_sim->fail_writes) {
                throw SimConnectError("write of " + _name + " refused");
            }
            // The new value and its record are made under one lock. Values that a test sets with
            // set_value() do not appear among the writes.
            _sim->values[_name] = value;
            _sim->writes.push_back({_name, value});
        }

      private:
        std::shared_ptr<Simulator> _sim;
        Liveness _alive;
        std::string _name;
    };

    class Event : public msfs::SimEvent {
      public:
        Event(std::shared_ptr<Simulator> sim, Liveness alive, std::string name)
            : _sim(std::move(sim)), _alive(std::move(alive)), _name(std::move(name)) {}

        void trigger() override { _record(std::nullopt); }
        void trigger(std::int32_t argument) override { _record(argument); }

      private:
        // Both trigger() overloads end here. nullopt lets a test tell an event sent without an
        // argument from one sent with 0.
        void _record(std::optional<std::int32_t> argument) {
            std::lock_guard lock(_sim->mutex);
            check_alive(_alive);
            if (_sim->fail_triggers) {
                throw SimConnectError("event " + _name + " failed");
            }
            _sim->triggers.push_back({_name, argument});
        }

        std::shared_ptr<Simulator> _sim;
        Liveness _alive;
        std::string _name;
    };

    class Requester : public msfs::VariableRequester {
      public:
        Requester(std::shared_ptr<Simulator> sim, Liveness alive)
            : _sim(std::move(sim)), _alive(std::move(alive)) {}
        std::shared_ptr<msfs::SimVariable> find(std::string_view name) override {
            std::lock_guard lock(_sim->mutex);
            check_alive(_alive);
            // Each lookup is recorded, repeated names too. A name without a value still gets a
            // handle, and only get() shows that the value is absent.
            _sim->found_variables.emplace_back(name);
            return std::make_shared<Variable>(_sim, _alive, std::string(name));
        }

      private:
        std::shared_ptr<Simulator> _sim;
        Liveness _alive;
    };

    class Sender : public msfs::EventSender {
      public:
        Sender(std::shared_ptr<Simulator> sim, Liveness alive)
            : _sim(std::move(sim)), _alive(std::move(alive)) {}
        // Accepts every name, so a test checks for a wrong event name through found_events() or
        // triggers().
        std::shared_ptr<msfs::SimEvent> find(std::string_view name) override {
            std::lock_guard lock(_sim->mutex);
            check_alive(_alive);
            _sim->found_events.emplace_back(name);
            return std::make_shared<Event>(_sim, _alive, std::string(name));
        }

      private:
        std::shared_ptr<Simulator> _sim;
        Liveness _alive;
    };

    // Ends the connection once: by close() (which may be told to fail, leaving it open) or by
    // release.
    void _end(bool by_close) {
        std::lock_guard lock(_sim->mutex);
        // Comes before the liveness check, so close() throws even on a connection that has already
        // ended. The flag and the counters stay untouched, which lets the destructor still end the
        // connection afterwards.
        if (by_close && _sim->fail_close) {
            throw SimConnectError("close failed");
        }
        // Makes ending a connection idempotent. With one connection open, close() brings live from
        // 1 to 0 and closed to 1; the destructor then returns here and changes nothing.
        if (!*_alive) {
            return;
        }
        *_alive = false;
        --_sim->live;
        if (by_close) {
            ++_sim->closed;
        }
    }

    std::shared_ptr<Simulator> _sim;
    Liveness _alive;
};

FakeSimConnect::FakeSimConnect() : _sim(std::make_shared<Simulator>()) {}
FakeSimConnect::~FakeSimConnect() = default;

std::unique_ptr<msfs::SimConnection> FakeSimConnect::open() {
    std::lock_guard lock(_sim->mutex);
    // Counted before the reachability check: one refused and one accepted call give attempts 2,
    // opened 1 and live 1.
    ++_sim->attempts;
    if (!_sim->reachable) {
        throw SimConnectError("the simulator is not running");
    }
    ++_sim->opened;
    ++_sim->live;
    return std::make_unique<Connection>(_sim);
}

void FakeSimConnect::set_value(const std::string& variable, SimValue value) {
    std::lock_guard lock(_sim->mutex);
    _sim->values[variable] = std::move(value);
}

// Reads of the variable return SimValue{} again, also through handles found earlier, since get()
// looks the name up on each call.
void FakeSimConnect::clear_value(const std::string& variable) {
    std::lock_guard lock(_sim->mutex);
    _sim->values.erase(variable);
}

// Affects later open() calls only; connections that are already open keep working.
void FakeSimConnect::set_reachable(bool reachable) {
    std::lock_guard lock(_sim->mutex);
    _sim->reachable = reachable;
}

// Like the other failure switches, this is read at each call, so it also takes effect on handles
// already handed out.
void FakeSimConnect::fail_reads(bool fail) {
    std::lock_guard lock(_sim->mutex);
    _sim->fail_reads = fail;
}

void FakeSimConnect::fail_writes(bool fail) {
    std::lock_guard lock(_sim->mutex);
    _sim->fail_writes = fail;
}

void FakeSimConnect::fail_triggers(bool fail) {
    std::lock_guard lock(_sim->mutex);
    _sim->fail_triggers = fail;
}

void FakeSimConnect::fail_close(bool fail) {
    std::lock_guard lock(_sim->mutex);
    _sim->fail_close = fail;
}

// The copy is made under the lock, so a test can inspect it while the code under test goes on
// recording.
std::vector<FakeSimConnect::Trigger> FakeSimConnect::triggers() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->triggers;
}

std::vector<FakeSimConnect::Write> FakeSimConnect::writes() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->writes;
}

std::vector<std::string> FakeSimConnect::found_variables() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->found_variables;
}

std::vector<std::string> FakeSimConnect::found_events() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->found_events;
}

int FakeSimConnect::requester_time() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->requester_time;
}

int FakeSimConnect::attempts() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->attempts;
}

int FakeSimConnect::opened() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->opened;
}

int FakeSimConnect::closed() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->closed;
}

int FakeSimConnect::live_connections() const {
    std::lock_guard lock(_sim->mutex);
    return _sim->live;
}

// Empties the four lists only. Variable values, failure switches, counters and the requester time
// stay, so a test compares counters with their earlier readings.
void FakeSimConnect::forget_recordings() {
    std::lock_guard lock(_sim->mutex);
    _sim->triggers.clear();
    _sim->writes.clear();
    _sim->found_variables.clear();
    _sim->found_events.clear();
}

}  // namespace panelora::test
