#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/formats/json.hpp"
#include "display_renderer.hpp"
#include "flight_model.hpp"
#include "support/fake_plugin.hpp"

namespace panelora::sim {

// The companion plugin's texture service on 127.0.0.1: greets each connection with a header
// naming the PFD and ND windows and their rectangles on the panel texture, then streams the
// windows a connection subscribes to ("S" + mask), or the texture it overrides ("O" + id), as
// PNG or WebP images of the simulated flight at a fixed rate — a zero-length heartbeat when a
// window's image did not change. It answers gallery scans ("G", "G+"), texture-id requests
// ("T"), quality ("Q"), renames ("R"), rescans ("D") and airport requests ("A").
//
// Threads: the plugin fake's reader threads answer the lines; one frame thread of its own sends
// the frames. The per-connection subscriptions, the header and the quality are guarded by one
// mutex; each message goes out whole (the fake serialises sends per connection).
class TextureService {
  public:
    // Gallery textures: the whole panel, then each display on its own.
    static constexpr int PANEL_TEXTURE_ID = 141;
    static constexpr int PFD_TEXTURE_ID = 142;
    static constexpr int ND_TEXTURE_ID = 143;

    struct Options {
        std::uint16_t port = 49020;
        int frames_per_second = 30;
        int width = 400;  // of one display
        int height = 400;
        ImageFormat format = ImageFormat::png;
        // An aircraft without a 2D panel: no windows; a client picks a texture by hand.
        bool no_2d_panel = false;
        std::string aircraft;       // the header's aircraft name (the layout's id)
        std::string aircraft_path;  // the aircraft's folder
    };

    TextureService(const FlightModel& flight, Options options);
    ~TextureService();
    TextureService(const TextureService&) = delete;
    TextureService& operator=(const TextureService&) = delete;

    std::uint16_t port() const { return _plugin.port(); }
    // The header a new connection is greeted with.
    Json header() const;
    // The display windows as a layout document's "windows" list.
    static Json windows(int width, int height);
    // The current panel texture, encoded.
    std::string panel_image(ImageFormat format) const;

  private:
    struct Subscriber {
        std::uint64_t mask = 0;
        std::optional<int> override_texture;
        std::map<int, std::string> last_images;  // per window: what was sent last
    };

    void _on_line(test::FakePlugin::ConnectionId connection, const std::string& line);
    void _send_header_update(std::optional<test::FakePlugin::ConnectionId> only);
    void _send_gallery(test::FakePlugin::ConnectionId connection);
    void _frame_loop();
    void _send_frames();
    Json _header_locked() const;  // caller holds _mutex
    static std::optional<Display> _display_of_texture(int texture_id);

    const FlightModel& _flight;
    const Options _options;
    const DisplayRenderer _renderer;
    mutable std::mutex _mutex;
    Json _windows;
    int _quality = 80;
    std::map<test::FakePlugin::ConnectionId, Subscriber> _subscribers;
    std::atomic<bool> _running{true};
    // Destroyed before the state above: its reader threads use it.
    test::FakePlugin _plugin;
    std::thread _frame_thread;
};

// What the plugin reports for an airport request: the departure airport of the simulated
// flight, or a record saying the code is unknown.
Json airport_data(const AircraftProfile& profile, std::string_view icao);

}  // namespace panelora::sim
