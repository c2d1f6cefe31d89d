#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "msfs/simconnect.hpp"

namespace panelora::test {

// MSFS as the bridge sees it through SimConnect: variables whose values a test sets, and every
// connection, write and event the bridge makes, recorded. Writing a variable changes its value,
// as in the simulator. Handles of a connection that was closed or released fail, as real ones
// do. Safe from any thread.
class FakeSimConnect : public msfs::SimConnectClient {
  public:
    struct Trigger {
        std::string event;
        std::optional<std::int32_t> argument;
        bool operator==(const Trigger&) const = default;
    };
    struct Write {
        std::string variable;
        double value = 0;
        bool operator==(const Write&) const = default;
    };

    FakeSimConnect();
    ~FakeSimConnect() override;

    std::unique_ptr<msfs::SimConnection> open() override;

    // The simulator's value of a variable; a variable never set has none.
    void set_value(const std::string& variable, msfs::SimValue value);
    void clear_value(const std::string& variable);

    // Failures on demand: the simulator not answering a connection, and reads, writes, events
    // or the close failing.
    void set_reachable(bool reachable);
    void fail_reads(bool fail);
    void fail_writes(bool fail);
    void fail_triggers(bool fail);
    void fail_close(bool fail);

    std::vector<Trigger> triggers() const;
    std::vector<Write> writes() const;
    // Variables and events looked up, in order, over all connections.
    std::vector<std::string> found_variables() const;
    std::vector<std::string> found_events() const;
    // The time parameter of the latest requester; 0 before the first.
    int requester_time() const;
    // Calls of open(), answered or not.
    int attempts() const;
    int opened() const;
    int closed() const;
    // Connections opened and neither closed nor released yet.
    int live_connections() const;
    void forget_recordings();

  private:
    struct Simulator;
    class Connection;
    std::shared_ptr<Simulator> _sim;
};

}  // namespace panelora::test
