#include "service/server/routing.hpp"

#include "core/runtime/logger.hpp"
#include "service/handlers/simload_commands.hpp"

namespace panelora::service {

CommandRouter::CommandRouter(const xplane::XplaneLink& xplane, SimulatorRoutes routes)
    : _xplane(xplane), _routes(std::move(routes)) {}

void CommandRouter::add_handler(std::string key, CommandHandler handler) {
    COMMAND_HANDLERS.insert_or_assign(std::move(key), std::move(handler));
}

void CommandRouter::set_simulator_routes(SimulatorRoutes routes) {
    _routes = std::move(routes);
}

boost::asio::awaitable<void> CommandRouter::route(const std::string& key, const Json& message,
                                                  const core::ConnectionPtr& client,
                                                  const CommandContext& ctx) const {
    if (const auto handler = COMMAND_HANDLERS.find(key); handler != COMMAND_HANDLERS.end()) {
        co_await handler->second(message, client, ctx);
        co_return;
    }
    if (const auto command = simload_command(key)) {
        if (ctx.xp_active) {
            _xplane.send_xplane_command(*command);
        } else {
            core::debug("DEBUG: Ignoring ", key, " - X-Plane not active");
        }
        co_return;
    }
    if (ctx.sim_active_str == "xplane") {
        if (_routes.xplane_fallback) {
            _routes.xplane_fallback(key, message, ctx.current_ac_name);
        }
    } else if (ctx.sim_active_str == "msfs") {
        if (_routes.msfs_command) {
            _routes.msfs_command(key);
        }
    }
}

}  // namespace panelora::service
