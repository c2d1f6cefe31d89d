#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace panelora::service {

// What a desktop window asks of the companion plugin's textures, as steps in time: the gallery of
// every candidate texture, the cockpit chooser's gallery (after it stopped the streams and had the
// plugin look again), the plugin's detected texture, a refresh, or one texture. It decides what to
// send and when, follows the link (a request made while the link is down goes out once it is up;
// one cut short by a lost connection goes out again on the next) and says where it stands. It
// sends nothing itself and keeps no time of its own: the owner calls advance() at due() and
// whenever the link may have changed, and carries out what it returns.
//
// Threads: none of its own; the owner serialises every call.
class TextureScan {
  public:
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;

    // The lines a scan has the link send, and the one thing it has the link forget.
    enum class Order {
        stop_streams,        // "S0", and the link forgets its last images
        rescan,              // "D"
        gallery,             // "G"
        debug_gallery,       // "G+"
        request_texture_id,  // "T", after the link forgot the id it had
        show_texture,        // "O{id}"
    };
    struct Send {
        Order order;
        long long texture_id = 0;  // show_texture's
        bool operator==(const Send&) const = default;
    };

    enum class Stage {
        idle,               // nothing asked, or cancelled
        waiting_for_link,   // asked while the link is down
        preparing,          // the cockpit chooser's stop and rescan before its gallery
        waiting_for_id,     // the plugin was asked for its detected texture id
        receiving,          // a gallery was asked for: its pictures arrive
        texture_requested,  // one texture was asked for
        complete,           // every announced picture, or the asked-for texture, came
        no_textures,        // the plugin announced an empty gallery
        no_id,              // the plugin never reported a texture id
        lost,               // the link went down before the end: goes out again once it is up
    };

    // What the scan reads of the link.
    struct LinkView {
        bool connected = false;
        long long serial = 0;  // changes with every new connection
        long long detected_texture_id = 0;
    };

    // The waits, as the windows have always had them.
    static constexpr Duration GALLERY_DELAY = std::chrono::milliseconds(500);
    static constexpr Duration STOP_STREAMS_DELAY = std::chrono::milliseconds(500);
    static constexpr Duration RESCAN_DELAY = std::chrono::milliseconds(200);
    static constexpr Duration COCKPIT_GALLERY_DELAY = std::chrono::milliseconds(1000);
    static constexpr Duration REFRESH_POLL = std::chrono::milliseconds(100);
    static constexpr int REFRESH_POLLS = 20;
    static constexpr int TEXTURE_ID_POLLS = 10;
    static constexpr Duration TEXTURE_DELAY = std::chrono::milliseconds(100);
    // How often the link is looked at while the scan waits for it or for pictures.
    static constexpr Duration LINK_WATCH = std::chrono::milliseconds(250);
    // The pause before the poll after `polls_so_far` polls found nothing: 100, 200, 400, then 500.
    static Duration texture_id_poll_delay(int polls_so_far);

    // A gallery ("G", or "G+" for the debug scan) `delay` from now.
    void gallery(Clock::time_point now, bool debug, Duration delay = GALLERY_DELAY);
    // The cockpit chooser's: streams stopped, the plugin's rescan, then its gallery.
    void cockpit_gallery(Clock::time_point now);
    // The plugin's detected texture: "T", polls for the id (100, 200, 400, then every 500 ms, ten
    // in all), then that texture ("O{id}") 100 ms after the id came.
    void detected_texture(Clock::time_point now);
    // A refresh without a chosen texture: the id asked for afresh and polled every 100 ms, twenty
    // times; then a gallery, whether the id came or not.
    void refresh(Clock::time_point now);
    // One texture ("O{id}") now.
    void texture(Clock::time_point now, long long texture_id);
    void cancel();

    // What the link delivered, in the order it came.
    void gallery_announced(long long count);
    void picture_received();
    // The owner took the texture it asked for.
    void texture_received();

    // What to send now; call it at due() and whenever the link may have changed.
    std::vector<Send> advance(Clock::time_point now, const LinkView& link);
    // When advance() wants to be called next; none while nothing is left to do.
    std::optional<Clock::time_point> due() const;

    Stage stage() const { return _stage; }
    // The id a detected_texture() or refresh() found, once the plugin reported one.
    std::optional<long long> found_texture_id() const { return _found; }
    // A refresh that gave up waiting for the id and asked for the gallery all the same.
    bool timed_out() const { return _timed_out; }
    long long announced() const { return _announced.value_or(-1); }
    long long received() const { return _received; }

  private:
    enum class Plan {
        none,
        gallery,
        debug_gallery,
        cockpit_gallery,
        detected_texture,
        refresh,
        texture
    };

    void _begin(Plan plan, Clock::time_point now, Duration first_delay);
    // The plan from its first step, on the connection there is now.
    void _restart(Clock::time_point now);
    Duration _first_delay() const;
    std::vector<Send> _step(Clock::time_point now, const LinkView& link);
    bool _active() const;

    Plan _plan = Plan::none;
    Stage _stage = Stage::idle;
    int _step_index = 0;
    Clock::time_point _next{};
    Duration _delay{};
    long long _serial = 0;  // the connection the current request went out on
    long long _texture_id = 0;
    int _polls = 0;
    std::optional<long long> _announced;
    long long _received = 0;
    std::optional<long long> _found;
    bool _timed_out = false;
};

}  // namespace panelora::service
