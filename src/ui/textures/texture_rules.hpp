#pragma once

#include <QImage>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/desktop/desktop_port.hpp"

namespace panelora::ui {

// The rules the texture dialogs share, without widgets: sizes, texts, decoding and the state of
// a gallery scan.

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Thumbnails fit a square box; previews fit 850 x 580. Both keep the aspect ratio and never
// enlarge: only a factor below 1 shrinks, to the whole-number part of each side. A zero side
// counts as a factor of 1.
PixelSize fit_within(int width, int height, int max_width, int max_height);
PixelSize preview_size(int width, int height);

inline constexpr int SELECTOR_THUMBNAIL_BOX = 150;
inline constexpr int SELECTION_THUMBNAIL_BOX = 200;
inline constexpr int GALLERY_COLUMNS = 3;

// "Texture ID: 7  |  Dimensions: 640x480  |  Size: 1.5 KB".
std::string preview_info_text(int texture_id, int width, int height, std::size_t byte_count);

// A name from outside (a file in an archive) as a button's text: '&' would make a shortcut and
// control characters would break the line, so both are neutralised.
QString plain_button_text(std::string_view text);

// An image decoded with the streaming decoders (their size limits included) and shrunk to the
// size `fit` gives for its full size; `error` is set when it did not decode.
struct DecodedImage {
    QImage image;
    int width = 0;  // of the full image
    int height = 0;
    std::string error;
    bool ok() const { return error.empty(); }
};
using FitRule = std::function<PixelSize(int width, int height)>;
// Any thread: QImage, unlike QPixmap, may be made off the UI thread.
DecodedImage decode_for_display(std::string_view bytes, const FitRule& fit);

// Writes `bytes` decoded into `path`, in the format the file name's extension names; an empty
// result on success, otherwise why it failed. Any thread.
std::string save_image_as(std::string_view bytes, const QString& path);

// What a gallery window says when the link lets a scan down; the scan goes out again by itself
// once the plugin is there.
inline constexpr const char* LINK_DOWN_TEXT =
    "The X-Plane plugin is not connected: the scan starts once X-Plane runs.";
inline constexpr const char* SCAN_LOST_TEXT =
    "The connection to the X-Plane plugin was lost: the scan starts again once it is back.";
inline constexpr const char* NO_TEXTURES_TEXT = "The X-Plane plugin offers no textures.";

// What a gallery window's status line says about its scan; nothing when all is well.
const char* scan_stage_text(service::TextureScan::Stage stage);

}  // namespace panelora::ui
