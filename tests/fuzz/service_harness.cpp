// Client messages through the running service's command routing. The service runs once for the
// whole process, over a temporary X-Plane tree with a layout store, X-Plane and the companion
// plugin played on loopback; each message comes from a client of its own, which is cleaned up
// afterwards together with everything the message may have stored.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <string>

#include "core/formats/json_reader.hpp"
#include "fuzz/harness_checks.hpp"
#include "layouts/database_manager.hpp"
#include "service/server/client_cleanup.hpp"
#include "support/fake_connection.hpp"
#include "support/fake_plugin.hpp"
#include "support/fake_xplane.hpp"
#include "support/service_runner.hpp"

namespace panelora::fuzz {

namespace fs = std::filesystem;

namespace {

const std::string LAYOUT_KEY = "k3Y-for.Fuzzing_0123456789abcdXY";

class FuzzedService {
  public:
    FuzzedService() {
        fs::create_directories(tree / "Resources" / "plugins" / "PaneloraBridge" / "Aircraft");
        core::Config config = test::loopback_config(xplane.port());
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.STATUS_INTERVAL_SECONDS = 3600;
        config.XPLANE_PATH_OVERRIDE = tree.path().string();
        config.GLOBAL_LAYOUT_FILE = (outside / "touch_zones.json").string();
        config.LAYOUT_EXPORT_DIR = (outside / "exports").string();
        config.REPO_SYNC_DELAY_SECONDS = 3600;
        config.SLM_RELOAD_PAUSE_SECONDS = 0;
        config.AUTOSCAN_SNAPSHOT_WAIT_SECONDS = 0;
        config.AUTOSCAN_RELOAD_PAUSE_SECONDS = 0;
        config.deployment.XOR_KEY = LAYOUT_KEY;
        // The store exists before the start, so the service opens it.
        layouts::DatabaseManager(layout_store(), scrambler);
        runner = std::make_unique<test::ServiceRunner>(config);
        runner->probes.xplane = true;  // the simulator routes and the load-manager table are live
        runner->start();
    }

    // Routes one message as the service does for a WebSocket client; the texts sent back.
    long long handle(std::string_view text) {
        const auto client = std::make_shared<test::FakeConnection>();
        runner->on_loop([&] { runner->state.add_client(client); });
        try {
            // Read as the service reads it: within its limits, or refused like it.
            const Json message = core::read_json(text);
            if (message.is_object() && message.contains("command") &&
                message["command"].is_string()) {
                const std::string key = message["command"].get<std::string>();
                service::ServiceComponents& service = runner->service->components();
                auto routed = [&]() -> boost::asio::awaitable<void> {
                    const service::CommandContext ctx = service.make_context();
                    co_await service.router().route(key, message, client, ctx);
                };
                boost::asio::co_spawn(*runner->state.LOOP(), routed(), boost::asio::use_future)
                    .get();
            }
        } catch (const std::exception&) {
            // the service logs the failure of one message and carries on
        }
        runner->on_loop([&] {
            service::disconnect_cleanup(runner->state, client,
                                        &runner->service->components().display_streams());
        });
        for (const std::string& reply : client->texts) {
            require(Json::accept(reply), "a reply is not JSON: " + reply);
        }
        _check_and_forget_files();
        return static_cast<long long>(client->texts.size());
    }

  private:
    fs::path layout_store() const {
        return tree / "Resources" / "plugins" / "PaneloraBridge" / "Aircraft" /
               "aircraft_layouts.db";
    }

    // Exports go flat into their folder and nowhere else; then the store and the folder are
    // emptied, so that nothing piles up from one message to the next.
    void _check_and_forget_files() const {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(outside.path(), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const fs::path relative = it->path().lexically_relative(outside.path());
            const bool expected = relative == "touch_zones.json" || relative == "exports" ||
                                  (relative.parent_path() == "exports" && it->is_regular_file());
            require(expected, "written where it does not belong: " + it->path().string());
        }
        fs::remove_all(outside / "exports", error);
        const layouts::DatabaseManager store(layout_store(), scrambler);
        for (const layouts::LayoutSummary& layout : store.get_all_layouts()) {
            store.delete_layout(layout.aircraft_id);
        }
    }

    test::TempDir tree;
    test::TempDir outside;
    test::FakeXplane xplane;
    test::FakePlugin plugin;
    const layouts::Scrambler scrambler{LAYOUT_KEY};
    std::unique_ptr<test::ServiceRunner> runner;
};

}  // namespace

long long feed_client_command(Input input) {
    static FuzzedService service;
    return service.handle(as_text(input));
}

}  // namespace panelora::fuzz
