/*
 * Writes aircraft layouts to the store by three routes: a configuration without a 2D panel, an
 * imported package, and the zones drawn in the editor. Each route gives _on_worker two functions:
 * the first does the folder, archive or store work and returns a plain result, the second turns
 * that result into boxes and changes to the editor. Errors from the archive and the store travel
 * as text in the result. A finished import sets _imported, which Apply reads later to pick the
 * aircraft id. Apply keeps a fixed order: question, plugin folder, aircraft id, panel type, store,
 * reload.
 */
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

void LayoutEditor::_create_no_2d_panel_config(const std::string& panel_type) {
    // The worker gets this copy and does not read _model, which belongs to the UI thread.
    const std::string aircraft = _model.aircraft_name();
    // The editor closes after this choice: its boxes go to the window that opened it.
    QWidget* box_parent = parentWidget() != nullptr ? parentWidget() : this;
    // Captures the pointer by value, because the copy of this lambda in the result function runs
    // after the locals here are gone.
    const auto box = [box_parent](QMessageBox::Icon icon, const QString& title,
                                  const QString& text) {
        show_message(box_parent, icon, title, text);
    };
    // Checked before any work is queued, so nothing is stored under a name that cannot have a
    // configuration.
    if (!layouts::can_create_no_2d_panel_config(aircraft)) {
        box(QMessageBox::Critical, "Error", layouts::UNKNOWN_AIRCRAFT_TEXT);
        close();
        return;
    }
    enum class Outcome { no_plugin_folder, no_store, saved, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        std::string error;
    };
    // `port` refers to the session's own object, which must outlive the job; the two strings are
    // copies. The folder is checked before the store is opened, so without a plugin folder nothing
    // is written.
    _on_worker(
        [&port = _session.port(), aircraft, panel_type] {
            try {
                if (!aircraft_folder([&port] { return port.installation().get_rez_plugin_dir(); },
                                     true)) {
                    return Result{Outcome::no_plugin_folder, {}};
                }
                const auto manager = port.layout_store();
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
        [this, box, aircraft, panel_type](const Result& result) {
            // Tested before the outcome, because an exception also arrives as Outcome::failed and
            // would otherwise end in the box that gives no reason.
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
            // Reached for every outcome, failures included, which is why the boxes above do not
            // hang on this window when it has a parent.
            close();
        });
}

// Only picks the path. import_archive does the reading and takes any path, so it does not depend
// on this dialog.
void LayoutEditor::import_aircraft_zip() {
    choose_path(this, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, "Select Aircraft ZIP",
                QString(), "Zip Files (*.zip)",
                [this](const QString& archive) { import_archive(archive); });
}

// Reads the package on the worker, then lets the user choose one of its images. Nothing is stored
// and the model is not touched until the chooser ends with a choice, so cancelling leaves the
// editor as it was.
void LayoutEditor::import_archive(const QString& archive) {
    struct Read {
        std::optional<layouts::ImportPackage> package;
        std::string invalid;  // shown as it is
        std::string error;    // shown after "Import Failed: "
    };
    // The path goes through UTF-16 so that characters outside ASCII in a file name survive on
    // every platform.
    _on_worker(
        [archive = fs::path(archive.toStdU16String())] {
            Read read;
            try {
                read.package = layouts::read_import_package(archive);
            } catch (const layouts::InvalidPackage& error) {
                // Handlers are tried in order, so this one has to stand before the general one:
                // its text is shown alone, while other errors get a prefix.
                read.invalid = error.what();
            } catch (const std::exception& error) {
                read.error = error.what();
            }
            return read;
        },
        [this](const Read& read) {
            if (!read.invalid.empty()) {
                _error("Error", qstr(read.invalid));
                return;
            }
            // With no invalid text, a missing package means some other exception was caught. The
            // check also protects the uses of read.package below.
            if (!read.package) {
                core::log("[Import] Error: ", read.error);
                _error("Error", qstr("Import Failed: " + read.error));
                return;
            }
            auto* chooser = make_child<ImportTextureSelectionDialog>(_session.handover(),
                                                                     read.package->images, this);
            // Qt defers this deletion to the event loop, so the handler below can still read the
            // chooser's result.
            chooser->setAttribute(Qt::WA_DeleteOnClose);
            // The signal comes for accepting and rejecting alike, so the code it carries is
            // ignored and an empty result() means cancelled. The aircraft id is copied because
            // `read` no longer exists by then.
            connect(chooser, &QDialog::finished, this,
                    [this, chooser, aircraft = read.package->aircraft_id](int) {
                        if (const auto& choice = chooser->result()) {
                            _save_imported(*choice, aircraft);
                        }
                    });
            // Returns at once; the choice arrives later through the connection made above.
            chooser->open();
        });
}

// Builds the document first, stores it and decodes the picture on the worker, and finally brings
// the editor over to the imported aircraft. The model changes only after the worker has reported
// no error.
void LayoutEditor::_save_imported(const ImportTextureSelection& choice,
                                  const std::string& aircraft_id) {
    // Any type other than "texture" counts as manual. Such a choice needs no picture, and an empty
    // panel type falls back to the default one.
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
    _on_worker(
        [&port = _session.port(), aircraft_id, document, manual, bytes = choice.data] {
            Saved result;
            try {
                const auto manager = port.layout_store();
                result.store_available = manager != nullptr;
                // Without a store, `saved` stays false as well; store_available is what lets the
                // result function tell a missing store from a refused write.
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
            // Ends only the case of a store that refused the document. With no store at all, a
            // texture import still goes on into the editor, while a manual one stops below.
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
                // The flag and the name are set before the reload, so the model already carries
                // the imported aircraft when loading starts.
                _imported = true;
                _model.set_aircraft_name(aircraft_id);
                _load_initial_data(false);
                return;
            }
            _imported = true;
            _model.set_aircraft_name(aircraft_id);
            // Brings in the document just built, not one read back from the store, so this also
            // works without a store. Its entries are added to the items already in the model.
            _model.process_loaded_data(document);
            // The layout is loaded by now, so a picture that cannot be decoded costs only the
            // background: the editor stays on the imported aircraft.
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
    ask_yes_no(this, "Apply Changes", APPLY_QUESTION, [this](bool yes) {
        if (yes) {
            _apply_confirmed();
        }
    });
}

// Collects what a save needs, one step after another, and ends early when the plugin folder or the
// aircraft id is missing. Nothing has been changed or stored up to the call of _store_apply.
void LayoutEditor::_apply_confirmed() {
    _on_worker(
        [&port = _session.port()] {
            return aircraft_folder([&port] { return port.installation().get_rez_plugin_dir(); },
                                   true)
                .has_value();
        },
        [this](bool has_plugin_folder) {
            if (!has_plugin_folder) {
                return;
            }
            // The zones belong to the aircraft the editor was opened for (or imported): they are
            // stored under its id, whatever the plugin has loaded since.
            const std::optional<std::string> aircraft =
                _imported ? std::optional<std::string>(_model.aircraft_name())
                          : layouts::apply_aircraft_id(_model.aircraft_name(),
                                                       *_session.state().LAST_PLUGIN_INFO.load());
            if (!aircraft) {
                _error("Error", layouts::NO_AIRCRAFT_ID_TEXT);
                return;
            }
            // Asked last, so the user is not questioned for a save that cannot happen. The id is
            // captured as a copy and stays fixed while the dialog is open, even if the plugin
            // loads another aircraft.
            ask_panel_type(this, [this, aircraft = *aircraft](const std::string& panel_type) {
                _store_apply(aircraft, panel_type);
            });
        });
}

// Builds the document here and not on the worker, because apply_document reads and clamps the
// model's items. The worker gets its own copy, so later edits on the canvas do not reach a save
// under way.
void LayoutEditor::_store_apply(const std::string& aircraft_id, const std::string& panel_type) {
    Json document;
    try {
        document =
            _model.apply_document(aircraft_id, panel_type, _session.port().link().texture_size());
    } catch (const std::exception& error) {
        // Nothing has been queued yet, so a document that cannot be built leaves the stored layout
        // as it is.
        core::log(TAG, "Save failed: ", error.what());
        _error("Error", qstr(std::string("Save failed: ") + error.what()));
        return;
    }
    // Done before the save, so the canvas shows the clamped items even when storing them fails.
    _redraw();  // the items were clamped to the texture
    struct Saved {
        bool store_available = false;
        bool saved = false;
        std::string error;
    };
    _on_worker(
        [&port = _session.port(), aircraft_id, document] {
            Saved result;
            try {
                const auto store = port.layout_store();
                result.store_available = store != nullptr;
                if (store) {
                    core::log(TAG, "Saving configuration to Database for ", aircraft_id);
                    result.saved = store->save_layout(aircraft_id, document);
                }
            } catch (const std::exception& error) {
                result.error = error.what();
            }
            return result;
        },
        [this](const Saved& result) {
            if (!result.store_available) {
                _error("Error", OFFLINE_STORE_TEXT);
                return;
            }
            if (!result.error.empty()) {
                core::log(TAG, "Save failed: ", result.error);
                _error("Error", qstr("Save failed: " + result.error));
                return;
            }
            // Here save_layout returned false without throwing, so there is no error text to show
            // and the box points to the logs.
            if (!result.saved) {
                _error("Error", SAVE_FAILED_TEXT);
                return;
            }
            // Only a stored layout may be reloaded: after a failure the plugin keeps the old one.
            core::log(TAG, "Sending Rescan (D) command to reload plugin...");
            _hold->reload_layout();
            _info("Success", qstr(std::string(SAVED_TEXT) + "\n\nSimulator updated."));
        });
}

}  // namespace panelora::ui
