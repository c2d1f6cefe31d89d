#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace panelora::ui {

// Where the layout editor's background comes from, without widgets: the plugin's snapshot files
// on disk, the schedule of the texture-id polls, and which of the plugin's frames answers a
// request.

// The editor waits for the plugin's detected texture id with polls 100, 200, 400 and then 500 ms
// apart, ten in all; a refresh polls every 100 ms, twenty times, before it scans anyway.
inline constexpr int TEXTURE_ID_POLLS = 10;
inline constexpr int REFRESH_ID_POLLS = 20;
inline constexpr int REFRESH_POLL_MS = 100;
// Requests go out this long after the choice that made them.
inline constexpr int REQUEST_DELAY_MS = 100;

// The wait before the poll after `polls_so_far` polls found nothing (1 → 100 ms, 2 → 200 ms,
// 3 → 400 ms, then 500 ms).
int texture_id_retry_delay_ms(int polls_so_far);

// The snapshot the plugin keeps of `aircraft`'s panel texture in its "Aircraft" folder: the first
// of "{name}.tex.png", "{name}.tex.webp" and "{name}.png" that exists. None for an aircraft name
// that is not a plain file name (it comes from the simulator and must not lead elsewhere).
std::optional<std::filesystem::path> find_snapshot(const std::filesystem::path& aircraft_folder,
                                                   const std::string& aircraft);

// Which frame of the plugin answers the editor's request for a background: one per request, the
// one of the chosen texture, or the first when none is chosen.
//
// Threads: begin() and the selection on the UI thread; offer() on the link thread.
class PictureRequest {
  public:
    // A new request: the next matching frame will be taken.
    void begin();
    // The texture wanted from now on; 0 takes the first frame that comes.
    void select(long long texture_id);
    long long selected() const;

    struct Accepted {
        long long texture_id = 0;
        bool matched_selection = false;  // false: the first frame of a scan, its id now chosen
    };
    // A frame of texture `texture_id` arrived: taken once per request, when it is the chosen one.
    std::optional<Accepted> offer(long long texture_id);

  private:
    mutable std::mutex _mutex;
    bool _accepted = false;
    long long _selected = 0;
};

}  // namespace panelora::ui
