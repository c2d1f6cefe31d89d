#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <unordered_map>

#include "core/formats/json.hpp"
#include "core/formats/shared_bytes.hpp"
#include "core/runtime/state.hpp"
#include "xplane/xplane_link.hpp"

namespace panelora::streaming {
class PaneloraReceiver;
}
namespace panelora::layouts {
class DatabaseManager;
}
namespace panelora::addons {
class PrerequisitesManager;
}

namespace panelora::service {

// What a command handler may use besides its message and its connection; built afresh for
// every command.
struct CommandContext {
    bool xp_active = false;
    std::string sim_active_str = "none";  // "xplane", "msfs" or "none"
    std::string current_ac_name;
    std::function<void(int window_id, core::SharedBytes image)> frame_callback;
    streaming::PaneloraReceiver* panelora_receiver = nullptr;
    layouts::DatabaseManager* db_manager = nullptr;
    addons::PrerequisitesManager* prereq_mgr = nullptr;
    std::function<void()> sync_subscriptions;
    std::function<void()> handle_skunk_refresh;
    std::function<void(const Json& item_id)> handle_skunk_update;
    std::function<void(const Json& item_id, bool enable_beta)> handle_skunk_toggle_beta;
    std::function<void(const Json& message)> broadcast_to_clients;
};

using CommandHandler = std::function<boost::asio::awaitable<void>(
    const Json& message, const core::ConnectionPtr& client, const CommandContext& ctx)>;

// The simulator-specific last steps of routing.
struct SimulatorRoutes {
    // Generic keys while X-Plane is the active simulator: (key, message, aircraft name).
    std::function<void(const std::string& key, const Json& message, const std::string& aircraft)>
        xplane_fallback;
    // Keys while MSFS is the active simulator.
    std::function<void(const std::string& key)> msfs_command;
};

// Routes one command key, first match wins: the handler table, the load-manager table (only
// while X-Plane is active), then the active simulator's fallback; anything else is dropped.
class CommandRouter {
  public:
    explicit CommandRouter(const xplane::XplaneLink& xplane, SimulatorRoutes routes = {});

    void add_handler(std::string key, CommandHandler handler);
    void set_simulator_routes(SimulatorRoutes routes);

    boost::asio::awaitable<void> route(const std::string& key, const Json& message,
                                       const core::ConnectionPtr& client,
                                       const CommandContext& ctx) const;

  private:
    const xplane::XplaneLink& _xplane;
    SimulatorRoutes _routes;
    std::unordered_map<std::string, CommandHandler> COMMAND_HANDLERS;
};

}  // namespace panelora::service
