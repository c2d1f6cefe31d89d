/*
 * Streams the drawn displays to the connections of a fake plugin and answers their one-line
 * commands. Incoming lines change the per-connection subscriptions, the shared quality and the
 * window names; the frame thread reads these at a fixed rate and turns them into image frames. One
 * mutex guards that shared state, and it is released while images are drawn, encoded and sent, so
 * slow work does not hold up command handling. Each round of frames uses a single reading of the
 * flight's instruments, so the displays in it agree.
 */
#include "texture_service.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"
#include "core/runtime/logger.hpp"
#include "xplane_side.hpp"

namespace panelora::sim {

namespace {

// A window id is also its bit number in the subscription mask: the PFD is bit 1 (value 2) and the
// ND bit 2 (value 4), so "S6" asks for both.
constexpr int PFD_WINDOW = 1;
constexpr int ND_WINDOW = 2;
constexpr std::size_t LONGEST_WINDOW_NAME = 64;

// A whole number in `base`, nothing else around it.
template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars() stops at the first character that does not fit, so the end check is what
    // rejects "12x". It skips no blanks and takes no "+" or "0x" prefix; a number too large for
    // the type comes back as an error and so as nullopt.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string texture_message(std::string_view text) {
    return std::string(text) + "\n";
}

}  // namespace

Json TextureService::windows(int width, int height) {
    return Json::array(
        {Json{{"id", PFD_WINDOW}, {"name", "PFD"}, {"x", 0}, {"y", 0}, {"w", width}, {"h", height}},
         Json{{"id", ND_WINDOW},
              {"name", "ND"},
              {"x", width},
              {"y", 0},
              {"w", width},
              {"h", height}}});
}

// The plugin is built from _header_locked(), which reads _options and _windows, so those must be
// declared before _plugin in the class; initialisation follows declaration order, not this list.
// The frame thread uses the plugin at once and so has to come after it. No lock is needed for this
// header, as neither the plugin nor the thread exists yet.
TextureService::TextureService(const FlightModel& flight, Options options)
    : _flight(flight),
      _options(std::move(options)),
      _renderer(_options.width, _options.height),
      _windows(windows(_options.width, _options.height)),
      _plugin(_header_locked(), _options.port,
              [this](test::FakePlugin::ConnectionId connection, const std::string& line) {
                  _on_line(connection, line);
              }),
      _frame_thread([this] { _frame_loop(); }) {}

TextureService::~TextureService() {
    // The loop looks at the flag only after its sleep and a round of frames, so the join can wait
    // for about one frame period plus the drawing.
    _running = false;
    _frame_thread.join();
}

Json TextureService::header() const {
    const std::lock_guard lock(_mutex);
    return _header_locked();
}

// The caller holds _mutex, because a rename can change _windows at the same time. Without a 2D
// panel the size is zero and the window list empty, whatever the options' width and height.
Json TextureService::_header_locked() const {
    const bool panel = !_options.no_2d_panel;
    return Json{{"aircraft", _options.aircraft},
                {"path", _options.aircraft_path},
                {"texture_name", panel ? "2Dcockpit" : "no2Dpanel"},
                {"status", "ready"},
                {"width", panel ? 2 * _options.width : 0},
                {"height", panel ? _options.height : 0},
                {"windows", panel ? _windows : Json::array()}};
}

std::string TextureService::panel_image(ImageFormat format) const {
    int quality;
    {
        // Copies the quality and lets go of the lock before the much slower drawing and encoding.
        const std::lock_guard lock(_mutex);
        quality = _quality;
    }
    return encode_image(_renderer.render(Display::panel, _flight.instruments()), format, quality);
}

std::optional<Display> TextureService::_display_of_texture(int texture_id) {
    switch (texture_id) {
        case PANEL_TEXTURE_ID:
            return Display::panel;
        case PFD_TEXTURE_ID:
            return Display::pfd;
        case ND_TEXTURE_ID:
            return Display::nd;
        default:
            return std::nullopt;
    }
}

// Handles one command line: the first character is the verb and the rest its argument. Branches
// that succeed return or finish, and those that fail fall through to a log line; the client gets
// no error reply.
void TextureService::_on_line(test::FakePlugin::ConnectionId connection,
                              const std::string& raw_line) {
    const std::string_view line = core::trim(raw_line);
    if (line.empty()) {
        return;
    }
    core::log("[Plugin] ", printable(line));
    const char verb = line.front();
    // The empty check above makes this valid: substr(1) throws on an empty view, but gives an
    // empty argument for a single letter.
    const std::string_view argument = line.substr(1);

    if (line == "D") {
        {
            const std::lock_guard lock(_mutex);
            // A repeated "D" replaces the entry, which drops the mask, the override and the
            // remembered images, so the next frame for each window is sent in full.
            _subscribers[connection] = Subscriber{};
        }
        // Outside the block above because header() locks _mutex itself.
        _send_header_update(connection);
    } else if (verb == 'S' && argument.size() <= 16) {
        if (const auto mask = parse_number<std::uint64_t>(argument, 16)) {
            const std::lock_guard lock(_mutex);
            _subscribers[connection].mask = *mask;
            return;
        }
        core::log("[Plugin] Bad subscription mask: ", printable(argument));
    } else if (verb == 'O') {
        const auto texture = parse_number<int>(argument, 10);
        // Only ids that map to a display are stored; _send_frames() relies on this when it
        // dereferences the lookup without a check.
        if (texture && _display_of_texture(*texture)) {
            const std::lock_guard lock(_mutex);
            _subscribers[connection].override_texture = *texture;
            return;
        }
        core::log("[Plugin] No texture with id ", printable(argument));
    } else if (line == "G" || line == "G+") {
        _send_gallery(connection);
    } else if (line == "T") {
        _plugin.send_to(connection, texture_message("T:" + std::to_string(PANEL_TEXTURE_ID)));
    } else if (verb == 'Q') {
        if (const auto quality = parse_number<int>(argument, 10)) {
            const std::lock_guard lock(_mutex);
            // One quality serves all connections. Out-of-range numbers are clamped, not refused:
            // "Q150" gives 100 and "Q0" gives 1.
            _quality = std::clamp(*quality, 1, 100);
            return;
        }
        core::log("[Plugin] Bad quality: ", printable(argument));
    } else if (verb == 'R') {
        // "R2 Map left" splits at the first blank into window 2 and the name "Map left", so names
        // may hold blanks. Without a blank, find() gives npos, the whole argument is read as the
        // number, and the empty name makes the rename fail.
        const auto blank = argument.find(' ');
        const auto window = parse_number<int>(argument.substr(0, blank), 10);
        const std::string name(core::trim(blank == std::string_view::npos
                                              ? std::string_view()
                                              : argument.substr(blank + 1))
                                   .substr(0, LONGEST_WINDOW_NAME));
        bool renamed = false;
        if (window && !name.empty()) {
            const std::lock_guard lock(_mutex);
            for (Json& entry : _windows) {
                if (entry["id"] == *window) {
                    entry["name"] = name;
                    renamed = true;
                }
            }
            _plugin.set_header(_header_locked());
        }
        if (renamed) {
            // With nullopt the new header goes to every open connection, not just the one that
            // renamed the window.
            _send_header_update(std::nullopt);
        } else {
            core::log("[Plugin] Cannot rename: ", printable(argument));
        }
    } else if (verb == 'A') {
        const Json data = airport_data(_flight.profile(), argument);
        _plugin.send_to(connection, texture_message("A:" + core::to_wire_json(data)));
    } else {
        core::log("[Plugin] Unknown command line: ", printable(line));
    }
}

void TextureService::_send_header_update(std::optional<test::FakePlugin::ConnectionId> only) {
    const std::string update = texture_message(core::to_wire_json(header()));
    // Walks the open connections even for a single target, so a connection that has closed
    // meanwhile is simply passed over.
    for (const auto connection : _plugin.open_connections()) {
        if (!only || *only == connection) {
            _plugin.send_to(connection, update);
        }
    }
}

void TextureService::_send_gallery(test::FakePlugin::ConnectionId connection) {
    int quality;
    {
        const std::lock_guard lock(_mutex);
        quality = _quality;
    }
    // Read once so that the three images show the same moment.
    const Instruments shown = _flight.instruments();
    constexpr int TEXTURES[] = {PANEL_TEXTURE_ID, PFD_TEXTURE_ID, ND_TEXTURE_ID};
    // The count goes first, here "GS:3", followed by one frame per texture. These frames leave
    // last_images alone, so they do not affect what the stream regards as unchanged.
    _plugin.send_to(connection, texture_message("GS:" + std::to_string(std::size(TEXTURES))));
    for (const int texture : TEXTURES) {
        const std::string image = encode_image(
            _renderer.render(*_display_of_texture(texture), shown), _options.format, quality);
        _plugin.send_to(connection,
                        test::FakePlugin::frame(static_cast<std::uint32_t>(texture), image));
    }
}

void TextureService::_frame_loop() {
    using Clock = std::chrono::steady_clock;
    // At 20 frames a second the period is 50 ms. The lower bound of 1 guards against dividing by
    // zero or a negative rate.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(1, _options.frames_per_second)));
    auto wake = Clock::now();
    while (_running) {
        // Stepping from the planned time, not from the present, keeps drawing time from adding to
        // the period; a slightly late frame is made up by a shorter sleep.
        wake += period;
        std::this_thread::sleep_until(wake);
        if (Clock::now() - wake > std::chrono::seconds(1)) {
            wake = Clock::now();  // the machine stalled: no catching up
        }
        _send_frames();
    }
}

// Works in three stages: collect who wants what under the lock, draw without it, then lock again
// to compare with what each connection last got. The messages go out after the second lock is
// released.
void TextureService::_send_frames() {
    const auto open = _plugin.open_connections();
    // Which window of which connection shows which display.
    std::vector<std::pair<test::FakePlugin::ConnectionId, std::pair<int, Display>>> wanted;
    int quality;
    {
        const std::lock_guard lock(_mutex);
        quality = _quality;
        // Entries of closed connections are removed here, on the next frame, not when the
        // connection closes.
        std::erase_if(_subscribers, [&](const auto& entry) {
            return std::find(open.begin(), open.end(), entry.first) == open.end();
        });
        for (const auto& [connection, subscriber] : _subscribers) {
            if (!_options.no_2d_panel) {
                if (subscriber.mask & (1ULL << PFD_WINDOW)) {
                    wanted.push_back({connection, {PFD_WINDOW, Display::pfd}});
                }
                if (subscriber.mask & (1ULL << ND_WINDOW)) {
                    wanted.push_back({connection, {ND_WINDOW, Display::nd}});
                }
            }
            // An override comes in addition to the masked windows, and its frame carries the
            // texture id in place of a window id. It works without a 2D panel too.
            if (subscriber.override_texture) {
                wanted.push_back({connection,
                                  {*subscriber.override_texture,
                                   *_display_of_texture(*subscriber.override_texture)}});
            }
        }
    }
    if (wanted.empty()) {
        return;
    }

    // Each display is drawn and encoded once per frame, whoever watches it.
    const Instruments shown = _flight.instruments();
    std::map<Display, std::string> images;
    for (const auto& [connection, window] : wanted) {
        if (!images.contains(window.second)) {
            images[window.second] =
                encode_image(_renderer.render(window.second, shown), _options.format, quality);
        }
    }

    std::vector<std::pair<test::FakePlugin::ConnectionId, std::string>> messages;
    {
        const std::lock_guard lock(_mutex);
        for (const auto& [connection, window] : wanted) {
            const auto subscriber = _subscribers.find(connection);
            const std::string& image = images[window.second];
            // The subscriber is looked up again because the lock was released for drawing. An
            // empty image means encoding failed; it is skipped, since an empty payload is how an
            // unchanged image is announced.
            if (subscriber == _subscribers.end() || image.empty()) {
                continue;
            }
            // The first access creates an empty string, which differs from any image that gets
            // this far, so a new subscriber receives the whole picture first.
            std::string& last = subscriber->second.last_images[window.first];
            const bool unchanged = last == image;
            if (!unchanged) {
                last = image;
            }
            messages.emplace_back(connection,
                                  test::FakePlugin::frame(static_cast<std::uint32_t>(window.first),
                                                          unchanged ? std::string_view() : image));
        }
    }
    for (const auto& [connection, message] : messages) {
        _plugin.send_to(connection, message);
    }
}

Json airport_data(const AircraftProfile& profile, std::string_view icao) {
    // Upper-casing makes the lookup ignore the case of the request, and the cut to 8 characters
    // limits what is echoed back in the reply.
    std::string code = core::to_upper(core::trim(icao));
    if (code.size() > 8) {
        code.resize(8);
    }
    if (code != profile.airport) {
        return Json{{"icao", code}, {"found", false}};
    }
    const double opposite = std::fmod(profile.runway_heading + 180.0, 360.0);
    const auto runway = [](double heading) {
        // A heading of 244 gives 24 and its opposite, 64, gives 6, hence "24/6" with no leading
        // zero. A heading of 3 rounds to 0, which is written as 36, since runway numbers run from
        // 1 to 36.
        const int number = static_cast<int>(std::lround(heading / 10.0));
        return std::to_string(number == 0 ? 36 : number);
    };
    return Json{
        {"icao", code},
        {"found", true},
        {"name", profile.airport_name},
        {"lat", profile.latitude},
        {"lon", profile.longitude},
        {"elevation_ft", profile.elevation_ft},
        {"runways",
         Json::array({Json{{"name", runway(profile.runway_heading) + "/" + runway(opposite)},
                           {"heading", profile.runway_heading}}})}};
}

}  // namespace panelora::sim
