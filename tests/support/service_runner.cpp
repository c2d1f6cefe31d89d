/*
 * Runs a service on a thread of its own, with its data folder, settings and simulator probes
 * supplied by the test. The constructor only builds the service; start() runs it, and stop(),
 * which the destructor calls too, asks it to end and joins the thread. Reading the client list
 * goes through on_loop(), so it happens on the service's own loop.
 */
#include "support/service_runner.hpp"

#include <boost/asio/post.hpp>
#include <future>
#include <stdexcept>

#include "support/wait.hpp"

namespace panelora::test {

core::Config loopback_config(std::uint16_t xplane_port) {
    core::Config config;
    config.WS_PORT = 0;
    config.WS_BIND_ADDRESS = "127.0.0.1";
    config.MY_PORT = 0;
    config.XPLANE_PORT = xplane_port;
    config.DISCOVERY_BROADCAST_PORT = 0;
    config.DISCOVERY_ADDRESS = "127.0.0.1";
    config.PLUGIN_TEXTURE_PORT = 0;
    config.STATUS_INTERVAL_SECONDS = 0.2;
    return config;
}

ServiceRunner::ServiceRunner(core::Config config_, service::SessionLimits limits, bool real_probes,
                             std::shared_ptr<msfs::SimConnectClient> simconnect)
    : config(std::move(config_)) {
    if (config.APP_DATA_DIR.empty()) {
        config.APP_DATA_DIR = (dir / "appdata").string();  // the add-on tracking file stays here
    }
    // The firewall rules are Windows' own, checked by running netsh: on Windows a test service
    // leaves them alone (the Windows tests drive the check against a stand-in system).
    settings.set_reg_value("VerifyFirewall", 0);
    service = std::make_unique<service::Service>(
        config, state, settings, workers, real_probes ? core::SimulatorProbes{} : probes.probes(),
        limits, [&simconnect] { return simconnect; });
}

ServiceRunner::~ServiceRunner() {
    stop();
}

void ServiceRunner::start(bool until_listening) {
    _thread = std::thread([this] {
        _result = service->run();
        _finished = true;
    });
    // A run() that returns early also ends the wait, without a throw; finished() tells the two
    // cases apart.
    if (until_listening &&
        !eventually([this] { return service->ws_port() != 0 || _finished.load(); })) {
        throw std::runtime_error("the service did not start listening");
    }
}

bool ServiceRunner::stop() {
    // Not joinable before start() or after an earlier stop(), so a repeated call only returns the
    // stored result.
    if (_thread.joinable()) {
        service->request_stop();
        _thread.join();
    }
    return _result;
}

void ServiceRunner::on_loop(const std::function<void()>& work) {
    const auto loop = state.LOOP();
    if (!loop) {
        throw std::runtime_error("the service loop is not running");
    }
    std::promise<void> done;
    // Capturing by reference holds because the caller blocks until set_value(). Called from the
    // loop's own thread, this would wait for itself.
    boost::asio::post(*loop, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::vector<std::shared_ptr<service::WebSocketSession>> ServiceRunner::sessions() {
    std::vector<std::shared_ptr<service::WebSocketSession>> found;
    on_loop([&] {
        for (const auto& client : state.CONNECTED_CLIENTS()) {
            // A client of another type gives a null entry, which keeps the positions in step with
            // the state's.
            found.push_back(std::dynamic_pointer_cast<service::WebSocketSession>(client));
        }
    });
    return found;
}

}  // namespace panelora::test
