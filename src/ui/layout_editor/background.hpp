#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace panelora::ui {

// Where the layout editor's background comes from, without widgets: the plugin's snapshot files
// on disk, and which of the plugin's frames answers a request (the requests themselves, with
// their waits, are the editor's hold's texture scan).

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
    // Until the first request nothing is taken: frames the link passes on for other windows (a
    // chooser's gallery) are no answer to the editor.
    bool _accepted = true;
    long long _selected = 0;
};

}  // namespace panelora::ui
