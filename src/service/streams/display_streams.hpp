#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/configuration/config.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/state.hpp"
#include "service/server/client_cleanup.hpp"
#include "service/server/routing.hpp"
#include "service/streams/frame_fanout.hpp"
#include "streaming/receiver.hpp"
#include "xplane/installation.hpp"

namespace panelora::service {

// The service's side of display streaming: its own texture link to the plugin (started on
// demand, stopped when nobody watches), the frame fan-out, the display-stream commands, and the
// link's reports of windows and airport data turned into client messages.
//
// Threads: the commands and the delayed stop run on the service loop; the link's callbacks run
// on its thread and hand their broadcasts to the loop.
class DisplayStreams final : public StreamReceiverControl {
  public:
    // Several whole frames fit into the frame socket's send buffer at once.
    static constexpr int FRAME_SENDER_BUFFER = 1048576;
    // How often at most a window report without windows is noted as a reason to scan.
    static constexpr double SCAN_TRIGGER_INTERVAL = 10.0;

    // The layout store's panel type for an aircraft name, when there is one; called on the
    // link's thread.
    using LayoutTypeLookup = std::function<std::optional<std::string>(const std::string& aircraft)>;

    DisplayStreams(const core::Config& config, core::State& state, core::SimulatorProbes probes,
                   const xplane::XplaneInstallation& installation,
                   LayoutTypeLookup layout_type = nullptr);

    streaming::PaneloraReceiver& receiver() { return _receiver; }
    void register_commands(CommandRouter& router);
    // Fills the context entries that belong to display streaming.
    void fill_context(CommandContext& ctx);

    bool is_running() const override { return _receiver.running(); }
    bool knows_windows() const override { return !_receiver.windows().empty(); }
    void sync_subscriptions() override { _receiver.sync_subscriptions(); }
    void stop() override { _receiver.stop(); }

    // The socket of UDP frames, opened at the service's start and closed at its end.
    bool open_frame_sender() { return _fanout.udp_sender().open(FRAME_SENDER_BUFFER); }
    void close_frame_sender() { _fanout.udp_sender().close(); }
    // Lets go of what is bound to the service loop (the pending stop), once the loop has ended
    // and before it goes away.
    void release_loop() { _cancel_pending_stop(); }

    void handle_windows_found(const streaming::WindowMap& windows, const std::string& aircraft_name,
                              const std::string& status);
    void handle_airport_data(const Json& data);
    // The aircraft behind the placeholder name "TEMP": the newest ".webp" image in the plugin's
    // data folder that does not itself begin with "TEMP".
    std::string resolve_correct_aircraft_name(const std::string& reported_name) const;

  private:
    boost::asio::awaitable<void> _list_windows(const Json& message,
                                               const core::ConnectionPtr& client);
    boost::asio::awaitable<void> _stream_stop(const Json& message,
                                              const core::ConnectionPtr& client);
    void _udp_register(const Json& message, const core::ConnectionPtr& client);
    void _udp_unregister(const core::ConnectionPtr& client);
    void _start_receiver_streaming();
    void _cancel_pending_stop();
    void _schedule_stop(const boost::asio::any_io_executor& executor);
    static Json _window_names(const streaming::WindowMap& windows);
    void _post_broadcast(Json message);

    const core::Config& _config;
    core::State& _state;
    core::SimulatorProbes _probes;
    const xplane::XplaneInstallation& _installation;
    LayoutTypeLookup _layout_type;
    FrameFanOut _fanout;
    streaming::PaneloraReceiver _receiver;
    // The stop that follows the last stream's end after a grace period; service loop only.
    std::shared_ptr<boost::asio::steady_timer> _pending_stop;
    // When the link last reported no windows while X-Plane ran (monotonic seconds; link thread).
    double _last_scan_trigger = -SCAN_TRIGGER_INTERVAL;
};

}  // namespace panelora::service
