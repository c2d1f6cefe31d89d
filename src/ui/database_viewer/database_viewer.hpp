#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layouts/database_manager.hpp"
#include "ui/database_viewer/database_viewer_rules.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace panelora::ui {

class DesktopSession;

// "Edit Metadata - {id}": the four metadata of one layout, with the catalogue's quick presets.
// Modal; "Save" hands the values to `on_save`, which closes the dialog once they are stored. As
// high as its fields need, so that no empty space stands between them and the answers.
class MetadataDialog : public QDialog {
    Q_OBJECT

  public:
    MetadataDialog(QWidget* parent, const std::string& aircraft_id, const LayoutMetadata& current,
                   std::function<void(const LayoutMetadata&)> on_save);

    LayoutMetadata values() const;
    void apply_preset(const std::string& code);

  private:
    QComboBox* _manufacturer = nullptr;
    QComboBox* _panel_type = nullptr;
    QLineEdit* _icao = nullptr;
    QLineEdit* _editor = nullptr;
};

// "Database Viewer (Debug)": the stored layouts with filters, the selected layout's JSON to read
// and edit, its metadata, deleting, and the repository file for the web site. It keeps no copy of
// the store: everything shown is read again on opening, Refresh, a filter choice or a selection.
//
// Threads: the UI thread. Every store call runs on the worker pool (SQLite may wait seconds for
// another writer's lock) and its result comes back through the hand-over; a result that a newer
// request has overtaken is dropped.
class DatabaseViewerDialog : public QWidget {
    Q_OBJECT

  public:
    DatabaseViewerDialog(DesktopSession& session, QWidget* parent);
    ~DatabaseViewerDialog() override;
    DatabaseViewerDialog(const DatabaseViewerDialog&) = delete;
    DatabaseViewerDialog& operator=(const DatabaseViewerDialog&) = delete;

    void refresh();
    void edit_metadata();
    void export_all_repo();
    void save_changes();
    void delete_selection();

    // The list's lines, in order.
    std::vector<std::string> listed_ids() const;
    // Selects these ids (and shows the last one's layout).
    void select_ids(const std::vector<std::string>& ids);
    // The metadata dialog while it is open.
    MetadataDialog* metadata_dialog() const { return _metadata_dialog; }
    // Store requests still under way (tests wait for none).
    int pending() const { return _pending; }

  private:
    // Reads the rows; fills the filters again first when asked, then the list.
    void _reload(bool fill_filters);
    void _fill_filters(const FilterChoices& choices);
    void _show_list(const std::vector<layouts::LayoutSummary>& rows);
    // Shows the layout of the selected row (the current one when several are); `again` reads it
    // again when it is shown already.
    void _on_select(bool again);
    void _save_metadata(const std::string& aircraft_id, Json layout,
                        const LayoutMetadata& metadata);
    void _export_confirmed();
    void _delete_confirmed(const std::vector<std::string>& ids);
    bool _has_store() const;
    LayoutFilter _filter() const;
    std::vector<std::string> _selected_ids() const;
    // Runs `work` on the pool with the store and hands its result to `done` on the UI thread.
    template <typename Result>
    void _with_store(std::function<Result(const layouts::DatabaseManager&)> work,
                     std::function<void(const Result&)> done);

    DesktopSession& _session;
    QListWidget* _list = nullptr;
    QComboBox* _filter_manufacturer = nullptr;
    QComboBox* _filter_panel_type = nullptr;
    QComboBox* _filter_icao = nullptr;
    QComboBox* _filter_editor = nullptr;
    QPlainTextEdit* _text = nullptr;
    std::string _shown_id;                // whose layout the text box shows (or is about to)
    unsigned long long _list_serial = 0;  // the newest list request
    unsigned long long _text_serial = 0;  // the newest layout request
    int _pending = 0;
    bool _filling = false;  // the filters are being filled: their changes reload nothing
    // Cleared by Qt when the dialog goes, also while this viewer is being destroyed.
    QPointer<MetadataDialog> _metadata_dialog;
};

}  // namespace panelora::ui
