#include <QMessageBox>
#include <QScrollArea>

#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"
#include "layouts/layout_document.hpp"
#include "streaming/image_decode.hpp"
#include "ui/layout_editor/canvas.hpp"
#include "ui/layout_editor/detail.hpp"
#include "ui/layout_editor/layout_editor.hpp"

// The layout editor's loading: the stored layout, the first texture choice, and the background
// from a snapshot on disk or from the plugin.

namespace panelora::ui {

namespace fs = std::filesystem;
using namespace editor_detail;

namespace {

const char* const LOADING_CONFIGURATION = "Loading Aircraft Configuration...";
const char* const WAITING_FOR_TEXTURE = "Waiting for X-Plane Texture...";
const char* const SCANNING_TEXTURE = "Scanning X-Plane Texture...";

}  // namespace

// What the opening reads off the UI thread.
struct LayoutEditor::Opening {
    bool store_available = false;
    std::optional<Json> stored;
};

void LayoutEditor::_load_initial_data(bool then_choose_texture) {
    _model.clear();
    _selection_changed();
    _show_loading(LOADING_CONFIGURATION);
    _redraw();
    const std::string aircraft = _model.aircraft_name();
    _on_worker<Opening>(
        [store = _deps.store, aircraft] {
            Opening read;
            const auto manager = store ? store() : nullptr;
            read.store_available = manager != nullptr;
            if (manager) {
                try {
                    read.stored = manager->get_layout(aircraft);
                } catch (const std::exception& error) {
                    core::log(TAG, "DB check failed: ", error.what());
                }
            }
            return read;
        },
        [this, then_choose_texture](const Opening& read) {
            _on_opening_read(read, then_choose_texture);
        });
}

void LayoutEditor::_on_opening_read(const Opening& read, bool then_choose_texture) {
    const InitialLoad found = _model.load_initial_data(
        read.store_available, read.stored, _deps.link.windows(), _deps.link.window_rects());
    if (found == InitialLoad::stored_layout) {
        _show_loading(WAITING_FOR_TEXTURE);
    }
    _selection_changed();
    _redraw();
    if (!then_choose_texture) {
        return;
    }
    if (found == InitialLoad::stored_layout) {
        core::log(TAG, "Found existing config in Database for ", _model.aircraft_name());
        _try_load_snapshot();
    } else {
        _choose_first_texture();
    }
}

std::optional<TextureSelection> LayoutEditor::_choose_texture() {
    if (_deps.choices.choose_texture) {
        return _deps.choices.choose_texture(this);
    }
    TextureSelectionDialog dialog(TextureDialogDeps{_deps.link, _deps.work}, this);
    dialog.exec();
    return dialog.result();
}

void LayoutEditor::_choose_first_texture() {
    core::log(TAG, "No JSON found for this aircraft. Showing texture selection dialog...");
    const std::optional<TextureSelection> chosen = _choose_texture();
    if (!chosen) {
        core::log(TAG, "No texture selected at startup. Editor remains open for Import.");
        return;
    }
    if (chosen->special == TextureSelectionDialog::NO_2D_PANEL) {
        const std::string type = chosen->type.empty() ? layouts::DEFAULT_PANEL_TYPE : chosen->type;
        core::log(TAG, "'No 2D Panel' selected (", type, "). Creating special config...");
        _create_no_2d_panel_config(type, true);
        return;
    }
    _model.set_selected_texture_id(chosen->id);
    _request->select(chosen->id);
    _model.set_canvas_size(chosen->width, chosen->height);
    core::log(TAG, "User selected texture ID ", chosen->id, " (", chosen->width, "x",
              chosen->height, ")");
    _redraw();
    _after(REQUEST_DELAY_MS, [this] { _request_specific_texture(); });
    _try_load_snapshot();
}

void LayoutEditor::_try_load_snapshot() {
    const std::string aircraft = _deps.link.aircraft_name();
    struct Snapshot {
        std::optional<fs::path> file;
        DecodedPicture picture;
        bool looked = false;
    };
    _on_worker<Snapshot>(
        [plugin_dir = _deps.plugin_dir, aircraft] {
            Snapshot found;
            const auto folder = aircraft_folder(plugin_dir, false);
            if (!folder || aircraft.empty()) {
                return found;
            }
            found.looked = true;
            found.file = find_snapshot(*folder, aircraft);
            if (found.file) {
                try {
                    found.picture = decode_picture(
                        core::read_file(*found.file, streaming::MAX_IMAGE_FILE_BYTES));
                } catch (const std::exception& error) {
                    found.picture.error = error.what();
                }
            }
            return found;
        },
        [this](const Snapshot& found) {
            if (found.looked && !found.file) {
                core::log(TAG, "No snapshot found on disk.");
            } else if (found.file) {
                core::log(TAG, "Loading snapshot from disk: ", found.file->string());
                if (!found.picture.error.empty()) {
                    core::log(TAG, "Failed to open image: ", found.picture.error);
                } else {
                    _take_background(found.picture.image, false);
                }
            }
            _wait_for_texture_id();
        });
}

void LayoutEditor::_wait_for_texture_id() {
    auto request = _request;
    auto gate = _gate;
    _lease.emplace(
        _deps.link,
        [request, gate, this](const core::SharedBytes& image, int texture_id) {
            const auto accepted = request->offer(texture_id);
            if (!accepted) {
                return;
            }
            if (accepted->matched_selection) {
                core::log(TAG, "Accepted texture ID ", texture_id, " (matches config)");
            } else {
                core::log(TAG, "Accepted first Gallery Scan texture ID ", texture_id);
            }
            gate->post([this, image, accepted = *accepted] { _handle_bg_data(image, accepted); });
        },
        [](long long) {});
    _request->begin();
    core::log(TAG, "Requesting detected texture ID from plugin...");
    _deps.link.request_texture_id();
    _texture_id_polls = 0;
    _after(REQUEST_DELAY_MS, [this] { _load_texture_id(); });
}

void LayoutEditor::_load_texture_id() {
    if (_canvas->has_background() || _refreshing) {
        return;
    }
    const long long detected = _deps.link.detected_texture_id();
    if (detected > 0) {
        _model.set_selected_texture_id(detected);
        _request->select(detected);
        core::log(TAG, "Using plugin-detected texture ID: ", detected);
        core::log(TAG, "Valid texture ID received, triggering background refresh...");
        _after(REQUEST_DELAY_MS, [this] { refresh_bg(); });
        return;
    }
    ++_texture_id_polls;
    if (_texture_id_polls < TEXTURE_ID_POLLS) {
        const int delay = texture_id_retry_delay_ms(_texture_id_polls);
        core::debug(TAG, "No texture ID yet, retry ", _texture_id_polls, "/", TEXTURE_ID_POLLS,
                    " in ", delay, "ms...");
        _after(delay, [this] { _load_texture_id(); });
        return;
    }
    core::log(TAG, "No texture ID from plugin after ", TEXTURE_ID_POLLS, " retries");
}

// --- Background -----------------------------------------------------------------------------

void LayoutEditor::refresh_bg() {
    if (_model.selected_texture_id() > 0) {
        core::log(TAG, "Refreshing with selected texture ID ", _model.selected_texture_id(), "...");
        _request_specific_texture();
        return;
    }
    core::log(TAG, "Refreshing: Requesting Texture ID (T)...");
    _request->begin();
    _refreshing = true;
    _deps.link.forget_detected_texture_id();
    _deps.link.request_texture_id();
    _show_loading(SCANNING_TEXTURE);
    _refresh_polls = 0;
    _after(REFRESH_POLL_MS, [this] { _wait_for_id_and_scan(); });
}

void LayoutEditor::_wait_for_id_and_scan() {
    const long long detected = _deps.link.detected_texture_id();
    if (detected > 0) {
        core::log(TAG, "Refresh: Got Texture ID ", detected, ". Starting Gallery Scan...");
        _model.set_selected_texture_id(detected);
        _request->select(detected);
        _deps.link.send_command("G");
        return;
    }
    if (++_refresh_polls >= REFRESH_ID_POLLS) {
        core::log(TAG, "Refresh: Timed out waiting for ID. Scanning anyway...");
        _deps.link.send_command("G");
        return;
    }
    _after(REFRESH_POLL_MS, [this] { _wait_for_id_and_scan(); });
}

void LayoutEditor::_request_specific_texture() {
    const long long id = _model.selected_texture_id();
    if (id <= 0) {
        core::log(TAG, "No texture ID selected, falling back to refresh_bg");
        refresh_bg();
        return;
    }
    core::log(TAG, "Requesting specific texture ID ", id, "...");
    _show_loading("Loading Texture ID " + std::to_string(id) + "...");
    _request->select(id);
    _request->begin();
    _deps.link.send_command("O" + std::to_string(id));
}

void LayoutEditor::_handle_bg_data(const core::SharedBytes& bytes,
                                   PictureRequest::Accepted accepted) {
    if (!accepted.matched_selection) {
        _model.set_selected_texture_id(accepted.texture_id);
    }
    _refreshing = false;
    _hide_loading();
    core::log(TAG, "Processing background PNG data (", bytes->size(), " bytes)");
    _on_worker<DecodedPicture>([bytes] { return decode_picture(*bytes); },
                               [this](const DecodedPicture& picture) {
                                   if (!picture.error.empty()) {
                                       core::log(TAG, "BG update failed: ", picture.error);
                                       return;
                                   }
                                   _take_background(picture.image, true);
                               });
}

void LayoutEditor::_take_background(const QImage& image, bool keep_canvas_when_items) {
    const CanvasFrame& frame = _model.frame();
    if (keep_canvas_when_items) {
        if (_model.rects().empty()) {
            _model.set_canvas_size(image.width(), image.height());
            core::log(TAG, "Updated canvas size to ", frame.canvas_w, "x", frame.canvas_h);
        } else {
            core::log(TAG, "Preserving canvas size ", frame.canvas_w, "x", frame.canvas_h,
                      " (rectangles exist)");
        }
    } else if (frame.canvas_w <= 0 || frame.canvas_h <= 0) {
        _model.set_canvas_size(image.width(), image.height());
        core::log(TAG, "Set canvas size from image: ", frame.canvas_w, "x", frame.canvas_h);
    } else {
        core::log(TAG, "Using JSON canvas size: ", frame.canvas_w, "x", frame.canvas_h,
                  " (Image size: ", image.width(), "x", image.height(), ")");
    }
    _canvas->set_background(image);
    _apply_auto_zoom(0);
    _redraw();
}

void LayoutEditor::_apply_auto_zoom(int retry_count) {
    const QSize area = scroll->viewport()->size();
    const AutoZoom decided = auto_zoom_for(area.width(), area.height(), _model.frame().canvas_w,
                                           _model.frame().canvas_h, retry_count);
    switch (decided.kind) {
        case AutoZoom::Kind::retry:
            _after(AUTO_ZOOM_RETRY_MS, [this, retry_count] { _apply_auto_zoom(retry_count + 1); });
            return;
        case AutoZoom::Kind::zoom:
            _model.set_auto_zoom(decided.zoom);
            _redraw();
            return;
        case AutoZoom::Kind::give_up:
        case AutoZoom::Kind::unchanged:
            return;
    }
}

void LayoutEditor::run_discovery() {
    core::log(TAG, "Re-opening Texture Selection Dialog...");
    const std::optional<TextureSelection> chosen = _choose_texture();
    if (!chosen || chosen->id <= 0) {
        return;
    }
    _model.set_selected_texture_id(chosen->id);
    _request->select(chosen->id);
    _model.set_canvas_size(chosen->width, chosen->height);
    core::log(TAG, "New texture selected: ID ", chosen->id);
    _redraw();
    _after(REQUEST_DELAY_MS, [this] { refresh_bg(); });
}

}  // namespace panelora::ui
