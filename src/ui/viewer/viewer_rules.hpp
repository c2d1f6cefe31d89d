#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/formats/json.hpp"

namespace panelora::ui {

inline constexpr int VIEWER_WIDTH = 800;
inline constexpr int VIEWER_HEIGHT = 600;
inline constexpr int VIEWER_TICK_MS = 30;
inline constexpr int VIEWER_HINT_MS = 5000;
inline constexpr int VIEWER_REFRESH_MS = 1000;
inline constexpr double CLICK_HALF_SIDE = 0.02;
inline constexpr const char* VIEWER_HINT =
    "Press F11 for Fullscreen | Ctrl+L for Learn Mode | Ctrl+R for Refresh Background";
inline constexpr const char* CLICK_MAP_FOLDER = "mappings";
inline constexpr const char* GENERIC_AIRCRAFT = "generic";

std::string viewer_title(const std::string& window_name, bool debug_mode, double fps);

// The click map a window uses, from its title: "MID", "LEFT" or "RIGHT" (in that order of
// precedence, in any case); none for any other window, which can neither learn nor replay clicks.
std::optional<std::string> window_key(const std::string& title);

// A spot as fractions of the shown image: [left, top, right, bottom], origin top-left.
struct ClickRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    // Borders included.
    bool contains(double u, double v) const {
        return u >= left && u <= right && v >= top && v <= bottom;
    }
};

ClickRect learned_rect(double u, double v);
// "[0.48, 0.48, 0.52, 0.52]", as the log and the file write it.
std::string rect_text(const ClickRect& rect);

// The click-map table: window key -> list of {"rect": [l, t, r, b], "command": text}. Kept as
// read, so that members a person added by hand survive a save; entries that do not have that
// shape are passed over when clicks are matched.
void add_mapping(Json& table, const std::string& key, const ClickRect& rect,
                 const std::string& command);
// The command of the first mapping of `key` that contains (u, v); later ones are not looked at.
std::optional<std::string> find_click(const Json& table, const std::string& key, double u,
                                      double v);
// The well-formed mappings of `key`, in order, for drawing.
struct ClickMapping {
    ClickRect rect;
    std::string command;
};
std::vector<ClickMapping> mappings_of(const Json& table, const std::string& key);

// The aircraft whose click-map file is used: the plugin's aircraft name, or "generic" when it is
// missing, empty or "TEMP".
std::string click_map_aircraft(const Json& plugin_info);
// "{aircraft}.json" in `folder`; a name that could leave the folder (separators, "..", control
// characters) has those characters replaced by '_', so that any aircraft gets a file of its own
// inside it.
std::filesystem::path click_map_file(const std::filesystem::path& folder,
                                     const std::string& aircraft);

struct ClickMapLoad {
    enum class Kind { missing, loaded, damaged };
    Kind kind = Kind::missing;
    Json table = Json::object();
};

// The click-map files of one folder. Loads and saves run on workers; saves of older tables than
// the last one written are skipped, so that two saves finishing out of order never bring back an
// older table. A damaged file is reported once (until it reads well again or is replaced) and
// left on disk as it is until a save replaces it.
//
// Threads: any; one mutex guards the files and the bookkeeping.
class ClickMapFiles {
  public:
    explicit ClickMapFiles(std::filesystem::path folder) : _folder(std::move(folder)) {}

    const std::filesystem::path& folder() const { return _folder; }
    ClickMapLoad load(const std::string& aircraft);
    // Writes `table` (indented by 4) atomically; `version` orders the saves. False on failure.
    bool save(const std::string& aircraft, const Json& table, std::uint64_t version);

  private:
    const std::filesystem::path _folder;
    std::mutex _mutex;
    std::uint64_t _saved_version = 0;
    std::set<std::filesystem::path> _reported;
};

// The table every viewer shares, on the UI thread, and its files.
struct ClickMaps {
    explicit ClickMaps(std::filesystem::path folder)
        : files(std::make_shared<ClickMapFiles>(std::move(folder))) {}
    Json table = Json::object();
    std::uint64_t version = 0;  // raised at every change that is to be saved
    std::shared_ptr<ClickMapFiles> files;
};

// Where an image of `image` pixels is shown on a canvas: as large as fits, its aspect ratio kept,
// centred. The whole canvas when the image has no size.
QRect image_area(QSize canvas, QSize image);
// The window size for an image: the image's own size, or less with the same aspect ratio when
// that does not fit into `available` (an invalid `available`: no limit).
QSize window_size_for_image(QSize image, QSize available);
// (u, v) of a canvas point as fractions of `area`; none outside it or for an empty area.
std::optional<QPointF> click_fraction(QPointF point, QRect area);

// What a decode is scaled for: the canvas as it will be once the image is shown (a window that is
// not full screen takes the size of a new image).
struct FrameSizing {
    QSize canvas;
    bool fullscreen = false;
    QSize last_image;
    QSize available;
    QSize canvas_for(QSize image) const;
};

// The large buffers of an earlier frame, handed back to the next decode. Fresh buffers of a
// few megabytes per frame are fresh pages the kernel must fault in, and at 60 frames a second
// that costs about as much as the decoding itself. Any of them may be empty; an image still
// shared elsewhere (a paint, a rescale under way) is not written to.
struct FrameBuffers {
    cv::Mat decoded;
    QImage full;
    QImage scaled;
};

struct DecodedFrame {
    QImage full;    // RGB32, or ARGB32 premultiplied with transparency; null when it failed
    QImage scaled;  // `full` smoothly scaled to the area it takes on the canvas
    std::string error;
    cv::Mat decoded;  // the decoder's buffer, for the next frame
};

// Any thread. The streaming decoders (with their size limits), then smooth scaling (bilinear,
// an area average when shrinking to less than half); nothing is copied when the image is shown at
// its own size.
DecodedFrame decode_frame(std::string_view bytes, const FrameSizing& sizing,
                          FrameBuffers spare = {});
// `full` must be in one of the formats decode_frame gives; `reuse` as in FrameBuffers.
QImage scale_for_area(const QImage& full, QSize area, QImage reuse = {});

}  // namespace panelora::ui
