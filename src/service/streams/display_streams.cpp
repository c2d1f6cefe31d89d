/*
 * Turns the clients' display commands into the state of one receiver: which windows it streams and
 * when its link runs. Handlers added in `register_commands` change the subscriptions in `_state`
 * and then have the receiver sync them. Images go from the receiver to `_fanout`, while window
 * lists and airport data come in through callbacks and are posted to the service loop for
 * broadcasting. When the last window is given up, a timer delays the stop, and a new start or list
 * request cancels it; ending a gallery scan stops the receiver without that delay.
 */
#include "service/streams/display_streams.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <filesystem>
#include <limits>

#include "core/formats/rounding.hpp"
#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/logger.hpp"
#include "service/handlers/message_fields.hpp"
#include "service/server/broadcast.hpp"
#include "xplane/aircraft_presets.hpp"

namespace panelora::service {

namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

// A window id, port or similar given as a number or as numeric text. A text that is no number
// and a number beyond the whole numbers fail the message.
long long whole(const Json* value, long long fallback) {
    // Only an absent field takes the fallback. The text "7" gives 7, while "abc" makes
    // `std::stoll` throw.
    if (value == nullptr) {
        return fallback;
    }
    if (value->is_number()) {
        if (const auto number = truncated_whole(*value)) {
            return *number;
        }
        throw std::out_of_range("number out of range: " + core::to_wire_json(*value));
    }
    if (value->is_string()) {
        return std::stoll(value->get<std::string>());
    }
    // Booleans, arrays, objects and a JSON null that is present end here; they are not treated as
    // missing.
    throw std::invalid_argument("not a usable number: " + core::to_wire_json(*value));
}

// A window or texture id: a whole number that fits an int (a larger one would alias another id).
int whole_id(const Json* value) {
    // A missing id becomes 0. Without the range check, 4294967297 would be cut down to 1 and
    // address a different window.
    const long long number = whole(value, 0);
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        throw std::out_of_range("id out of range: " + std::to_string(number));
    }
    return static_cast<int>(number);
}

// Both sides are lowered, so the parts may be written in any case; a match anywhere inside the
// text is enough.
bool contains_ignoring_case(const std::string& text,
                            std::initializer_list<std::string_view> parts) {
    const std::string lowered = core::to_lower(text);
    for (const std::string_view part : parts) {
        if (core::contains(lowered, core::to_lower(part))) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The receiver's options read `_probes`, not the parameter, which has been moved from by then.
// Members are initialised in the order of their declaration, so `_probes` has to stay declared
// before `_receiver`.
DisplayStreams::DisplayStreams(const core::Config& config, core::State& state,
                               core::SimulatorProbes probes,
                               const xplane::XplaneInstallation& installation,
                               LayoutTypeLookup layout_type)
    : _config(config),
      _state(state),
      _probes(std::move(probes)),
      _installation(installation),
      _layout_type(std::move(layout_type)),
      _fanout(config, state),
      _receiver(state, streaming::ReceiverOptions{
                           config.XPLANE_IP, config.PLUGIN_TEXTURE_PORT, _probes.xplane_running,
                           config.PLUGIN_RECONNECT_SECONDS, config.PLUGIN_POLL_SECONDS}) {
    // Installed before anything can start the receiver, so the first window list is not missed.
    // Both callbacks hold a bare `this`.
    _receiver.set_on_windows_detected(
        [this](const streaming::WindowMap& windows, const std::string& aircraft,
               const std::string& status) { handle_windows_found(windows, aircraft, status); });
    _receiver.set_on_airport_data([this](const Json& data) { handle_airport_data(data); });
}

// The callback takes the window id first and the fan-out takes it last, so the lambda swaps them.
// The lambdas refer to this object, and a context must not be used after it is gone.
void DisplayStreams::fill_context(CommandContext& ctx) {
    ctx.panelora_receiver = &_receiver;
    ctx.frame_callback = [this](int window_id, const core::SharedBytes& image) {
        _fanout.frame_callback(image, window_id);
    };
    ctx.sync_subscriptions = [this] { _receiver.sync_subscriptions(); };
}

// The receiver's callbacks may run on the link's own thread, so the broadcast is handed over to
// the service loop, together with its message. Without a loop the message is dropped, not kept for
// later.
void DisplayStreams::_post_broadcast(Json message) {
    if (const auto loop = _state.LOOP()) {
        boost::asio::post(*loop, [&state = _state, message = std::move(message)] {
            broadcast_to_clients(state, message);
        });
    }
}

// JSON keys are text, so window 7 becomes "7". Starting from an object makes an empty map come out
// as {} and not as null.
Json DisplayStreams::_window_names(const streaming::WindowMap& windows) {
    Json data = Json::object();
    for (const auto& [id, name] : windows) {
        data[std::to_string(id)] = name;
    }
    return data;
}

// A running receiver only gets the callback and keeps its link. This is how one started by
// `_list_windows`, which passes no callback, begins to deliver images.
void DisplayStreams::_start_receiver_streaming() {
    const auto frames = [this](const core::SharedBytes& image, int window_id) {
        _fanout.frame_callback(image, window_id);
    };
    if (!_receiver.running()) {
        _receiver.start(frames);
    } else {
        _receiver.set_callback(frames);
    }
}

// The cancelled wait still runs its handler, with an error that makes it return. The reset marks
// that no stop is pending.
void DisplayStreams::_cancel_pending_stop() {
    if (_pending_stop) {
        _pending_stop->cancel();
        _pending_stop.reset();
    }
}

// Scheduling again replaces the earlier timer, so the grace period starts over with each call.
void DisplayStreams::_schedule_stop(const boost::asio::any_io_executor& executor) {
    _cancel_pending_stop();
    auto timer = std::make_shared<boost::asio::steady_timer>(
        executor, core::to_duration(_config.RECEIVER_STOP_GRACE_SECONDS));
    _pending_stop = timer;
    // The handler holds the timer itself, which keeps it alive after `_pending_stop` has been
    // reset and lets the handler recognise its own timer.
    timer->async_wait([this, timer](const boost::system::error_code& error) {
        // By the time a cancelled wait reports back, a newer timer may be in place; the comparison
        // keeps the old handler from clearing it.
        if (_pending_stop == timer) {
            _pending_stop.reset();
        }
        // Everything is looked at again when the time is up, because a window may have been
        // requested or the receiver stopped during the grace period.
        if (error || !_state.REQUESTED_WINDOWS().empty() || !_receiver.running()) {
            return;  // cancelled, or wanted again
        }
        core::debug(
            "[DEBUG] No more window requests after grace period. Stopping PaneloraReceiver...");
        _receiver.stop();
    });
}

// Answers with what the receiver knows at this moment, which may be an empty list. If the receiver
// has to be started for it, the windows it finds follow later through `handle_windows_found`.
awaitable<void> DisplayStreams::_list_windows(const Json&, const core::ConnectionPtr& client) {
    _cancel_pending_stop();
    // Answered and broadcast here on the loop, before a start: the header of a link that comes
    // up at once must neither mix into this answer nor overtake it (a post from the link's thread
    // can run before one made during this handler).
    const Json message = {{"type", "xtexture_windows"},
                          {"data", _window_names(_receiver.windows())},
                          {"aircraft", _receiver.aircraft_name()},
                          {"status", _receiver.scan_status()}};
    // The client that asked gets a reply, which is not skipped under load as a broadcast can be.
    client->send_reply(core::share_bytes(core::to_wire_json(message)));
    broadcast_to_clients(_state, message);
    if (!_receiver.running()) {
        core::debug("[DEBUG] Demand detected for window list. Starting PaneloraReceiver...");
        _receiver.start();
    }
    co_return;
}

// Gives up one client's subscription and, if no window is requested any more, lets the receiver
// run out its grace period.
awaitable<void> DisplayStreams::_stream_stop(const Json& message,
                                             const core::ConnectionPtr& client) {
    const int window = whole_id(member(message, "window_id"));
    // The unsubscribe stands first in the condition, so it happens whichever window is active. The
    // active window is cleared only if it is the one named here: stopping window 3 leaves an
    // active window 5 alone.
    if (!_state.unsubscribe_window(window, client) && _receiver.active_window_id() == window) {
        _receiver.set_window(0);
    }
    _receiver.sync_subscriptions();
    // An active gallery scan keeps the receiver running without any subscription. The timer is put
    // on the executor this handler runs on.
    if (_state.REQUESTED_WINDOWS().empty() && _receiver.running() && !_fanout.gallery_active()) {
        _schedule_stop(co_await boost::asio::this_coro::executor);
    }
}

// Registers where this client wants its textures sent. The address is that of its connection and
// only the port comes from the message, with the configured port if it names none.
void DisplayStreams::_udp_register(const Json& message, const core::ConnectionPtr& client) {
    const auto port = whole(member(message, "port"), _config.UDP_TEXTURE_PORT);
    const std::string address = client->remote_address();
    // The range is checked before the port is narrowed to 16 bits, where 70000 would turn into
    // 4464. An empty address means the session could not read its peer's address.
    if (address.empty() || port < 1 || port > 65535) {
        core::log("[UDP-Tex] Could not determine client IP");
        return;
    }
    // Asked before the new endpoint is stored; afterwards the answer would be yes every time.
    const bool again = _state.udp_texture_client(client).has_value();
    _state.set_udp_texture_client(client, {address, static_cast<std::uint16_t>(port)});
    core::log(again ? "[UDP-Tex] RE-REGISTERED client " : "[UDP-Tex] REGISTERED new client ",
              address, ":", port, again ? " (reconnection)" : "");
    core::log("[UDP-Tex] Total active UDP clients: ", _state.UDP_TEXTURE_CLIENTS().size());
}

void DisplayStreams::_udp_unregister(const core::ConnectionPtr& client) {
    // The endpoint is copied out first, so it can still be logged after the entry has been
    // removed.
    if (const auto endpoint = _state.udp_texture_client(client)) {
        _state.remove_udp_texture_client(client);
        core::log("[UDP-Tex] Unregistered client ", endpoint->address, ":", endpoint->port);
    } else {
        core::log("[UDP-Tex] Unregister called but client was not registered");
    }
}

// The lambdas written as coroutines reach `this` through their closure, which the router has to
// keep for as long as a handler runs. The awaitables start only when awaited and refer to
// `message` and `client`, so the caller must keep both until the handler has finished.
void DisplayStreams::register_commands(CommandRouter& router) {
    router.add_handler("xtexture_list_windows",
                       [this](const Json& message, const core::ConnectionPtr& client,
                              const CommandContext&) { return _list_windows(message, client); });
    router.add_handler("stream_xtexture_start",
                       [this](const Json& message, const core::ConnectionPtr& client,
                              const CommandContext&) -> awaitable<void> {
                           _cancel_pending_stop();
                           // An unusable id throws here, before anything is subscribed or started.
                           const int window = whole_id(member(message, "window_id"));
                           _state.subscribe_window(window, client);
                           _receiver.set_window(window);
                           if (!_receiver.running()) {
                               core::debug("[DEBUG] Demand detected for Win ", window,
                                           ". Starting PaneloraReceiver...");
                           }
                           // By now the subscription is stored and the window set, so the sync
                           // after this call passes on a list that includes the new window.
                           _start_receiver_streaming();
                           _receiver.sync_subscriptions();
                           co_return;
                       });
    router.add_handler("stream_xtexture_stop",
                       [this](const Json& message, const core::ConnectionPtr& client,
                              const CommandContext&) { return _stream_stop(message, client); });
    router.add_handler("udp_texture_register",
                       [this](const Json& message, const core::ConnectionPtr& client,
                              const CommandContext&) -> awaitable<void> {
                           _udp_register(message, client);
                           co_return;
                       });
    router.add_handler("udp_texture_unregister",
                       [this](const Json&, const core::ConnectionPtr& client,
                              const CommandContext&) -> awaitable<void> {
                           _udp_unregister(client);
                           co_return;
                       });
    router.add_handler("xtexture_quality",
                       [this](const Json& message, const core::ConnectionPtr&,
                              const CommandContext&) -> awaitable<void> {
                           // A message without a value leaves the quality as it is, where the
                           // fallback would have set it to 0.
                           if (const Json* value = member(message, "value")) {
                               const long long quality = whole(value, 0);
                               core::debug("[DEBUG] Setting Texture Quality: ", quality);
                               _receiver.set_quality(quality);
                           }
                           co_return;
                       });
    router.add_handler(
        "xtexture_scan",
        [this](const Json&, const core::ConnectionPtr&, const CommandContext&) -> awaitable<void> {
            core::debug("[DEBUG] Client requested Gallery Scan");
            // The gallery flag is raised before images can arrive, and the command is sent once
            // the receiver has been started.
            _fanout.set_gallery_active(true);
            _start_receiver_streaming();
            _receiver.send_command("G");
            co_return;
        });
    router.add_handler(
        "xtexture_stop_scan",
        [this](const Json&, const core::ConnectionPtr&, const CommandContext&) -> awaitable<void> {
            core::debug("[DEBUG] Stopping Gallery Scan Mode");
            _fanout.set_gallery_active(false);
            // No grace period here: the receiver stops at once unless some client still has a
            // window requested.
            if (_state.REQUESTED_WINDOWS().empty() && _receiver.running()) {
                _receiver.stop();
            }
            co_return;
        });
    router.add_handler("xtexture_set_manual",
                       [this](const Json& message, const core::ConnectionPtr&,
                              const CommandContext&) -> awaitable<void> {
                           // The texture goes through `set_window` like a streamed window, but no
                           // subscription is stored for the client. Choosing one by hand also ends
                           // gallery mode.
                           if (const Json* id = member(message, "id")) {
                               const int texture = whole_id(id);
                               core::debug("[DEBUG] Setting Manual Texture: ", texture);
                               _receiver.set_window(texture);
                               _receiver.sync_subscriptions();
                               _fanout.set_gallery_active(false);
                           }
                           co_return;
                       });
}

// Works out the aircraft's name and type and broadcasts them with the window list. A type stored
// for the aircraft comes first, the name is used only where that says too little, and "generic" is
// what remains.
void DisplayStreams::handle_windows_found(const streaming::WindowMap& windows,
                                          const std::string& aircraft_name,
                                          const std::string& status) {
    // Returning early also saves the lookups below, whose result could not be delivered without a
    // loop.
    if (!_state.LOOP()) {
        core::debug("[DEBUG] handle_windows_found: the service loop is not running yet");
        return;
    }
    const std::string real_name = resolve_correct_aircraft_name(aircraft_name);
    if (real_name != aircraft_name) {
        core::debug("[DEBUG] Overriding Aircraft Name: ", aircraft_name, " -> ", real_name);
    }
    std::string aircraft_type = "generic";
    // The lookup function itself may be empty, which counts the same as an aircraft with no stored
    // type.
    if (const auto stored = _layout_type ? _layout_type(real_name) : std::nullopt) {
        aircraft_type = *stored;
        core::debug("[DEBUG] Resolved Aircraft Type (DB): ", aircraft_type);
    }
    // Only "Other" and "generic" may be replaced, so any other stored type stands. With nothing
    // stored, "X-Crafts E175" becomes "eJet-XCrafts" and "E190" becomes "eJet".
    if (contains_ignoring_case(real_name, {"E170", "E175", "E190", "E195", "E-Jets", "EJET"}) &&
        (aircraft_type == "Other" || aircraft_type == "generic")) {
        const bool xcrafts =
            contains_ignoring_case(real_name, {"XCrafts", "X-Crafts", xplane::XCRAFTS_AUTHOR});
        aircraft_type = xcrafts ? "eJet-XCrafts" : "eJet";
        core::debug(xcrafts ? "[DEBUG] Auto-detected eJet-XCrafts type for "
                            : "[DEBUG] Auto-detected eJet type for ",
                    real_name);
    }
    _post_broadcast(Json{{"type", "xtexture_windows"},
                         {"data", _window_names(windows)},
                         {"aircraft", real_name},
                         {"aircraft_type", aircraft_type},
                         {"status", status.empty() ? "ready" : status}});

    const double now = core::monotonic_seconds();
    if (windows.empty() && _probes.xplane_running() &&
        now - _last_scan_trigger > SCAN_TRIGGER_INTERVAL) {
        core::debug("[DEBUG] No windows found, triggering discovery scan via TCP...");
        _last_scan_trigger = now;
    }
}

// The name for the log is worked out only when debug logging is on. `value` throws on anything but
// an object, hence the test before it, and an `icao` that is no string is logged as JSON. The data
// is broadcast unchanged in every case.
void DisplayStreams::handle_airport_data(const Json& data) {
    if (core::debug_logging_enabled()) {
        const Json icao = data.is_object() ? data.value("icao", Json("?")) : Json("?");
        core::log("[Server] Broadcasting Airport Data for ",
                  icao.is_string() ? icao.get<std::string>() : core::to_wire_json(icao));
    }
    _post_broadcast(Json{{"type", "airport_data"}, {"data", data}});
}

// Any name but "TEMP" is returned as it is. For "TEMP" the most recently written .webp file in the
// plugin's folder supplies the name, and "TEMP" stays the answer when there is none.
std::string DisplayStreams::resolve_correct_aircraft_name(const std::string& reported_name) const {
    if (reported_name != "TEMP") {
        return reported_name;
    }
    // A folder that cannot be opened, or a file that vanishes between being listed and being
    // examined, makes the filesystem calls throw; the reported name is then kept.
    try {
        const auto folder = _installation.get_rez_plugin_dir();
        if (!folder) {
            return "TEMP";
        }
        std::optional<fs::path> newest;
        fs::file_time_type newest_time;
        for (const auto& entry : fs::directory_iterator(*folder)) {
            const std::string name = entry.path().filename().string();
            // Files whose names begin with "TEMP" would only give the placeholder back. The suffix
            // test respects case, so "A.WEBP" is passed over.
            if (!name.ends_with(".webp") || name.starts_with("TEMP") || !entry.is_regular_file()) {
                continue;
            }
            const auto time = entry.last_write_time();
            // `newest_time` has no usable value until the first match, so `!newest` must be tested
            // first. Of two files with the same time, the one listed first stays.
            if (!newest || time > newest_time) {
                newest = entry.path();
                newest_time = time;
            }
        }
        if (!newest) {
            return "TEMP";
        }
        const std::string file = newest->filename().string();
        // Every candidate ends in ".webp", so the subtraction cannot wrap: "Cessna_172.webp" has
        // 15 characters, and the first 10 give "Cessna_172".
        return file.substr(0, file.size() - std::string_view(".webp").size());
    } catch (const std::exception& error) {
        core::log("[Warning] Could not resolve aircraft name: ", error.what());
        return "TEMP";
    }
}

}  // namespace panelora::service
