#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/formats/shared_bytes.hpp"
#include "service/desktop/desktop_port.hpp"
#include "ui/layout_editor/background.hpp"
#include "ui/layout_editor/model.hpp"
#include "ui/textures/archive_texture_dialog.hpp"
#include "ui/textures/cockpit_texture_dialog.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace panelora::ui {

class DesktopSession;
class LayoutCanvas;

// "📐 Visual Layout Editor": the cockpit displays of one aircraft (the one the plugin reports when
// the editor opens, or an imported one) drawn as rectangles over its panel texture, named and
// applied to the layout store under that aircraft's id, after which the plugin reloads. The
// editing rules live in LayoutEditorModel; this window draws the model, forwards the mouse, and
// gets the background (a snapshot on disk, or the plugin's texture) and the stored layout. It
// holds the desktop's link from its opening to its end, so that the texture it asks for can never
// come before it listens and stops streaming when it closes. Closing deletes it; unapplied edits
// are lost.
//
// Threads: the UI thread. Store calls, file reads, archive reads and picture decoding run on the
// worker pool through the hand-over; frames are looked at on the link thread and only the one the
// editor asked for is handed over. Its questions and choosers are dialogs opened with open().
class LayoutEditor : public QWidget {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 1400;
    static constexpr int HEIGHT = 900;

    LayoutEditor(DesktopSession& session, QWidget* parent);
    ~LayoutEditor() override;
    LayoutEditor(const LayoutEditor&) = delete;
    LayoutEditor& operator=(const LayoutEditor&) = delete;

    const LayoutEditorModel& model() const { return _model; }
    // The aircraft whose layout this is: the one its zones are stored under.
    const std::string& aircraft() const { return _model.aircraft_name(); }
    LayoutCanvas* canvas() const { return _canvas; }
    // The loading overlay's text; empty when none is shown.
    QString loading_text() const;
    bool has_background() const;
    // Worker requests under way (tests wait for none).
    int pending() const { return _pending; }

    void refresh_bg();
    void run_discovery();
    void import_aircraft_zip();
    // The import of a chosen archive, the file dialog aside.
    void import_archive(const QString& archive);
    void add_rect();
    void delete_selected();
    void cleanup_invalid_zones();
    void zoom_in();
    void zoom_out();
    void apply_changes();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Opening;

    void _build();
    void _take_link();
    void _load_initial_data(bool then_choose_texture);
    void _on_opening_read(const Opening& read, bool then_choose_texture);
    // The texture chooser, open()ed; `chosen` gets what it returned.
    void _choose_texture(std::function<void(const std::optional<TextureSelection>&)> chosen);
    void _choose_first_texture();
    void _on_texture_chosen(const TextureSelection& chosen, bool at_opening);
    void _try_load_snapshot();
    void _request_specific_texture();
    void _on_scan(const service::ScanReport& report);
    void _handle_bg_data(const core::SharedBytes& bytes, PictureRequest::Accepted accepted);
    void _take_background(const QImage& image, bool keep_canvas_when_items);
    void _apply_auto_zoom(int retry_count);
    void _create_no_2d_panel_config(const std::string& panel_type);
    void _save_imported(const ImportTextureSelection& choice, const std::string& aircraft_id);
    void _apply_confirmed();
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
    // `work` on the worker pool and `done` with its result on the UI thread, while the editor
    // lives; counted in pending().
    template <typename Work, typename Done>
    void _on_worker(Work&& work, Done&& done);

    DesktopSession& _session;
    LayoutEditorModel _model;
    std::shared_ptr<PictureRequest> _request = std::make_shared<PictureRequest>();
    // Set by an import: the zones drawn next belong to the imported aircraft.
    bool _imported = false;
    std::string _loading;
    int _pending = 0;
    QPushButton* _delete = nullptr;
    QComboBox* _name_box = nullptr;
    QScrollArea* _scroll = nullptr;
    LayoutCanvas* _canvas = nullptr;
    QLabel* _overlay = nullptr;
    std::unique_ptr<service::LinkHold> _hold;
};

}  // namespace panelora::ui
