/*
 * Brings the editor from empty to a drawn layout over a picture: a worker reads the stored layout,
 * the model takes it or falls back to discovered windows, and then a snapshot, a texture choice or
 * a plugin scan supplies the background. The link hold has to be taken before a scan is started,
 * because the requests go out through it and the answers come back through its callbacks. The
 * picture request is shared by the UI thread, which selects a texture, and the link thread, which
 * tests arriving frames against it. Snapshots and plugin frames meet in one function that settles
 * the canvas size, sets the picture and fits the zoom.
 */
#include <QScrollArea>
#include <QTimer>

#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"
#include "layouts/layout_document.hpp"
#include "streaming/image_decode.hpp"
#include "ui/common/widgets.hpp"
#include "ui/layout_editor/canvas.hpp"
#include "ui/layout_editor/detail.hpp"
#include "ui/layout_editor/layout_editor.hpp"

// The layout editor's loading: the stored layout, the first texture choice, and the background
// from a snapshot on disk or from the plugin.

namespace panelora::ui {

namespace fs = std::filesystem;
using namespace editor_detail;
using Order = service::TextureScan::Order;
using Stage = service::TextureScan::Stage;

namespace {

const char* const LOADING_CONFIGURATION = "Loading Aircraft Configuration...";
// Shown once a stored layout's zones are in the model and its background is still to come.
const char* const WAITING_FOR_TEXTURE = "Waiting for X-Plane Texture...";
// Shown by a refresh that has no texture id to ask for.
const char* const SCANNING_TEXTURE = "Scanning X-Plane Texture...";

}  // namespace

// What the opening reads off the UI thread.
struct LayoutEditor::Opening {
    // Tells a missing store apart from a store without this aircraft; the model logs the two
    // differently but treats both as nothing stored.
    bool store_available = false;
    // Stays empty when there is no store, when the store has no layout and when reading it threw.
    std::optional<Json> stored;
};

void LayoutEditor::_take_link() {
    // The frames are looked at where they arrive: only the one that answers the request crosses.
    const QPointer<QObject> self(this);
    // The callbacks run on the link thread, so they capture the hand-over and the shared request
    // directly. The editor's own members are touched only inside the posted functions, which run
    // on the UI thread.
    Handover& handover = _session.handover();
    _hold = _session.port().link().hold([this, self, request = _request, &handover](
                                            const core::SharedBytes& image, int texture_id) {
        // An empty answer means the frame is not the one asked for; it is dropped here, before it
        // costs the UI thread anything.
        const auto accepted = request->offer(texture_id);
        if (!accepted) {
            return;
        }
        if (accepted->matched_selection) {
            core::log(TAG, "Accepted texture ID ", texture_id, " (matches config)");
        } else {
            core::log(TAG, "Accepted first Gallery Scan texture ID ", texture_id);
        }
        handover.post(self,
                      [this, image, accepted = *accepted] { _handle_bg_data(image, accepted); });
    });
    // The request is updated on the link thread before the report is posted. Were this left to
    // _on_scan, a quick answer could be offered to a request that does not yet know its texture.
    _hold->set_on_scan(
        [this, self, request = _request, &handover](const service::ScanReport& report) {
            // A request goes out with the texture it asks for chosen: its answer can then come at
            // once, on the link thread, and is recognised there.
            if (report.found_texture_id) {
                request->select(*report.found_texture_id);
            }
            // A show_texture order names its texture, so the id is selected before begin(). A
            // gallery order names none and just begins, which leaves room for accepting a frame
            // that was not selected.
            for (const service::TextureScan::Send& sent : report.sent) {
                if (sent.order == Order::show_texture) {
                    request->select(sent.texture_id);
                }
                if (sent.order == Order::show_texture || sent.order == Order::gallery) {
                    request->begin();
                }
            }
            handover.post(self, [this, report] { _on_scan(report); });
        });
}

void LayoutEditor::_load_initial_data(bool then_choose_texture) {
    // The old zones go at once, not when the worker returns, so that nothing from the previous
    // aircraft can be seen or edited during the read.
    _model.clear();
    _selection_changed();
    _show_loading(LOADING_CONFIGURATION);
    _redraw();
    // The aircraft name is copied into the work because the model belongs to the UI thread and
    // must not be read from the pool.
    _on_worker(
        [&port = _session.port(), aircraft = _model.aircraft_name()] {
            Opening read;
            const auto manager = port.layout_store();
            read.store_available = manager != nullptr;
            if (manager) {
                // A failing read is logged and leaves `stored` empty, so the editor still opens,
                // with the discovered windows instead of the layout.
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

// The model is filled first and the background follows, since a stored layout may bring the canvas
// size that the picture is then fitted to. Without then_choose_texture it stops after drawing the
// zones and starts no background load.
void LayoutEditor::_on_opening_read(const Opening& read, bool then_choose_texture) {
    service::DesktopLink& link = _session.port().link();
    const InitialLoad found = _model.load_initial_data(read.store_available, read.stored,
                                                       link.windows(), link.window_rects());
    if (found == InitialLoad::stored_layout) {
        _show_loading(WAITING_FOR_TEXTURE);
    }
    _selection_changed();
    _redraw();
    if (!then_choose_texture) {
        return;
    }
    // A stored layout goes straight to the snapshot; without one the user is asked for a texture.
    if (found == InitialLoad::stored_layout) {
        core::log(TAG, "Found existing config in Database for ", _model.aircraft_name());
        _try_load_snapshot();
    } else {
        _choose_first_texture();
    }
}

// Returns at once; the answer arrives through `chosen` when the dialog finishes, and is empty if
// nothing was picked.
void LayoutEditor::_choose_texture(
    std::function<void(const std::optional<TextureSelection>&)> chosen) {
    auto* dialog = make_child<TextureSelectionDialog>(_session, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Deletion on close is deferred to the event loop, so the dialog can still be asked for its
    // result here. With the editor as context, the connection ends when the editor does.
    connect(dialog, &QDialog::finished, this,
            [dialog, chosen = std::move(chosen)](int) { chosen(dialog->result()); });
    dialog->open();
}

void LayoutEditor::_choose_first_texture() {
    core::log(TAG, "No JSON found for this aircraft. Showing texture selection dialog...");
    _choose_texture([this](const std::optional<TextureSelection>& chosen) {
        // Cancelling is no error: the overlay is taken away so that the editor can be used without
        // a background.
        if (!chosen) {
            core::log(TAG, "No texture selected at startup. Editor remains open for Import.");
            _hide_loading();
            return;
        }
        _on_texture_chosen(*chosen, true);
    });
}

// Handles both the first choice and a later one. The special entry is tested before the id, as it
// stands for a configuration without a panel and not for a texture; an id of 0 or less is ignored.
void LayoutEditor::_on_texture_chosen(const TextureSelection& chosen, bool at_opening) {
    if (chosen.special == TextureSelectionDialog::NO_2D_PANEL) {
        const std::string type = chosen.type.empty() ? layouts::DEFAULT_PANEL_TYPE : chosen.type;
        core::log(TAG, "'No 2D Panel' selected (", type, "). Creating special config...");
        _create_no_2d_panel_config(type);
        return;
    }
    if (chosen.id <= 0) {
        return;
    }
    _model.set_selected_texture_id(chosen.id);
    _request->select(chosen.id);
    // The size comes from the chooser before any picture has arrived. A snapshot of 1024x512 for a
    // texture chosen as 2048x1024 therefore leaves the canvas at 2048x1024.
    _model.set_canvas_size(chosen.width, chosen.height);
    _redraw();
    if (at_opening) {
        core::log(TAG, "User selected texture ID ", chosen.id, " (", chosen.width, "x",
                  chosen.height, ")");
        // The live texture is requested first and the snapshot fills the wait. As an id is now
        // selected, the end of the snapshot search does not start a second scan.
        _request_specific_texture();
        _try_load_snapshot();
    } else {
        core::log(TAG, "New texture selected: ID ", chosen.id);
        refresh_bg();
    }
}

void LayoutEditor::_try_load_snapshot() {
    struct Snapshot {
        std::optional<fs::path> file;
        DecodedPicture picture;
        // Separates "searched and found nothing" from "could not search", which is the case
        // without a folder or an aircraft name; only the former is logged as a missing snapshot.
        bool looked = false;
    };
    // The aircraft name is fetched from the link while the capture is built, on the UI thread; the
    // search, the read and the decoding happen on the worker.
    _on_worker(
        [&port = _session.port(), aircraft = _session.port().link().aircraft_name()] {
            Snapshot found;
            const auto folder = aircraft_folder(
                [&port] { return port.installation().get_rez_plugin_dir(); }, false);
            if (!folder || aircraft.empty()) {
                return found;
            }
            found.looked = true;
            found.file = find_snapshot(*folder, aircraft);
            if (found.file) {
                // Exceptions from reading, such as a file over the size limit, end up in the same
                // error text as decoding failures, so the UI side has one case to handle.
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
                    // With false, a canvas size already set by the layout or the chooser wins over
                    // the snapshot's own size.
                    _take_background(found.picture.image, false);
                    _hide_loading();
                }
            }
            // Reached after a missing, unreadable or loaded snapshot alike. Loading a stored
            // layout selects no texture id, so a layout without a usable snapshot gets past this
            // test and the plugin is asked which texture it uses.
            if (_canvas->has_background() || _model.selected_texture_id() > 0) {
                return;  // the picture is there, or the chosen texture is on its way
            }
            core::log(TAG, "Requesting detected texture ID from plugin...");
            _hold->scan_detected_texture();
        });
}

// --- Background -----------------------------------------------------------------------------

void LayoutEditor::refresh_bg() {
    // A known id is requested directly. The fallback from _request_specific_texture comes here
    // with an id of 0 or less, so it takes the scan below and the two functions cannot call each
    // other endlessly.
    if (_model.selected_texture_id() > 0) {
        core::log(TAG, "Refreshing with selected texture ID ", _model.selected_texture_id(), "...");
        _request_specific_texture();
        return;
    }
    core::log(TAG, "Refreshing: Requesting Texture ID (T)...");
    _show_loading(SCANNING_TEXTURE);
    _hold->scan_refresh();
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
    // Selected before the scan starts, for the same reason as in _take_link: the frame may arrive
    // before this function returns.
    _request->select(id);
    _hold->scan_texture(id);
}

// The UI half of a scan report: it brings the model and the overlay up to date, while the request
// was already updated on the link thread.
void LayoutEditor::_on_scan(const service::ScanReport& report) {
    switch (report.stage) {
        case Stage::texture_requested:
            // A report repeating the id already selected changes nothing, so the overlay and the
            // log are not written again.
            if (report.found_texture_id &&
                _model.selected_texture_id() != *report.found_texture_id) {
                _model.set_selected_texture_id(*report.found_texture_id);
                core::log(TAG, "Using plugin-detected texture ID: ", *report.found_texture_id);
                core::log(TAG, "Valid texture ID received, triggering background refresh...");
                _show_loading("Loading Texture ID " + std::to_string(*report.found_texture_id) +
                              "...");
            }
            break;
        case Stage::receiving:
            for (const service::TextureScan::Send& sent : report.sent) {
                // Only the start of a gallery scan matters at this stage. It can come with an id,
                // which is kept for later refreshes, or after the wait for one ran out.
                if (sent.order != Order::gallery) {
                    continue;
                }
                if (report.found_texture_id) {
                    _model.set_selected_texture_id(*report.found_texture_id);
                    core::log(TAG, "Refresh: Got Texture ID ", *report.found_texture_id,
                              ". Starting Gallery Scan...");
                } else if (report.timed_out) {
                    core::log(TAG, "Refresh: Timed out waiting for ID. Scanning anyway...");
                }
            }
            break;
        case Stage::no_id:
            core::log(TAG, "No texture ID from plugin after ",
                      service::TextureScan::TEXTURE_ID_POLLS, " retries");
            break;
        default:
            break;
    }
}

void LayoutEditor::_handle_bg_data(const core::SharedBytes& bytes,
                                   PictureRequest::Accepted accepted) {
    // The scan is told first that its texture has arrived, before the slower decoding begins.
    _hold->texture_taken();
    // A frame taken from the gallery scan was not chosen beforehand; adopting its id makes the
    // next refresh ask for that same texture.
    if (!accepted.matched_selection) {
        _model.set_selected_texture_id(accepted.texture_id);
    }
    // Hidden before decoding, so a picture that fails to decode does not leave the overlay
    // standing; the previous background then stays.
    _hide_loading();
    core::log(TAG, "Processing background PNG data (", bytes->size(), " bytes)");
    _on_worker([bytes] { return decode_picture(*bytes); },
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
        // Zones count y from the bottom, so a new canvas height would shift them all. At zoom 1, a
        // top edge at 2000 is drawn at 48 on a canvas 2048 high, but at -976 on one 1024 high.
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
    // Comes after the canvas size is settled, because the fit is computed from it.
    _apply_auto_zoom(0);
    _redraw();
}

void LayoutEditor::_apply_auto_zoom(int retry_count) {
    const QSize area = _scroll->viewport()->size();
    const AutoZoom decided = auto_zoom_for(area.width(), area.height(), _model.frame().canvas_w,
                                           _model.frame().canvas_h, retry_count);
    switch (decided.kind) {
        case AutoZoom::Kind::retry:
            // The viewport may have no real size until the window is laid out. The count grows by
            // one per attempt until auto_zoom_for gives up, and the timer is bound to the editor,
            // so it does not fire after the editor is gone.
            QTimer::singleShot(AUTO_ZOOM_RETRY_MS, this,
                               [this, retry_count] { _apply_auto_zoom(retry_count + 1); });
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
    // Cancelling leaves the current texture, zones and background as they are.
    _choose_texture([this](const std::optional<TextureSelection>& chosen) {
        if (chosen) {
            _on_texture_chosen(*chosen, false);
        }
    });
}

}  // namespace panelora::ui
