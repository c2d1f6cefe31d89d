/*
 * Keeps the zones, the selection, the drag in progress and the view, and turns stored JSON,
 * discovered windows and pointer positions into changes of them. Zones are kept in texture pixels
 * with y counted from the bottom, whereas pointer positions are in zoomed canvas units with y
 * counted from the top; CanvasFrame converts between the two. The selection is an index into the
 * zone list, so whatever removes zones must also reset it. A press decides what is dragged, drags
 * then change that zone, and a release ends it. The result leaves as a document built from the
 * zones, the canvas size and the selected texture id.
 */
#include "ui/layout_editor/model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/runtime/logger.hpp"
#include "layouts/layout_document.hpp"

namespace panelora::ui {

namespace {

constexpr const char* TAG = "[LayoutEditor] ";
// Numbers beyond this are not window geometry; they are refused rather than cast.
constexpr double LARGEST_EXACT = 9007199254740992.0;  // 2^53

// Integral values without a fraction, as the stored integers read.
std::string number_text(double value) {
    // The range is tested before the cast, since casting an infinite or far too large double to an
    // integer is undefined. 12.0 reads "12", while 0.375 takes the path below.
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < LARGEST_EXACT) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[32];
    // to_chars writes the shortest text that reads back as the same value and adds no terminating
    // zero, hence the end pointer.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// A missing member counts as 0, but one that is present and unusable throws, which costs the
// caller that one window. A window without "w" thus gets width 0 and is filtered out as empty.
double number_member(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        return 0;
    }
    if (!found->is_number() || !std::isfinite(found->get<double>()) ||
        std::abs(found->get<double>()) >= LARGEST_EXACT) {
        throw std::runtime_error(std::string("'") + key + "' is not a usable number");
    }
    return found->get<double>();
}

long long id_member(const Json& entry) {
    const auto found = entry.find("id");
    if (found == entry.end()) {
        return 0;
    }
    // Integers are taken directly, so an id beyond 2^53 keeps all its digits; a fractional id goes
    // through the range check and is cut, 7.9 to 7.
    if (found->is_number_integer()) {
        return found->get<long long>();
    }
    return static_cast<long long>(std::trunc(number_member(entry, "id")));
}

std::string name_member(const Json& entry, long long id) {
    const auto found = entry.find("name");
    // A missing or null name becomes for example "Win12" for id 12; an empty text is kept as it
    // is.
    if (found == entry.end() || found->is_null()) {
        return "Win" + std::to_string(id);
    }
    if (!found->is_string()) {
        throw std::runtime_error("'name' is not a text");
    }
    return found->get<std::string>();
}

// A canvas size member: a number above 0 that an int holds, else none.
std::optional<int> size_member(const Json& data, const char* key) {
    const auto found = data.find(key);
    if (found == data.end() || !found->is_number()) {
        return std::nullopt;
    }
    const double value = found->get<double>();
    // Written as a negation so that NaN is refused too. 0.5 is refused because it would be cut to
    // 0, and 1024.7 gives 1024.
    if (!(value >= 1) || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The limit of 10 is inclusive and both sides must be within it: 10x10 at the origin matches,
// while 10x11 there, or 10x10 at (1, 0), does not.
bool is_tiny_at_origin(double x, double y, double w, double h) {
    return x == 0 && y == 0 && w <= 10 && h <= 10;
}

}  // namespace

// Flips y and then scales. With canvas_h 1000 and zoom 0.5, the texture point (200, 900) lands on
// (100, 50).
QPointF CanvasFrame::to_canvas(TexturePoint point) const {
    return {point.x * zoom, (canvas_h - point.y) * zoom};
}

// The inverse, cut to whole texture pixels: with the same frame, (100.3, 50.3) gives (200, 900).
// The zoom must not be 0.
TexturePoint CanvasFrame::to_texture(QPointF canvas) const {
    return {std::trunc(canvas.x() / zoom), canvas_h - std::trunc(canvas.y() / zoom)};
}

// Built from the top-left and bottom-right corners, so an item with crossed edges gives a negative
// width or height; hit tests have to normalise it.
QRectF CanvasFrame::drawn_rect(const RectItem& item) const {
    return QRectF(to_canvas({item.l, item.t}), to_canvas({item.r, item.b}));
}

// The order is part of the contract: _corner_at casts the index to Corner, and on_drag relies on 0
// and 1 being the top corners and 0 and 2 the left ones.
std::array<QPointF, 4> CanvasFrame::drawn_corners(const RectItem& item) const {
    return {to_canvas({item.l, item.t}), to_canvas({item.r, item.t}), to_canvas({item.l, item.b}),
            to_canvas({item.r, item.b})};
}

QSize CanvasFrame::drawing_size() const {
    return {static_cast<int>(canvas_w * zoom), static_cast<int>(canvas_h * zoom)};
}

// Picks the zoom at which the whole canvas fits the container, the tighter side deciding. A
// container of 1000x800 and a canvas of 2048x2048 give the smaller of 0.488 and 0.391, before the
// fill factor is applied.
AutoZoom auto_zoom_for(int container_w, int container_h, int canvas_w, int canvas_h,
                       int retry_count) {
    // A side of 1 or less means the container has not been laid out yet, so another attempt is
    // worthwhile until the retries are used up.
    if (container_w <= 1 || container_h <= 1) {
        if (retry_count >= AUTO_ZOOM_RETRIES) {
            return {AutoZoom::Kind::give_up, 0};
        }
        core::log(TAG, "Container not ready (", container_w, "x", container_h,
                  "), retrying auto-zoom in 100ms...");
        return {AutoZoom::Kind::retry, 0};
    }
    // A container that has a size but is too small for a useful fit leaves the zoom alone, without
    // a retry. The canvas test also keeps the divisions below from dividing by zero.
    if (container_w <= 50 || container_h <= 50 || canvas_w <= 0 || canvas_h <= 0) {
        return {AutoZoom::Kind::unchanged, 0};
    }
    const double fit = std::min(static_cast<double>(container_w) / canvas_w,
                                static_cast<double>(container_h) / canvas_h) *
                       AUTO_ZOOM_FILL;
    // Rounding a huge texture's fit to three decimals would give 0, and every pointer position
    // is divided by the zoom.
    const double rounded = std::max(std::round(fit * 1000) / 1000, SMALLEST_AUTO_ZOOM);
    core::log(TAG, "Auto-zoom calculated: ", number_text(rounded), " (Container: ", container_w,
              "x", container_h, ", Image: ", canvas_w, "x", canvas_h, ")");
    return {AutoZoom::Kind::zoom, rounded};
}

// The emptiness test is evaluated before the name is moved from.
LayoutEditorModel::LayoutEditorModel(std::string aircraft_name)
    : _aircraft_name(aircraft_name.empty() ? UNKNOWN_AIRCRAFT : std::move(aircraft_name)) {}

void LayoutEditorModel::set_canvas_size(int width, int height) {
    _frame.canvas_w = width;
    _frame.canvas_h = height;
}

// Points into the zone list, so it must not be kept across a call that adds, removes or reloads
// zones.
const RectItem* LayoutEditorModel::selected() const {
    return _selected ? &_rects[*_selected] : nullptr;
}

void LayoutEditorModel::add_rect_item(long long id, double l, double b, double r, double t,
                                      std::string name) {
    _rects.push_back(RectItem{id, l, b, r, t, std::move(name)});
}

// Cuts each edge to a whole pixel, towards zero, for zones made from pointer positions;
// add_rect_item stores its values unchanged.
void LayoutEditorModel::create_rect_item(long long id, double l, double b, double r, double t,
                                         std::string name) {
    add_rect_item(id, std::trunc(l), std::trunc(b), std::trunc(r), std::trunc(t), std::move(name));
}

// Drops the selection and the drag with the zones, as both refer to an item by its index. Canvas
// size, zoom, texture id and aircraft name stay.
void LayoutEditorModel::clear() {
    _rects.clear();
    _selected.reset();
    on_release();
}

// Appends to the zones present, so a caller wanting just the document's zones clears first, as
// load_initial_data does. The name and the canvas size are taken over even if the document has no
// window list.
void LayoutEditorModel::process_loaded_data(const Json& data) {
    if (!data.is_object() || data.empty()) {
        return;
    }
    // An absent member compares as null and does not match. A match is merely logged, and the rest
    // of the document is read as usual.
    if (data.value("texture_name", Json()) == layouts::NO_2D_PANEL_TEXTURE_NAME) {
        core::log(TAG,
                  "'No 2D Panel' mode detected. Opening in Editor to allow changes (e.g. "
                  "Import).");
    }
    if (const auto aircraft = data.find("aircraft");
        aircraft != data.end() && aircraft->is_string()) {
        _aircraft_name = aircraft->get<std::string>();
    }
    const auto width = size_member(data, "width");
    const auto height = size_member(data, "height");
    // Both or neither: a single valid member would otherwise be paired with the other side of an
    // older canvas.
    if (width && height) {
        set_canvas_size(*width, *height);
    }
    const auto windows = data.find("windows");
    if (windows == data.end() || !windows->is_array()) {
        return;
    }
    int invalid_count = 0;
    for (const Json& win : *windows) {
        // The try block is inside the loop so that one malformed window is logged and skipped
        // while the others still load. Such a window is not part of invalid_count.
        try {
            if (!win.is_object()) {
                throw std::runtime_error("not a window object");
            }
            const long long wid = id_member(win);
            const std::string name = name_member(win, wid);
            const double x = number_member(win, "x");
            const double y = number_member(win, "y");
            const double w = number_member(win, "w");
            const double h = number_member(win, "h");
            if (w <= 0 || h <= 0) {
                core::log(TAG, "Skipping invalid zone '", name, "' (ID ", wid,
                          "): zero/negative dimensions (w=", number_text(w), ", h=", number_text(h),
                          ")");
                ++invalid_count;
                continue;
            }
            if (is_tiny_at_origin(x, y, w, h)) {
                core::log(TAG, "Skipping likely invalid zone '", name, "' (ID ", wid,
                          "): at origin with tiny size");
                ++invalid_count;
                continue;
            }
            // Stored windows have a left-bottom corner and a size, zones have four edges: x 100, y
            // 200, w 300, h 50 become l 100, b 200, r 400, t 250.
            add_rect_item(wid, x, y, x + w, y + h, name);
        } catch (const std::exception& error) {
            core::log(TAG, "Error loading item ", win.dump(), ": ", error.what());
        }
    }
    if (invalid_count > 0) {
        core::log(TAG, "Filtered out ", invalid_count, " invalid zone(s)");
    }
}

// A window is added only if its rectangle is known too. The sizes are not checked here, so empty
// windows can get in; cleanup_invalid_zones removes them.
void LayoutEditorModel::add_discovered_windows(const streaming::WindowMap& windows,
                                               const std::map<int, streaming::WindowRect>& rects) {
    for (const auto& [id, name] : windows) {
        if (const auto rect = rects.find(id); rect != rects.end()) {
            const streaming::WindowRect& lbrt = rect->second;
            add_rect_item(id, lbrt.left, lbrt.bottom, lbrt.right, lbrt.top, name);
        }
    }
}

InitialLoad LayoutEditorModel::load_initial_data(
    bool store_available, const std::optional<Json>& stored, const streaming::WindowMap& windows,
    const std::map<int, streaming::WindowRect>& rects) {
    clear();
    if (store_available) {
        // A stored layout is final even if all its zones were filtered out: the discovered windows
        // are not mixed in. A stored null counts as no layout.
        if (stored && !stored->is_null()) {
            core::log(TAG, "Loaded config from Database for ", _aircraft_name);
            process_loaded_data(*stored);
            return InitialLoad::stored_layout;
        }
        core::log(TAG, "No config found in Database for ", _aircraft_name);
    } else {
        core::log(TAG, "DB_MANAGER not ready.");
    }
    if (_rects.empty()) {
        core::log(TAG, "No existing config found, using discovery info");
        add_discovered_windows(windows, rects);
    }
    return InitialLoad::discovery;
}

// Only the selected zone has handles. The reach is measured in canvas units, so a handle is
// equally easy to grab at any zoom; where the handles of a tiny zone overlap, the first in corner
// order wins.
std::optional<Corner> LayoutEditorModel::_corner_at(QPointF canvas) const {
    if (!_selected) {
        return std::nullopt;
    }
    const auto corners = _frame.drawn_corners(_rects[*_selected]);
    for (std::size_t index = 0; index < corners.size(); ++index) {
        if (std::abs(corners[index].x() - canvas.x()) < HANDLE_REACH &&
            std::abs(corners[index].y() - canvas.y()) < HANDLE_REACH) {
            return static_cast<Corner>(index);
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> LayoutEditorModel::_item_at(QPointF canvas) const {
    // Searched from the back, so of overlapping zones the one added last gets the click. The
    // decrement inside the condition ends the loop at index 0 without the unsigned index wrapping
    // around.
    for (std::size_t index = _rects.size(); index-- > 0;) {
        // Normalised, so an item whose edges are still crossed (never clamped) can be hit too.
        const QRectF drawn = _frame.drawn_rect(_rects[index]).normalized();
        if (canvas.x() >= drawn.left() && canvas.x() <= drawn.right() &&
            canvas.y() >= drawn.top() && canvas.y() <= drawn.bottom()) {
            return index;
        }
    }
    return std::nullopt;
}

// Handles come first because they reach beyond the zone's edge; otherwise grabbing one over a
// neighbour would select the neighbour.
PressResult LayoutEditorModel::on_press(QPointF canvas) {
    if (const auto corner = _corner_at(canvas)) {
        _dragging_handle = corner;
        _dragging_rect = false;
        return PressResult::corner_drag;
    }
    // Ends a drag whose release never arrived before a new one is decided.
    on_release();
    if (const auto index = _item_at(canvas)) {
        _selected = index;
        _dragging_rect = true;
        _drag_start = canvas;
        return PressResult::selected;
    }
    _selected.reset();
    return PressResult::deselected;
}

// True tells the caller that the zone was updated; false that nothing is being dragged or the
// movement is still below one texture pixel.
bool LayoutEditorModel::on_drag(QPointF canvas) {
    if (!_selected) {
        return false;
    }
    RectItem& item = _rects[*_selected];
    const int height = _frame.canvas_h;
    if (_dragging_handle) {
        // A corner follows the pointer's absolute position, unlike a whole zone, which moves by
        // differences. Positions beyond the left or bottom edge are held at 0.
        const double lx = std::max(0.0, std::trunc(canvas.x() / _frame.zoom));
        const double ty = std::max(0.0, height - std::trunc(canvas.y() / _frame.zoom));
        const int corner = static_cast<int>(*_dragging_handle);
        const bool left = corner == 0 || corner == 2;
        const bool top = corner == 0 || corner == 1;
        (left ? item.l : item.r) = lx;
        (top ? item.t : item.b) = ty;
        const ClampSwap swap = clamp_rect(item, _frame.canvas_w, height, ClampMode::resize);
        // The dragged corner crossed the opposite edge: it is now the mirrored corner, which
        // keeps following the pointer while the far edge stays where it was.
        const bool now_left = left != swap.horizontal;
        const bool now_top = top != swap.vertical;
        // Example: the top-left corner (0) dragged past the right edge reports a horizontal swap,
        // so now_left is false and now_top true, and the drag goes on with 0 + 1, the top-right
        // corner.
        _dragging_handle = static_cast<Corner>((now_top ? 0 : 2) + (now_left ? 0 : 1));
        return true;
    }
    if (!_dragging_rect) {
        return false;
    }
    const double dx = std::trunc((canvas.x() - _drag_start.x()) / _frame.zoom);
    const double dy = std::trunc((canvas.y() - _drag_start.y()) / _frame.zoom);
    // _drag_start is left alone here so that small movements add up: at zoom 2 one canvas unit is
    // half a pixel and is ignored, but the next one makes a whole pixel.
    if (dx == 0 && dy == 0) {
        return false;
    }
    item.l += dx;
    item.r += dx;
    // Canvas y grows downwards and texture y upwards. A pointer moved 10 down at zoom 0.5 gives dy
    // 20, and both edges drop by 20, which keeps the height.
    item.b -= dy;
    item.t -= dy;
    clamp_rect(item, _frame.canvas_w, height, ClampMode::move);
    // The next difference is measured from here; without this the whole distance would be applied
    // again at each event.
    _drag_start = canvas;
    return true;
}

void LayoutEditorModel::on_release() {
    _dragging_handle.reset();
    _dragging_rect = false;
}

// Tests in the same order as on_press, so the shape announces what a press at this point would do.
PointerShape LayoutEditorModel::on_motion(QPointF canvas) const {
    if (const auto corner = _corner_at(canvas)) {
        return *corner == Corner::top_left || *corner == Corner::bottom_right
                   ? PointerShape::size_nw_se
                   : PointerShape::size_ne_sw;
    }
    return _item_at(canvas) ? PointerShape::fleur : PointerShape::arrow;
}

// The zoom buttons and the wheel both pass through this clamp, so they cannot bring the zoom to 0,
// by which pointer positions are divided.
void LayoutEditorModel::_zoom_to(double zoom) {
    _frame.zoom = std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
}

void LayoutEditorModel::zoom_in() {
    _zoom_to(_frame.zoom * ZOOM_STEP);
}

void LayoutEditorModel::zoom_out() {
    _zoom_to(_frame.zoom / ZOOM_STEP);
}

void LayoutEditorModel::on_zoom(int wheel_delta) {
    if (wheel_delta > 0) {
        zoom_in();
    } else {
        zoom_out();
    }
}

// The centre comes in canvas units. At zoom 0.5 and height 1000, (100, 100) becomes texture column
// 200 and, after the flip, height 800. The zone is not clamped and may reach past the canvas. The
// reference returned holds until the zone list changes.
const RectItem& LayoutEditorModel::add_rect(QPointF visible_centre) {
    const double cx = visible_centre.x() / _frame.zoom;
    const double cy = visible_centre.y() / _frame.zoom;
    const double height = _frame.canvas_h > 0 ? _frame.canvas_h : DEFAULT_CANVAS_SIZE;
    // One above the highest id, so it cannot clash with an existing zone: ids 3 and 7 give 8, and
    // the gap is not filled. The first zone of an empty list gets 0.
    long long new_id = 0;
    if (!_rects.empty()) {
        new_id = std::max_element(_rects.begin(), _rects.end(),
                                  [](const auto& a, const auto& b) { return a.id < b.id; })
                     ->id +
                 1;
    }
    create_rect_item(new_id, cx - NEW_RECT_HALF_SIDE, height - (cy + NEW_RECT_HALF_SIDE),
                     cx + NEW_RECT_HALF_SIDE, height - (cy - NEW_RECT_HALF_SIDE),
                     "NEW_" + std::to_string(new_id));
    // A drag in progress refers to the old selection and would otherwise carry on with the new
    // zone.
    on_release();
    _selected = _rects.size() - 1;
    return _rects.back();
}

void LayoutEditorModel::delete_selected() {
    if (_selected) {
        _rects.erase(_rects.begin() + static_cast<std::ptrdiff_t>(*_selected));
    }
    // After the erase the index means the following zone or the end of the list, so it must not
    // survive.
    _selected.reset();
    on_release();
}

void LayoutEditorModel::set_selected_name(std::string name) {
    if (_selected) {
        _rects[*_selected].name = std::move(name);
    }
}

// Applies the loading filter to zones already in the editor, where discovery or editing may have
// left unusable ones. The report carries the text to show the user; the store is not touched.
CleanupReport LayoutEditorModel::cleanup_invalid_zones() {
    CleanupReport report;
    std::erase_if(_rects, [&report](const RectItem& item) {
        const double w = item.width();
        const double h = item.height();
        std::string reason;
        if (w <= 0 || h <= 0) {
            reason = "zero/negative size (w=" + number_text(w) + ", h=" + number_text(h) + ")";
        } else if (is_tiny_at_origin(item.l, item.b, w, h)) {
            reason = "at origin (0,0) with tiny size";
        } else {
            return false;
        }
        core::log(TAG, "Removing invalid zone '", item.name, "' (ID ", item.id, "): ", reason);
        ++report.removed;
        return true;
    });
    // Removal shifts the indices behind it, so the selection is dropped even if its own zone was
    // kept. With nothing removed it stays.
    if (report.removed > 0) {
        _selected.reset();
        on_release();
        report.title = "Cleanup Complete";
        report.text = "Removed " + std::to_string(report.removed) +
                      " invalid zone(s).\n\nDon't forget to click 'Apply to X-Plane' to save the "
                      "changes.";
    } else {
        report.title = "No Invalid Zones";
        report.text = "All zones are valid. No cleanup needed.";
    }
    return report;
}

Json LayoutEditorModel::apply_document(const std::string& aircraft_id,
                                       const std::string& panel_type,
                                       std::pair<int, int> plugin_texture_size) {
    layouts::LayoutDocumentInput input{aircraft_id, panel_type, _selected_texture_id,
                                       _frame.canvas_w, _frame.canvas_h};
    // One missing side replaces both, so that width and height come from the same source. Only the
    // document gets the plugin's size; the model's own canvas is unchanged.
    if (input.width == 0 || input.height == 0) {
        input.width = plugin_texture_size.first;
        input.height = plugin_texture_size.second;
    }
    return layouts::build_layout_document(input, _rects);
}

}  // namespace panelora::ui
