/*
 * Two windows for looking into the layout store: a viewer that lists, shows, edits, exports and
 * deletes stored layouts, and a small modal form for one layout's metadata. Each store call goes
 * through `_with_store`, which runs it on a worker and brings the result back to a callback that
 * updates the widgets. List and text requests carry a serial number, and an answer whose number is
 * no longer the newest is dropped. `_shown_id` ties the text box to a layout and has to change
 * together with the text, because saving writes the text under that id. Filtering, JSON checks and
 * metadata merging are plain functions called from here.
 */
#include "ui/database_viewer/database_viewer.hpp"

#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"
#include "layouts/repository_export.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "xplane/aircraft_presets.hpp"

namespace panelora::ui {

namespace {

constexpr int DATABASE_VIEWER_WIDTH = 1300;
constexpr int DATABASE_VIEWER_HEIGHT = 600;
constexpr int METADATA_WIDTH = 500;
constexpr const char* NO_STORE_LINE = "Error: DB_MANAGER not initialized";

QComboBox* filter_box(QFormLayout& form, const char* label, QWidget* parent) {
    auto* box = make_child<QComboBox>(parent);
    box->addItem(FILTER_ALL);
    form.addRow(label, box);
    return box;
}

// Builds an editable box that starts with the stored value, whether or not the catalogue offers
// it.
QComboBox* choice_field(const std::vector<std::string>& offered, const std::string& value,
                        QWidget* parent) {
    auto* box = make_child<QComboBox>(parent);
    box->setEditable(true);  // free text beside the catalogue's values
    for (const std::string& item : offered) {
        box->addItem(qstr(item));
    }
    // In an editable box this writes the text itself. Without it the first offered item would stay
    // current, and an empty or unlisted stored value would look like a catalogue choice.
    box->setCurrentText(qstr(value));
    return box;
}

// Quotes each id and separates them for the delete question: A and B become 'A', 'B'. The comma
// depends on the text built so far, so the first id gets none.
std::string joined_ids(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) {
        text += (text.empty() ? "'" : ", '") + id + "'";
    }
    return text;
}

}  // namespace

MetadataDialog::MetadataDialog(QWidget* parent, const std::string& aircraft_id,
                               const LayoutMetadata& current,
                               std::function<void(const LayoutMetadata&)> on_save)
    : QDialog(parent) {
    setObjectName("MetadataDialog");
    setWindowTitle(qstr("Edit Metadata - " + aircraft_id));
    setModal(true);
    // Both close() and reject() delete the dialog under this attribute. The viewer therefore holds
    // it in a QPointer and checks that for null before use.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* column = make_child<QVBoxLayout>(this);
    auto* form = make_child<QFormLayout>();
    column->addLayout(form);
    _manufacturer = choice_field(xplane::get_all_manufacturers(), current.manufacturer, this);
    _manufacturer->setObjectName("Manufacturer");
    _panel_type = choice_field(xplane::get_all_panel_types(), current.panel_type, this);
    _panel_type->setObjectName("PanelType");
    _icao = make_child<QLineEdit>(qstr(current.icao), this);
    _icao->setObjectName("Icao");
    _editor = make_child<QLineEdit>(qstr(current.editor), this);
    _editor->setObjectName("Editor");
    form->addRow("Manufacturer:", _manufacturer);
    form->addRow("Panel Type:", _panel_type);
    form->addRow("ICAO Code:", _icao);
    form->addRow("Editor/Developer:", _editor);

    auto* presets = make_child<QHBoxLayout>();
    for (const char* code : QUICK_PRESETS) {
        auto* button = make_button(this, code, code);
        // The lambda keeps the pointer, not a copy of the text, so the preset codes have to
        // outlive the dialog.
        connect(button, &QPushButton::clicked, this, [this, code] { apply_preset(code); });
        presets->addWidget(button);
    }
    form->addRow("Quick Presets:", presets);

    auto* buttons = make_child<QHBoxLayout>();
    auto* save = make_button(this, "SaveButton", "Save", "Confirm");
    auto* cancel = make_button(this, "CancelButton", "Cancel", "Secondary");
    // Enter in a text field then presses Save.
    save->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    column->addSpacing(12);
    column->addLayout(buttons);
    // The click hands over the values and leaves the dialog open, so the input is still there if
    // storing fails.
    connect(save, &QPushButton::clicked, this,
            [this, save_values = std::move(on_save)] { save_values(values()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The width of the presets' row, the height the fields need: no dead space under them.
    resize(std::max(METADATA_WIDTH, sizeHint().width()), sizeHint().height());
}

// The braces fill LayoutMetadata by position. All four members are strings, so a changed order
// would still compile and put values in the wrong fields. A field holding just blanks comes back
// empty.
LayoutMetadata MetadataDialog::values() const {
    return {_manufacturer->currentText().trimmed().toStdString(),
            _panel_type->currentText().trimmed().toStdString(),
            _icao->text().trimmed().toStdString(), _editor->text().trimmed().toStdString()};
}

// Overwrites all four fields, also those already typed in; an unknown code leaves them as they
// are. Nothing is stored until Save.
void MetadataDialog::apply_preset(const std::string& code) {
    const auto preset = preset_metadata(code);
    if (!preset) {
        return;
    }
    _manufacturer->setCurrentText(qstr(preset->manufacturer));
    _panel_type->setCurrentText(qstr(preset->panel_type));
    _icao->setText(qstr(preset->icao));
    _editor->setText(qstr(preset->editor));
}

DatabaseViewerDialog::DatabaseViewerDialog(DesktopSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), _session(session) {
    setObjectName("DatabaseViewer");
    setWindowTitle("Database Viewer (Debug)");
    resize(DATABASE_VIEWER_WIDTH, DATABASE_VIEWER_HEIGHT);
    setAttribute(Qt::WA_DeleteOnClose);

    auto* columns = make_child<QHBoxLayout>(this);
    auto* left = make_child<QVBoxLayout>();
    auto* right = make_child<QVBoxLayout>();
    // Stretch 1 to 3: of the 1300 pixels the list column gets about 325 and the JSON column about
    // 975, less margins and spacing.
    columns->addLayout(left, 1);
    columns->addLayout(right, 3);

    left->addWidget(make_child<QLabel>("Aircraft Layouts", this));
    _list = make_child<QListWidget>(this);
    _list->setObjectName("LayoutList");
    // Several rows can be chosen for deletion, while editing and saving act on a single layout.
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _list->setFont(QFont("Arial", 10));
    _list->setStyleSheet(
        "QListWidget { color: #e0e0e0; background: #333333; }"
        "QListWidget::item:selected { background: #1f538d; color: white; }");
    left->addWidget(_list, 1);

    auto* filters = make_child<QFormLayout>();
    _filter_manufacturer = filter_box(*filters, "Manufacturer:", this);
    _filter_manufacturer->setObjectName("FilterManufacturer");
    _filter_panel_type = filter_box(*filters, "Panel Type:", this);
    _filter_panel_type->setObjectName("FilterPanelType");
    _filter_icao = filter_box(*filters, "ICAO:", this);
    _filter_icao->setObjectName("FilterIcao");
    _filter_editor = filter_box(*filters, "Editor:", this);
    _filter_editor->setObjectName("FilterEditor");
    left->addLayout(filters);
    // Connected after filter_box has added the first item, so building the boxes starts no reload.
    // A user's choice reloads the list without refilling the filters.
    for (QComboBox* filter :
         {_filter_manufacturer, _filter_panel_type, _filter_icao, _filter_editor}) {
        connect(filter, &QComboBox::currentTextChanged, this, [this] {
            // Refilling a box changes its current text too. Without this test each refilled filter
            // could start another reload.
            if (!_filling) {
                _reload(false);
            }
        });
    }

    // Adds one button to the left column, in call order. The outer lambda may capture by reference
    // because it is used just inside this constructor.
    const auto add_button = [&](const char* name, const char* label,
                                void (DatabaseViewerDialog::*action)(), const char* role) {
        auto* button = make_button(this, name, label, role);
        // The member pointer is copied, since the click comes long after the constructor's locals
        // are gone.
        connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        left->addWidget(button);
        return button;
    };
    add_button("RefreshButton", "Refresh", &DatabaseViewerDialog::refresh, nullptr);
    add_button("EditMetadataButton", "Edit Metadata", &DatabaseViewerDialog::edit_metadata,
               nullptr);
    add_button("ExportButton", "Export All (Repo)", &DatabaseViewerDialog::export_all_repo,
               nullptr);
    // Saving writes to the store; deleting cannot be undone.
    add_button("SaveChangesButton", "Save Changes", &DatabaseViewerDialog::save_changes, "Confirm");
    add_button("DeleteButton", "Delete Selected", &DatabaseViewerDialog::delete_selection,
               "Danger");

    right->addWidget(make_child<QLabel>("Decrypted JSON Content:", this));
    _text = make_child<QPlainTextEdit>(this);
    _text->setObjectName("LayoutText");
    QFont fixed("Consolas", 11);
    fixed.setStyleHint(QFont::Monospace);
    _text->setFont(fixed);
    _text->setLineWrapMode(QPlainTextEdit::NoWrap);
    right->addWidget(_text, 1);

    // Selection, not the current item: focus alone makes a row current without selecting it.
    connect(_list, &QListWidget::itemSelectionChanged, this, [this] { _on_select(false); });

    // Comes last because it uses the list and the filters; without a store it writes to the list
    // at once.
    _reload(true);
}

DatabaseViewerDialog::~DatabaseViewerDialog() = default;

// Has to be asked before `_with_store`, whose work dereferences the store pointer without a test.
bool DatabaseViewerDialog::_has_store() const {
    return _session.port().layout_store() != nullptr;
}

// `work` runs on a worker thread, so it must not touch widgets and should own copies of what it
// needs; `done` may use the widgets. If the request is refused, the user sees no message and the
// log gets a line, so callers must not rely on `done` to restore any state.
template <typename Result>
void DatabaseViewerDialog::_with_store(std::function<Result(const layouts::DatabaseManager&)> work,
                                       std::function<void(const Result&)> done) {
    // Raised before the request is posted, so the count already includes it when the result lowers
    // it again.
    ++_pending;
    const bool posted = _session.handover().run(
        this,
        [store = _session.port().layout_store(), work = std::move(work)] { return work(*store); },
        [this, done = std::move(done)](const Result& result) {
            // Lowered before `done`, which may start requests of its own. After a metadata save of
            // the shown layout the count goes from 1 to 0, then to 1 for the list and 2 for the
            // text.
            --_pending;
            done(result);
        });
    if (!posted) {
        // Takes back the count for a request that was not accepted; otherwise pending() would stay
        // above zero.
        --_pending;
        core::log("[GUI] The database request could not be started: the workers are busy.");
    }
}

void DatabaseViewerDialog::refresh() {
    _reload(true);
}

// The rows are filtered when they arrive, with the filter choices of that moment and not those of
// the request.
void DatabaseViewerDialog::_reload(bool fill_filters) {
    // Taken even when there is no store, so an older answer cannot replace the error line. If
    // request 4 is still running when request 5 starts, the answer to 4 finds 5 here and is
    // dropped.
    const unsigned long long serial = ++_list_serial;
    if (!_has_store()) {
        _list->clear();
        // This is an ordinary item that listed_ids() returns as well. Selecting it leads to
        // `_on_select`, which finds no store and leaves the text box empty.
        _list->addItem(NO_STORE_LINE);
        return;
    }
    using Rows = std::vector<layouts::LayoutSummary>;
    _with_store<Rows>([](const layouts::DatabaseManager& store) { return store.get_all_layouts(); },
                      [this, serial, fill_filters](const Rows& rows) {
                          if (serial != _list_serial) {
                              return;  // a newer reload is under way
                          }
                          // The filters come before the list, because a choice that no longer
                          // exists falls back to FILTER_ALL and the list must be built with that
                          // result.
                          if (fill_filters) {
                              // An error here is logged and the list is still shown.
                              try {
                                  _fill_filters(filter_choices(rows));
                              } catch (const std::exception& error) {
                                  core::log("[GUI] Error populating filters: ", error.what());
                              }
                          }
                          _show_list(rows);
                      });
}

// Replaces the choices of the four boxes and keeps each current choice where it is still offered.
void DatabaseViewerDialog::_fill_filters(const FilterChoices& choices) {
    // Holds back the filters' change handlers while clear() and addItem() alter the current texts.
    _filling = true;
    const auto fill = [](QComboBox* box, const std::vector<std::string>& values) {
        // Has to be read before clear(), which empties the current text.
        const QString kept = box->currentText();
        box->clear();
        for (const std::string& value : values) {
            box->addItem(qstr(value));
        }
        const int index = box->findText(kept);
        // findText gives -1 for a value that is gone. FILTER_ALL is then looked up by text, since
        // the sorted choices need not have it at index 0, and index 0 is what a refilled box shows
        // by itself.
        box->setCurrentIndex(index >= 0 ? index : box->findText(FILTER_ALL));
    };
    fill(_filter_manufacturer, choices.manufacturers);
    fill(_filter_panel_type, choices.panel_types);
    fill(_filter_icao, choices.icaos);
    fill(_filter_editor, choices.editors);
    _filling = false;
}

// Clearing the list destroys its items, so the selection is remembered by id and set again on the
// new ones. Ids that the filter now hides lose their selection.
void DatabaseViewerDialog::_show_list(const std::vector<layouts::LayoutSummary>& rows) {
    const std::vector<std::string> kept = _selected_ids();
    // Without the blocker, clear() would report an empty selection and `_on_select` would wipe the
    // text box with any unsaved edits. As it is, a reload leaves the text alone, even if the shown
    // layout's row is filtered out.
    const QSignalBlocker quiet(_list);
    _list->clear();
    for (const std::string& id : filtered_ids(rows, _filter())) {
        auto* item = make_child<QListWidgetItem>(qstr(id), _list);
        if (std::find(kept.begin(), kept.end(), id) != kept.end()) {
            item->setSelected(true);
        }
    }
}

// Filled by position, so the order must match LayoutFilter's members: manufacturer, panel type,
// ICAO, editor.
LayoutFilter DatabaseViewerDialog::_filter() const {
    return {_filter_manufacturer->currentText().toStdString(),
            _filter_panel_type->currentText().toStdString(),
            _filter_icao->currentText().toStdString(), _filter_editor->currentText().toStdString()};
}

std::vector<std::string> DatabaseViewerDialog::listed_ids() const {
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(_list->count()));
    for (int row = 0; row < _list->count(); ++row) {
        ids.push_back(_list->item(row)->text().toStdString());
    }
    return ids;
}

// Because rows are walked from top to bottom, back() on the result is the lowest selected row, not
// the one clicked last.
std::vector<std::string> DatabaseViewerDialog::_selected_ids() const {
    std::vector<std::string> ids;
    for (int row = 0; row < _list->count(); ++row) {  // in list order, not click order
        if (_list->item(row)->isSelected()) {
            ids.push_back(_list->item(row)->text().toStdString());
        }
    }
    return ids;
}

void DatabaseViewerDialog::select_ids(const std::vector<std::string>& ids) {
    _list->clearSelection();
    for (const std::string& id : ids) {
        // Ids that are not listed, for instance because a filter hides them, are skipped.
        const auto found = _list->findItems(qstr(id), Qt::MatchExactly);
        if (!found.isEmpty()) {
            found.front()->setSelected(true);
            // The explicit Select adds this row and leaves the rows selected earlier in the loop
            // as they are.
            _list->setCurrentItem(found.front(), QItemSelectionModel::Select);
        }
    }
}

// Takes the current row if it is selected, else the lowest selected one, else none. With A and C
// selected, a Ctrl-click that deselects C leaves C current but unselected, so A is shown.
void DatabaseViewerDialog::_on_select(bool again) {
    const QListWidgetItem* current = _list->currentItem();
    const std::vector<std::string> selected = _selected_ids();
    std::string id;
    if (current != nullptr && current->isSelected()) {
        id = current->text().toStdString();
    } else if (!selected.empty()) {
        id = selected.back();
    }
    // A selection change that leads to the same layout must not read it again, as that would throw
    // away edits in the text box.
    if (id == _shown_id && !again) {
        return;
    }
    // Text and id are emptied together before anything is requested, so the old layout's text
    // cannot be saved under the new id.
    _text->clear();
    _shown_id.clear();
    // Raised before the early return too: if the selection becomes empty while a layout is being
    // read, the late answer must not fill the emptied box.
    const unsigned long long serial = ++_text_serial;  // one still on its way is not wanted
    if (id.empty() || !_has_store()) {
        return;
    }
    // Set before the text arrives, so a second selection event for this row does not request it
    // again.
    _shown_id = id;
    _with_store<std::string>(
        [id](const layouts::DatabaseManager& store) {
            // Runs on the worker and turns each outcome into text for the box: the layout's JSON,
            // a diagnosis of a record that cannot be read, or the message of a standard exception.
            try {
                if (const auto layout = store.get_layout(id)) {
                    return layout_text(*layout);
                }
                return unreadable_layout_text(id, store.get_raw_layout(id), store.scrambler());
            } catch (const std::exception& error) {
                return std::string("Error: ") + error.what();
            }
        },
        [this, serial](const std::string& shown) {
            if (serial == _text_serial) {
                _text->setPlainText(qstr(shown));
            }
        });
}

void DatabaseViewerDialog::edit_metadata() {
    const std::vector<std::string> selected = _selected_ids();
    if (selected.empty()) {
        show_message(this, QMessageBox::Warning, "Warning",
                     "Please select an aircraft to edit metadata.");
        return;
    }
    if (!_has_store()) {
        show_message(this, QMessageBox::Critical, "Error", NO_STORE_TEXT);
        return;
    }
    // The shown layout comes first; the lowest selected row stands in when none is shown.
    const std::string id = _shown_id.empty() ? selected.back() : _shown_id;
    // The layout is read from the store, not taken from the text box, so unsaved edits there do
    // not become part of what the metadata dialog saves.
    _with_store<std::optional<Json>>(
        [id](const layouts::DatabaseManager& store) { return store.get_layout(id); },
        [this, id](const std::optional<Json>& layout) {
            if (!layout) {
                show_message(this, QMessageBox::Critical, "Error",
                             qstr("Could not load layout for " + id));
                return;
            }
            // A second request can be answered while a dialog is already open; the older dialog
            // gives way, so there is one at a time.
            if (_metadata_dialog != nullptr) {
                _metadata_dialog->close();
            }
            // The dialog's callback owns a copy of the whole layout as it was read. Saving writes
            // that copy back with the four metadata replaced; it does not merge with the record as
            // it stands by then.
            _metadata_dialog = make_child<MetadataDialog>(
                this, id, current_metadata(*layout),
                [this, id, layout = *layout](const LayoutMetadata& metadata) {
                    _save_metadata(id, layout, metadata);
                });
            _metadata_dialog->show();
        });
}

// Takes the layout by value, so the copy held by the dialog stays unchanged and a second try after
// a failed save starts from the same data.
void DatabaseViewerDialog::_save_metadata(const std::string& aircraft_id, Json layout,
                                          const LayoutMetadata& metadata) {
    Json changed = with_metadata(std::move(layout), metadata);
    _with_store<bool>(
        [aircraft_id, changed = std::move(changed)](const layouts::DatabaseManager& store) {
            return store.save_layout(aircraft_id, changed);
        },
        [this, aircraft_id](bool saved) {
            if (!saved) {
                // The form stays open after a failure. The message belongs to it while it exists,
                // because it is modal and would block a message placed on the viewer behind it.
                show_message(
                    _metadata_dialog != nullptr ? static_cast<QWidget*>(_metadata_dialog) : this,
                    QMessageBox::Critical, "Error", "Failed to save metadata.");
                return;
            }
            show_message(this, QMessageBox::Information, "Success",
                         qstr("Metadata updated for " + aircraft_id));
            // The user may have cancelled the form while the save was running; the pointer is then
            // null.
            if (_metadata_dialog != nullptr) {
                _metadata_dialog->accept();
                _metadata_dialog->close();
            }
            // Refills the filters too, since the new metadata may hold a value not offered before.
            _reload(true);
            if (_shown_id == aircraft_id) {
                // The id has not changed, so `_on_select` would return early without `again`. The
                // reread replaces the text box's content with the stored layout.
                _on_select(true);
            }
        });
}

// Filters and selection play no part in what is exported. The store is checked here, and
// `_export_confirmed` relies on that.
void DatabaseViewerDialog::export_all_repo() {
    if (!_has_store()) {
        show_message(this, QMessageBox::Critical, "Error", NO_STORE_TEXT);
        return;
    }
    ask_yes_no(this, "Export Repository",
               "This will export ALL aircraft in the database to a single 'aircraft_repo.json' "
               "file.\n\nContinue?",
               [this](bool yes) {
                   if (yes) {
                       _export_confirmed();
                   }
               });
}

void DatabaseViewerDialog::_export_confirmed() {
    // Carries the worker's result or its error text back to the UI thread; an empty `error` means
    // that the export ran through.
    struct Outcome {
        layouts::RepositoryExport result;
        std::string error;
    };
    // Both folders are worked out here, on the UI thread, and copied into the work, so the worker
    // does not reach into the session.
    _with_store<Outcome>(
        [folder = core::path_from_utf8(_session.config().deployment.REPO_EXPORT_DIR),
         fallback = layouts::desktop_export_folder(core::home_dir())](
            const layouts::DatabaseManager& store) {
            Outcome outcome;
            try {
                outcome.result = layouts::export_repository(store, folder, fallback);
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](const Outcome& outcome) {
            if (!outcome.error.empty()) {
                show_message(this, QMessageBox::Critical, "Export Failed",
                             qstr("Error: " + outcome.error));
                return;
            }
            const layouts::RepositoryExport& result = outcome.result;
            // Tested before the fallback, so an export without any aircraft reports neither a
            // folder nor success.
            if (result.exported == 0) {
                show_message(this, QMessageBox::Warning, "Warning",
                             "No aircraft data found to export.");
                return;
            }
            // Does not return: a fallback still produced a file, so the success message with its
            // path follows.
            if (result.fell_back) {
                show_message(this, QMessageBox::Warning, "Path Error",
                             qstr("Could not save to requested web folder.\nFalling back to: " +
                                  result.file.parent_path().string()));
            }
            show_message(this, QMessageBox::Information, "Export Successful",
                         qstr("Exported " + std::to_string(result.exported) + " aircraft to:\n" +
                              result.file.string() +
                              "\n\nUpload this file to the web site, from where every "
                              "installation downloads the layouts."));
        });
}

// Saves the text box under the shown id, however many rows are selected. The text is parsed and
// checked first, so a mistake in it is reported and nothing is written.
void DatabaseViewerDialog::save_changes() {
    // Both tests are needed: after a reload the shown layout may have no selected row, as when a
    // filter hides it.
    if (_selected_ids().empty() || _shown_id.empty()) {
        show_message(this, QMessageBox::Warning, "Warning", "Please select an aircraft to save.");
        return;
    }
    const EditedLayout edited = parse_edited_layout(_text->toPlainText().toStdString());
    if (!edited.layout) {
        show_message(this, QMessageBox::Critical, "Invalid JSON",
                     qstr("Could not parse JSON:\n" + edited.error));
        return;
    }
    if (!_has_store()) {
        show_message(this, QMessageBox::Critical, "Error", NO_STORE_TEXT);
        return;
    }
    // Copied, because another row may be chosen before the save has finished.
    const std::string id = _shown_id;
    _with_store<bool>(
        [id, layout = *edited.layout](const layouts::DatabaseManager& store) {
            return store.save_layout(id, layout);
        },
        [this, id](bool saved) {
            if (saved) {
                show_message(this, QMessageBox::Information, "Success",
                             qstr("Changes saved for " + id));
            } else {
                show_message(this, QMessageBox::Critical, "Error", "Failed to save to database.");
            }
        });
}

// The ids are copied into the callback, so exactly those named in the question are deleted, even
// if the selection changes before the answer.
void DatabaseViewerDialog::delete_selection() {
    const std::vector<std::string> ids = _selected_ids();
    if (ids.empty()) {
        show_message(this, QMessageBox::Warning, "Warning", "Please select an aircraft to delete.");
        return;
    }
    ask_yes_no(this, "Confirm Delete",
               qstr("Are you sure you want to delete " + joined_ids(ids) +
                    "?\nThis action cannot be undone."),
               [this, ids](bool yes) {
                   if (yes) {
                       _delete_confirmed(ids);
                   }
               });
}

// Looks for the store after the question, since delete_selection() does not.
void DatabaseViewerDialog::_delete_confirmed(const std::vector<std::string>& ids) {
    if (!_has_store()) {
        show_message(this, QMessageBox::Critical, "Error", NO_STORE_TEXT);
        return;
    }
    using Failed = std::vector<std::string>;
    _with_store<Failed>(
        [ids](const layouts::DatabaseManager& store) {
            Failed failed;
            // One failure does not stop the rest. If the second of A, B and C fails, A and C are
            // still deleted, `failed` holds B, and the user gets the error message.
            for (const std::string& id : ids) {
                if (!store.delete_layout(id)) {
                    failed.push_back(id);
                }
            }
            return failed;
        },
        [this, ids](const Failed& failed) {
            if (failed.empty()) {
                std::string names;
                for (const std::string& id : ids) {
                    names += (names.empty() ? "" : ", ") + id;
                }
                show_message(this, QMessageBox::Information, "Success", qstr("Deleted " + names));
            } else {
                show_message(this, QMessageBox::Critical, "Error",
                             "Failed to delete from database.");
            }
            // If rows were selected this runs `_on_select`, which empties the box and outdates a
            // text still on its way. The two lines after it cover the case in which nothing was
            // selected and no signal comes.
            _list->clearSelection();
            _text->clear();
            _shown_id.clear();
            // Needed after a partial failure too, as some rows may be gone. The filters keep their
            // choices until the next reload that fills them.
            _reload(false);
        });
}

}  // namespace panelora::ui
