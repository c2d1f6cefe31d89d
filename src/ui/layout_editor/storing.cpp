#include <QFileDialog>
#include <QMessageBox>

#include "core/runtime/logger.hpp"
#include "layouts/export/package_import.hpp"
#include "layouts/layout_document.hpp"
#include "ui/common/widgets.hpp"
#include "ui/layout_editor/canvas.hpp"
#include "ui/layout_editor/detail.hpp"
#include "ui/layout_editor/layout_editor.hpp"
#include "ui/textures/panel_type_dialog.hpp"

// What the layout editor stores: Apply, the manual-mode configuration and imported packages.

namespace panelora::ui {

namespace fs = std::filesystem;
using namespace editor_detail;

namespace {

const char* const APPLY_QUESTION =
    "This will save the configuration to disk and reload it in the simulator. Continue?";
const char* const SAVED_TEXT = "Configuration saved to Database.";
const char* const SAVE_FAILED_TEXT = "Failed to save to Database (Check logs).";
const char* const OFFLINE_STORE_TEXT = "Database Manager not initialized or Offline Mode.";

}  // namespace

// --- Manual mode and import -----------------------------------------------------------------

void LayoutEditor::_create_no_2d_panel_config(const std::string& panel_type, bool close_after) {
    const std::string aircraft = _model.aircraft_name();
    // The editor closes after this choice: its boxes go to the window that opened it.
    QWidget* box_parent = close_after && parentWidget() != nullptr ? parentWidget() : this;
    const auto box = [box_parent](QMessageBox::Icon icon, const QString& title,
                                  const QString& text) {
        show_message(box_parent, icon, title, text);
    };
    if (!layouts::can_create_no_2d_panel_config(aircraft)) {
        box(QMessageBox::Critical, "Error", layouts::UNKNOWN_AIRCRAFT_TEXT);
        if (close_after) {
            close();
        }
        return;
    }
    enum class Outcome { no_plugin_folder, no_store, saved, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        std::string error;
    };
    _on_worker<Result>(
        [store = _deps.store, plugin_dir = _deps.plugin_dir, aircraft, panel_type] {
            try {
                if (!aircraft_folder(plugin_dir, true)) {
                    return Result{Outcome::no_plugin_folder, {}};
                }
                const auto manager = store ? store() : nullptr;
                if (!manager) {
                    return Result{Outcome::no_store, {}};
                }
                return Result{manager->save_layout(
                                  aircraft, layouts::no_2d_panel_document(aircraft, panel_type))
                                  ? Outcome::saved
                                  : Outcome::failed,
                              {}};
            } catch (const std::exception& error) {
                return Result{Outcome::failed, error.what()};
            }
        },
        [this, box, aircraft, panel_type, close_after](const Result& result) {
            if (!result.error.empty()) {
                core::log(TAG, "Error creating No 2D Panel config: ", result.error);
                box(QMessageBox::Critical, "Error",
                    "Failed to create config:\n" + qstr(result.error));
            } else if (result.outcome == Outcome::no_store) {
                box(QMessageBox::Critical, "Error", "Database Manager not initialized.");
            } else if (result.outcome == Outcome::saved) {
                core::log(TAG, "Created special No 2D Panel config in DB for: ", aircraft);
                box(QMessageBox::Information, "Config Created",
                    qstr("Manual Mode configuration created (" + panel_type +
                         ").\nYou can now use 'Open Manual Panel' from the main menu."));
            } else if (result.outcome == Outcome::failed) {
                box(QMessageBox::Critical, "Error", "Database Save Failed");
            }
            if (close_after) {
                close();
            }
        });
}

void LayoutEditor::import_aircraft_zip() {
    const QString chosen = _deps.choices.choose_archive
                               ? _deps.choices.choose_archive(this)
                               : QFileDialog::getOpenFileName(this, "Select Aircraft ZIP",
                                                              QString(), "Zip Files (*.zip)");
    if (chosen.isEmpty()) {
        return;
    }
    struct Read {
        std::optional<layouts::ImportPackage> package;
        std::string invalid;  // shown as it is
        std::string error;    // shown after "Import Failed: "
    };
    _on_worker<Read>(
        [archive = fs::path(chosen.toStdString())] {
            Read read;
            try {
                read.package = layouts::read_import_package(archive);
            } catch (const layouts::InvalidPackage& error) {
                read.invalid = error.what();
            } catch (const std::exception& error) {
                read.error = error.what();
            }
            return read;
        },
        [this](Read read) {
            if (!read.invalid.empty()) {
                _error("Error", qstr(read.invalid));
                return;
            }
            if (!read.package) {
                core::log("[Import] Error: ", read.error);
                _error("Error", qstr("Import Failed: " + read.error));
                return;
            }
            const std::string aircraft = read.package->aircraft_id;
            std::optional<ImportTextureSelection> choice =
                _deps.choices.choose_import_texture
                    ? _deps.choices.choose_import_texture(this, read.package->images)
                    : [&] {
                          ImportTextureSelectionDialog dialog(
                              _deps.work, std::move(read.package->images), this);
                          dialog.exec();
                          return dialog.result();
                      }();
            if (choice) {
                _save_imported(*choice, aircraft);
            }
        });
}

void LayoutEditor::_save_imported(const ImportTextureSelection& choice,
                                  const std::string& aircraft_id) {
    const bool manual = choice.type != "texture";
    const Json document =
        manual ? layouts::no_2d_panel_document(aircraft_id, choice.panel_type.empty()
                                                                ? layouts::DEFAULT_PANEL_TYPE
                                                                : choice.panel_type)
               : layouts::imported_texture_document(aircraft_id, choice.filename, choice.width,
                                                    choice.height);
    struct Saved {
        bool store_available = false;
        bool saved = false;
        std::string error;
        DecodedPicture picture;
    };
    _on_worker<Saved>(
        [store = _deps.store, aircraft_id, document, manual, bytes = choice.data] {
            Saved result;
            try {
                const auto manager = store ? store() : nullptr;
                result.store_available = manager != nullptr;
                result.saved = manager && manager->save_layout(aircraft_id, document);
                if (!manual && bytes) {
                    result.picture = decode_picture(*bytes);
                }
            } catch (const std::exception& error) {
                result.error = error.what();
            }
            return result;
        },
        [this, aircraft_id, document, manual](const Saved& result) {
            if (!result.error.empty()) {
                core::log("[Import] Error: ", result.error);
                _error("Error", qstr("Import Failed: " + result.error));
                return;
            }
            if (result.store_available && !result.saved) {
                _error("Error", "Database Save Failed");
                return;
            }
            if (manual) {
                if (!result.store_available) {
                    _error("Error", "Database not available.");
                    return;
                }
                _info("Success", qstr("Imported " + aircraft_id + " (No 2D Panel)."));
                _imported_aircraft = aircraft_id;
                _model.set_aircraft_name(aircraft_id);
                _load_initial_data(false);
                return;
            }
            _imported_aircraft = aircraft_id;
            _model.set_aircraft_name(aircraft_id);
            _model.process_loaded_data(document);
            if (!result.picture.error.empty()) {
                _redraw();
                _error("Error", qstr("Failed to load image: " + result.picture.error));
                return;
            }
            _canvas->set_background(result.picture.image);
            _redraw();
            _info("Success", qstr("Imported " + aircraft_id + ". You can now draw zones."));
        });
}

// --- Apply ----------------------------------------------------------------------------------

void LayoutEditor::apply_changes() {
    const bool go_on =
        _deps.choices.ask
            ? _deps.choices.ask(this, "Apply Changes", APPLY_QUESTION)
            : QMessageBox::question(this, "Apply Changes", APPLY_QUESTION) == QMessageBox::Yes;
    if (!go_on) {
        return;
    }
    _on_worker<bool>(
        [plugin_dir = _deps.plugin_dir] { return aircraft_folder(plugin_dir, true).has_value(); },
        [this](bool has_plugin_folder) {
            if (!has_plugin_folder) {
                return;
            }
            const std::optional<std::string> aircraft =
                _imported_aircraft
                    ? _imported_aircraft
                    : layouts::apply_aircraft_id(_deps.link.aircraft_name(),
                                                 *_deps.state.LAST_PLUGIN_INFO.load());
            if (!aircraft) {
                _error("Error", layouts::NO_AIRCRAFT_ID_TEXT);
                return;
            }
            const std::string panel_type = _deps.choices.choose_panel_type
                                               ? _deps.choices.choose_panel_type(this)
                                               : ask_panel_type(this);
            _store_apply(*aircraft, panel_type);
        });
}

void LayoutEditor::_store_apply(const std::string& aircraft_id, const std::string& panel_type) {
    Json document;
    try {
        document = _model.apply_document(aircraft_id, panel_type, _deps.link.texture_size());
    } catch (const std::exception& error) {
        core::log(TAG, "Save failed: ", error.what());
        _error("Error", qstr(std::string("Save failed: ") + error.what()));
        return;
    }
    _redraw();  // the items were clamped to the texture
    const auto store = _deps.store ? _deps.store() : nullptr;
    if (!store) {
        _error("Error", OFFLINE_STORE_TEXT);
        return;
    }
    core::log(TAG, "Saving configuration to Database for ", aircraft_id);
    struct Saved {
        bool saved = false;
        std::string error;
    };
    _on_worker<Saved>(
        [store, aircraft_id, document] {
            try {
                return Saved{store->save_layout(aircraft_id, document), {}};
            } catch (const std::exception& error) {
                return Saved{false, error.what()};
            }
        },
        [this](const Saved& result) {
            if (!result.error.empty()) {
                core::log(TAG, "Save failed: ", result.error);
                _error("Error", qstr("Save failed: " + result.error));
                return;
            }
            if (!result.saved) {
                _error("Error", SAVE_FAILED_TEXT);
                return;
            }
            // Only a stored layout may be reloaded: after a failure the plugin keeps the old one.
            core::log(TAG, "Sending Rescan (D) command to reload plugin...");
            _deps.link.send_command("D");
            _info("Success", qstr(std::string(SAVED_TEXT) + "\n\nSimulator updated."));
        });
}

}  // namespace panelora::ui
