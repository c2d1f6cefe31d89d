#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/shared_bytes.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "layouts/database_manager.hpp"
#include "streaming/receiver.hpp"
#include "ui/database_viewer/database_viewer.hpp"
#include "ui/layout_editor/background.hpp"
#include "ui/layout_editor/model.hpp"
#include "ui/link/texture_link.hpp"
#include "ui/textures/archive_texture_dialog.hpp"
#include "ui/textures/cockpit_texture_dialog.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace panelora::ui {

class LayoutCanvas;

// The editor's modal choices; each returns once answered.
using TextureChooser = std::function<std::optional<TextureSelection>(QWidget* parent)>;
using ImportTextureChooser = std::function<std::optional<ImportTextureSelection>(
    QWidget* parent, std::vector<layouts::ArchiveImage> images)>;
using PanelTypeChooser = std::function<std::string(QWidget* parent)>;
// The archive to import; empty when the user cancelled.
using ArchiveChooser = std::function<QString(QWidget* parent)>;

// How the editor asks; each empty one opens the real dialog.
struct LayoutEditorChoices {
    AskYesNo ask = {};  // Apply's question
    TextureChooser choose_texture = {};
    ImportTextureChooser choose_import_texture = {};
    PanelTypeChooser choose_panel_type = {};
    ArchiveChooser choose_archive = {};
};

// What the editor works with. The references outlive the editor.
struct LayoutEditorDeps {
    core::State& state;                 // the plugin's last aircraft record
    streaming::PaneloraReceiver& link;  // the desktop's texture link
    ImageWork work;
    // The layout store; null when the service has none.
    std::function<std::shared_ptr<layouts::DatabaseManager>()> store;
    // The companion plugin's folder in X-Plane, when there is one; asked on a worker thread.
    std::function<std::optional<std::filesystem::path>()> plugin_dir;
    std::filesystem::path resource_dir = {};  // the window icon; empty: none
    LayoutEditorChoices choices = {};
};

// "📐 Visual Layout Editor": the cockpit displays of an aircraft drawn as rectangles over its
// panel texture, named and applied to the layout store, after which the plugin reloads. The
// editing rules live in LayoutEditorModel; this window draws the model, forwards the mouse, and
// gets the background (a snapshot on disk, or the plugin's texture) and the stored layout.
// Closing deletes it; unapplied edits are lost.
//
// Threads: the UI thread. Store calls, file reads, archive reads and picture decoding run on the
// worker pool and come back through the window's queue; frames of the texture link are looked at
// on the link thread and only the one the editor asked for is handed over.
class LayoutEditor : public QWidget {
  public:
    static constexpr int WIDTH = 1400;
    static constexpr int HEIGHT = 900;

    LayoutEditor(LayoutEditorDeps deps, QWidget* parent);
    ~LayoutEditor() override;
    LayoutEditor(const LayoutEditor&) = delete;
    LayoutEditor& operator=(const LayoutEditor&) = delete;

    const LayoutEditorModel& model() const { return _model; }
    LayoutCanvas* canvas() const { return _canvas; }
    // The loading overlay's text; empty when none is shown.
    QString loading_text() const;
    bool has_background() const;
    bool holds_link() const { return _lease.has_value(); }
    // Worker requests under way (tests wait for none).
    int pending() const { return _pending; }

    void refresh_bg();
    void run_discovery();
    void import_aircraft_zip();
    void add_rect();
    void delete_selected();
    void cleanup_invalid_zones();
    void zoom_in();
    void zoom_out();
    void apply_changes();

    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_rescan = nullptr;
    QPushButton* btn_import = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_delete = nullptr;
    QPushButton* btn_clean = nullptr;
    QPushButton* btn_zoom_in = nullptr;
    QPushButton* btn_zoom_out = nullptr;
    QComboBox* name_box = nullptr;
    QPushButton* btn_apply = nullptr;
    QScrollArea* scroll = nullptr;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Opening;

    void _build();
    void _load_initial_data(bool then_choose_texture);
    void _on_opening_read(const Opening& read, bool then_choose_texture);
    // The texture selection dialog's answer (modal).
    std::optional<TextureSelection> _choose_texture();
    void _choose_first_texture();
    void _try_load_snapshot();
    void _wait_for_texture_id();
    void _load_texture_id();
    void _wait_for_id_and_scan();
    void _request_specific_texture();
    void _handle_bg_data(const core::SharedBytes& bytes, PictureRequest::Accepted accepted);
    void _take_background(const QImage& image, bool keep_canvas_when_items);
    void _apply_auto_zoom(int retry_count);
    void _create_no_2d_panel_config(const std::string& panel_type, bool close_after);
    void _save_imported(const ImportTextureSelection& choice, const std::string& aircraft_id);
    void _store_apply(const std::string& aircraft_id, const std::string& panel_type);

    void _on_press(QPointF canvas);
    void _on_drag(QPointF canvas);
    void _on_motion(QPointF canvas);
    void _on_zoom(int delta);
    void _on_name_chosen(const QString& name);
    void _selection_changed();
    void _redraw();

    void _show_loading(const std::string& text);
    void _hide_loading();
    void _place_overlay();
    void _info(const QString& title, const QString& text);
    void _error(const QString& title, const QString& text);
    // Runs `work` on the worker pool and `done` with its result on the UI thread, while the
    // editor lives.
    template <typename Result>
    void _on_worker(std::function<Result()> work, std::function<void(const Result&)> done);
    void _after(int delay_ms, std::function<void()> step);

    LayoutEditorDeps _deps;
    std::shared_ptr<GuiGate> _gate;
    LayoutEditorModel _model;
    std::shared_ptr<PictureRequest> _request = std::make_shared<PictureRequest>();
    std::optional<LinkLease> _lease;
    // Set by an import: Apply then stores the zones for the imported aircraft, whose picture
    // they were drawn on, rather than for whatever the plugin reports.
    std::optional<std::string> _imported_aircraft;
    std::string _loading;
    bool _refreshing = false;
    bool _background_from_request = false;
    int _texture_id_polls = 0;
    int _refresh_polls = 0;
    int _pending = 0;
    LayoutCanvas* _canvas = nullptr;
    QLabel* _overlay = nullptr;
    // Last: closed first, while what its tasks reach still exists.
    core::TaskGroup _tasks;
};

template <typename Result>
void LayoutEditor::_on_worker(std::function<Result()> work,
                              std::function<void(const Result&)> done) {
    ++_pending;
    const bool posted =
        _tasks.post([gate = _gate, this, work = std::move(work), done = std::move(done)]() mutable {
            auto result = std::make_shared<Result>(work());
            gate->post([this, done = std::move(done), result] {
                --_pending;
                done(*result);
            });
        });
    if (!posted) {
        --_pending;
        core::log("[LayoutEditor] The request could not be started: the workers are busy.");
    }
}

}  // namespace panelora::ui
