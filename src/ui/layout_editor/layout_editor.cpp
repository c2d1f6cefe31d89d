#include "ui/layout_editor/layout_editor.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/common/window_icon.hpp"
#include "ui/layout_editor/canvas.hpp"
#include "ui/layout_editor/detail.hpp"
#include "ui/main_window/main_window.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;
using namespace editor_detail;

namespace {

constexpr const char* TITLE = "\U0001F4D0 Visual Layout Editor";
constexpr int RAISE_AGAIN_MS = 100;
constexpr int OVERLAY_FALLBACK_X = 400;
constexpr int OVERLAY_FALLBACK_Y = 300;
constexpr int OVERLAY_SMALL_HALF = 50;

std::string aircraft_of(const streaming::PaneloraReceiver& link) {
    std::string name = link.aircraft_name();
    return name.empty() ? std::string(UNKNOWN_AIRCRAFT) : name;
}

}  // namespace

LayoutEditor::LayoutEditor(LayoutEditorDeps deps, QWidget* parent)
    : QWidget(parent, Qt::Window),
      _deps(std::move(deps)),
      _gate(std::make_shared<GuiGate>(_deps.work.gui_queue)),
      _model(aircraft_of(_deps.link)),
      _tasks(_deps.work.workers) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(TITLE);
    resize(WIDTH, HEIGHT);
    if (!_deps.resource_dir.empty()) {
        apply_window_icon(*this, _deps.resource_dir, true);
    }
    _build();
    show();
    raise();
    activateWindow();
    // Window managers may put a new window behind the one that opened it; ask once more.
    _after(RAISE_AGAIN_MS, [this] {
        raise();
        activateWindow();
    });
    _load_initial_data(true);
}

LayoutEditor::~LayoutEditor() {
    _gate->close();
    // The frames go back to whoever had them before the editor.
    _lease.reset();
    _tasks.close();
}

void LayoutEditor::_build() {
    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = make_child<QWidget>(this);
    auto* tools = make_child<QHBoxLayout>(toolbar);
    tools->setContentsMargins(6, 6, 6, 6);
    tools->setSpacing(5);
    // Ten tools and the name box share one row of a 1400-pixel window.
    toolbar->setStyleSheet("QPushButton { padding: 5px 8px; }");
    auto* title = make_child<QLabel>("Visual Layout Editor", toolbar);
    QFont title_font = title->font();
    title_font.setBold(true);
    title->setFont(title_font);
    tools->addWidget(title);

    const auto button = [&](const char* text, void (LayoutEditor::*action)()) {
        auto* made = make_child<QPushButton>(QString::fromUtf8(text), toolbar);
        made->setAutoDefault(false);
        connect(made, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        tools->addWidget(made);
        return made;
    };
    btn_refresh = button("\U0001F504 Refresh Background", &LayoutEditor::refresh_bg);
    btn_rescan = button("\U0001F50D Rescan Texture", &LayoutEditor::run_discovery);
    btn_import = button("\U0001F4C2 Import", &LayoutEditor::import_aircraft_zip);
    btn_add = button("\u2795 Add Panel", &LayoutEditor::add_rect);
    btn_delete = button("\U0001F5D1\uFE0F Delete", &LayoutEditor::delete_selected);
    btn_delete->setObjectName("Danger");
    btn_clean = button("\U0001F9F9 Clean Invalid", &LayoutEditor::cleanup_invalid_zones);
    btn_zoom_in = button("\U0001F50D Zoom +", &LayoutEditor::zoom_in);
    btn_zoom_out = button("\U0001F50D Zoom -", &LayoutEditor::zoom_out);

    auto* name_label = make_child<QLabel>(" | Name:", toolbar);
    name_label->setStyleSheet("color: #aaaaaa;");
    tools->addWidget(name_label);
    name_box = make_child<QComboBox>(toolbar);
    // Editable but read-only: it shows any stored name, and only the list's names can be chosen.
    name_box->setEditable(true);
    name_box->lineEdit()->setReadOnly(true);
    name_box->setMinimumWidth(150);
    for (const char* choice : NAME_CHOICES) {
        name_box->addItem(choice);
    }
    connect(name_box, &QComboBox::activated, this,
            [this](int index) { _on_name_chosen(name_box->itemText(index)); });
    tools->addWidget(name_box);
    tools->addStretch(1);
    btn_apply = button("\u2705 Apply to X-Plane", &LayoutEditor::apply_changes);
    btn_apply->setObjectName("Confirm");
    layout->addWidget(toolbar);

    scroll = make_child<QScrollArea>(this);
    scroll->setWidgetResizable(false);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setStyleSheet("QScrollArea { background: black; border: none; }");
    scroll->viewport()->setStyleSheet("background: black;");
    _canvas = make_child<LayoutCanvas>(
        _model,
        LayoutCanvas::Input{.press = [this](QPointF point) { _on_press(point); },
                            .drag = [this](QPointF point) { _on_drag(point); },
                            .release = [this] { _model.on_release(); },
                            .motion = [this](QPointF point) { _on_motion(point); },
                            .wheel = [this](int delta) { _on_zoom(delta); }},
        scroll);
    scroll->setWidget(_canvas);
    layout->addWidget(scroll, 1);

    _overlay = make_child<QLabel>(scroll);
    QFont overlay_font("Arial", 20);
    overlay_font.setBold(true);
    _overlay->setFont(overlay_font);
    _overlay->setStyleSheet(
        "QLabel { color: #ff9800; background: #1e1e1e; border: 2px solid #ff9800;"
        " padding: 10px; }");
    _overlay->hide();
    _selection_changed();
}

void LayoutEditor::_after(int delay_ms, std::function<void()> step) {
    // The editor is the timer's context: a closed editor's timers never fire.
    QTimer::singleShot(delay_ms, this, std::move(step));
}

// --- Editing --------------------------------------------------------------------------------

void LayoutEditor::_on_press(QPointF canvas) {
    if (_model.on_press(canvas) != PressResult::corner_drag) {
        _selection_changed();
        _redraw();
    }
}

void LayoutEditor::_on_drag(QPointF canvas) {
    if (_model.on_drag(canvas)) {
        _redraw();
    }
}

void LayoutEditor::_on_motion(QPointF canvas) {
    switch (_model.on_motion(canvas)) {
        case PointerShape::size_nw_se:
            _canvas->setCursor(Qt::SizeFDiagCursor);
            break;
        case PointerShape::size_ne_sw:
            _canvas->setCursor(Qt::SizeBDiagCursor);
            break;
        case PointerShape::fleur:
            _canvas->setCursor(Qt::SizeAllCursor);
            break;
        case PointerShape::arrow:
            _canvas->setCursor(Qt::ArrowCursor);
            break;
    }
}

void LayoutEditor::_on_zoom(int delta) {
    _model.on_zoom(delta);
    _redraw();
}

void LayoutEditor::zoom_in() {
    _model.zoom_in();
    _redraw();
}

void LayoutEditor::zoom_out() {
    _model.zoom_out();
    _redraw();
}

void LayoutEditor::add_rect() {
    // The middle of what is seen of the texture: the middle of the view alone lies beyond a
    // texture drawn smaller than the view, where the new panel could never be stored.
    const QRect view(scroll->horizontalScrollBar()->value(), scroll->verticalScrollBar()->value(),
                     scroll->viewport()->width(), scroll->viewport()->height());
    const QRect seen = view.intersected(QRect(QPoint(0, 0), _model.frame().drawing_size()));
    const QRectF area = seen.isEmpty() ? QRectF(view) : QRectF(seen);
    _model.add_rect(area.center());
    _selection_changed();
    _redraw();
}

void LayoutEditor::delete_selected() {
    _model.delete_selected();
    _selection_changed();
    _redraw();
}

void LayoutEditor::cleanup_invalid_zones() {
    const CleanupReport report = _model.cleanup_invalid_zones();
    _selection_changed();
    _redraw();
    _info(qstr(report.title), qstr(report.text));
}

void LayoutEditor::_on_name_chosen(const QString& name) {
    if (_model.selected() != nullptr) {
        _model.set_selected_name(name.toStdString());
        _selection_changed();
        _redraw();
    }
}

void LayoutEditor::_selection_changed() {
    const RectItem* selected = _model.selected();
    btn_delete->setEnabled(selected != nullptr);
    name_box->setEnabled(selected != nullptr);
    name_box->setCurrentText(selected != nullptr ? qstr(selected->name) : QString());
}

void LayoutEditor::_redraw() {
    _canvas->redraw();
    if (_canvas->has_background()) {
        const QSize drawn = _model.frame().drawing_size();
        core::debug(TAG, "Redrew background at ", drawn.width(), "x", drawn.height());
    } else {
        core::debug(TAG, "redraw_all: no bg_image available");
    }
    _place_overlay();
}

// --- Overlay and boxes ----------------------------------------------------------------------

QString LayoutEditor::loading_text() const {
    return _overlay->isVisible() ? _overlay->text() : QString();
}

bool LayoutEditor::has_background() const {
    return _canvas->has_background();
}

void LayoutEditor::_show_loading(const std::string& text) {
    _loading = text;
    _overlay->setText(qstr(text));
    _place_overlay();
}

void LayoutEditor::_hide_loading() {
    _loading.clear();
    _place_overlay();
}

void LayoutEditor::_place_overlay() {
    // The background covers the overlay once it is drawn, as a picture does on a canvas.
    const bool visible = !_loading.empty() && !_canvas->has_background();
    _overlay->setVisible(visible);
    if (!visible) {
        return;
    }
    _overlay->adjustSize();
    const QSize frame = scroll->size();
    const int cx = frame.width() / 2 > OVERLAY_SMALL_HALF ? frame.width() / 2 : OVERLAY_FALLBACK_X;
    const int cy =
        frame.height() / 2 > OVERLAY_SMALL_HALF ? frame.height() / 2 : OVERLAY_FALLBACK_Y;
    _overlay->move(cx - _overlay->width() / 2, cy - _overlay->height() / 2);
    _overlay->raise();
}

void LayoutEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place_overlay();
}

void LayoutEditor::_info(const QString& title, const QString& text) {
    show_message(this, QMessageBox::Information, title, text);
}

void LayoutEditor::_error(const QString& title, const QString& text) {
    show_message(this, QMessageBox::Critical, title, text);
}

}  // namespace panelora::ui
