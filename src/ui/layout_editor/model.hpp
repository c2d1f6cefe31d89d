#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/json.hpp"
#include "layouts/layout_document.hpp"
#include "layouts/panel_rect.hpp"
#include "streaming/plugin_stream.hpp"

namespace panelora::ui {

using layouts::clamp_rect;
using layouts::ClampMode;
using layouts::ClampSwap;
using layouts::RectItem;
using layouts::UNKNOWN_AIRCRAFT;

// The editing model of the visual layout editor, without widgets. Two frames of coordinates:
// texture pixels as layouts store them (origin bottom-left, y up) and canvas pixels as the window
// draws them (origin top-left of the scrolled drawing, y down, scaled by the zoom).
//
// UI thread only.

inline constexpr int DEFAULT_CANVAS_SIZE = 4096;
inline constexpr double DEFAULT_ZOOM = 0.25;
inline constexpr double ZOOM_STEP = 1.2;
inline constexpr double MIN_ZOOM = 0.1;
inline constexpr double MAX_ZOOM = 5.0;
// Auto-zoom leaves this much of the visible area around the texture.
inline constexpr double AUTO_ZOOM_FILL = 0.9;
// A zoom rounded to three decimals must still divide pointer positions.
inline constexpr double SMALLEST_AUTO_ZOOM = 0.001;
inline constexpr int AUTO_ZOOM_RETRIES = 10;
inline constexpr int AUTO_ZOOM_RETRY_MS = 100;
// Corners are grabbed within this many screen pixels, horizontally and vertically.
inline constexpr double HANDLE_REACH = 10;
inline constexpr double NEW_RECT_HALF_SIDE = 100;
inline constexpr std::array<const char*, 7> NAME_CHOICES = {
    "PFD", "MFD", "EICAS", "BOUSOLE", "TABLET", "PFD COPILOT", "MFD COPILOT"};

// A point in texture pixels: origin bottom-left, y up.
struct TexturePoint {
    double x = 0;
    double y = 0;
    bool operator==(const TexturePoint&) const = default;
};

// Corners in the order the editor tests and draws them.
enum class Corner { top_left = 0, top_right = 1, bottom_left = 2, bottom_right = 3 };

// The frame of the canvas: texture size and zoom.
struct CanvasFrame {
    int canvas_w = DEFAULT_CANVAS_SIZE;
    int canvas_h = DEFAULT_CANVAS_SIZE;
    double zoom = DEFAULT_ZOOM;

    QPointF to_canvas(TexturePoint point) const;
    // The texture pixel under a pointer: the quotients are truncated toward zero.
    TexturePoint to_texture(QPointF canvas) const;
    // The drawn rectangle, top-left (l, t) to bottom-right (r, b).
    QRectF drawn_rect(const RectItem& item) const;
    // Drawn corner positions, indexed by Corner.
    std::array<QPointF, 4> drawn_corners(const RectItem& item) const;
    // The scaled texture and scroll region: trunc(size x zoom).
    QSize drawing_size() const;
};

enum class PointerShape { arrow, size_nw_se, size_ne_sw, fleur };

// What a press did, for the window to update the name box and the delete button.
enum class PressResult { corner_drag, selected, deselected };

// What the automatic zoom decided for a visible area of `container_w` x `container_h` pixels.
struct AutoZoom {
    // retry: the area is not laid out yet, ask again after AUTO_ZOOM_RETRY_MS with
    // `retry_count` + 1; give_up: still not laid out after AUTO_ZOOM_RETRIES tries.
    enum class Kind { retry, give_up, unchanged, zoom };
    Kind kind = Kind::unchanged;
    double zoom = 0;
};
// Below 51 pixels (but laid out) the zoom is left alone.
AutoZoom auto_zoom_for(int container_w, int container_h, int canvas_w, int canvas_h,
                       int retry_count);

// What loading found, for the window's overlay.
enum class InitialLoad { stored_layout, discovery };

struct CleanupReport {
    int removed = 0;
    std::string title;
    std::string text;
};

class LayoutEditorModel {
  public:
    explicit LayoutEditorModel(std::string aircraft_name);

    const std::string& aircraft_name() const { return _aircraft_name; }
    void set_aircraft_name(std::string name) { _aircraft_name = std::move(name); }
    const CanvasFrame& frame() const { return _frame; }
    // A texture chosen or a picture found: the frame of every coordinate from now on.
    void set_canvas_size(int width, int height);
    const std::vector<RectItem>& rects() const { return _rects; }
    long long selected_texture_id() const { return _selected_texture_id; }
    void set_selected_texture_id(long long id) { _selected_texture_id = id; }

    const RectItem* selected() const;
    std::optional<Corner> dragging_handle() const { return _dragging_handle; }

    // Items keep the values as given, or have their edges truncated.
    void add_rect_item(long long id, double l, double b, double r, double t, std::string name);
    void create_rect_item(long long id, double l, double b, double r, double t, std::string name);
    void clear();

    // Reads a stored layout into the editor: the aircraft, the canvas size when both sizes are
    // above 0, and the valid window entries (added after the items already there).
    void process_loaded_data(const Json& data);
    // The windows the plugin reported, in id order, those with a rectangle only.
    void add_discovered_windows(const streaming::WindowMap& windows,
                                const std::map<int, streaming::WindowRect>& rects);
    // Opening: the stored layout when the store has one (the plugin's windows then stay out),
    // otherwise the plugin's windows. `store_available` false: there is no store at all.
    InitialLoad load_initial_data(bool store_available, const std::optional<Json>& stored,
                                  const streaming::WindowMap& windows,
                                  const std::map<int, streaming::WindowRect>& rects);

    PressResult on_press(QPointF canvas);
    // True when an item changed (the window redraws).
    bool on_drag(QPointF canvas);
    void on_release();
    PointerShape on_motion(QPointF canvas) const;

    void zoom_in();
    void zoom_out();
    void on_zoom(int wheel_delta);
    // Taken as computed by auto_zoom_for, outside the limits of the zoom buttons.
    void set_auto_zoom(double zoom) { _frame.zoom = zoom; }

    // A 200-pixel square at the centre of the visible area (a canvas position), selected.
    const RectItem& add_rect(QPointF visible_centre);
    void delete_selected();
    void set_selected_name(std::string name);
    // Removes zero-sized items and tiny ones at the origin; the report is the box to show.
    CleanupReport cleanup_invalid_zones();

    // The document Apply stores for `aircraft_id` (see build_layout_document); the items are
    // clamped to the texture on the canvas too. The texture size is the canvas's, or the
    // plugin's when the canvas has none.
    Json apply_document(const std::string& aircraft_id, const std::string& panel_type,
                        std::pair<int, int> plugin_texture_size);

  private:
    std::optional<Corner> _corner_at(QPointF canvas) const;
    std::optional<std::size_t> _item_at(QPointF canvas) const;
    void _zoom_to(double zoom);

    std::string _aircraft_name;
    CanvasFrame _frame;
    std::vector<RectItem> _rects;
    std::optional<std::size_t> _selected;
    std::optional<Corner> _dragging_handle;
    bool _dragging_rect = false;
    QPointF _drag_start;
    long long _selected_texture_id = 0;
};

}  // namespace panelora::ui
