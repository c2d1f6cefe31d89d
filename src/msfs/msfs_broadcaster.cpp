/*
 * Runs the bridge as a coroutine: each round checks the probe, then idles, retries the connection
 * or broadcasts a record, and sleeps before looking again. The config and state are held by
 * reference across those sleeps, so both must outlive the task.
 */
#include "msfs/msfs_broadcaster.hpp"

#include "core/formats/wire_json.hpp"
#include "core/runtime/sleep.hpp"
#include "msfs/msfs.hpp"

namespace panelora::msfs {

namespace {

// Closes the bridge's connection when the task ends, also when the loop is torn down while the
// task waits.
class DisconnectOnExit {
  public:
    explicit DisconnectOnExit(MsfsHelper& helper) : _helper(helper) {}
    ~DisconnectOnExit() { _helper.disconnect(); }
    DisconnectOnExit(const DisconnectOnExit&) = delete;
    DisconnectOnExit& operator=(const DisconnectOnExit&) = delete;

  private:
    MsfsHelper& _helper;
};

}  // namespace

boost::asio::awaitable<void> msfs_broadcaster(const core::Config& config, core::State& state,
                                              core::SimulatorProbes probes,
                                              std::shared_ptr<MsfsHelper> helper,
                                              std::function<void(const Json& record)> broadcast) {
    // The guard refers to the helper that the coroutine's own parameter keeps alive; locals are
    // destroyed before parameters, so the reference holds. The helper must not be null.
    const DisconnectOnExit disconnect_on_exit(*helper);

    while (state.SERVER_RUNNING) {
        // An unset probe counts as the simulator not running.
        const bool msfs_running = probes.msfs_running && probes.msfs_running();
        if (!msfs_running || !helper->library_available()) {
            if (helper->connected()) {
                helper->disconnect();
            }
            co_await core::sleep_for(config.MSFS_IDLE_SECONDS);
            continue;
        }
        if (!helper->connected() && !helper->connect()) {
            co_await core::sleep_for(config.MSFS_RETRY_SECONDS);
            continue;
        }
        const Json record = helper->get_data();
        // An empty record means the read failed: nothing is sent, and the next round reconnects
        // after the normal poll delay.
        if (!record.empty() && broadcast) {
            broadcast(core::remove_nans(record));
        }
        co_await core::sleep_for(config.MSFS_POLL_SECONDS);
    }
}

}  // namespace panelora::msfs
