/*
 * Assembles the editor window from a toolbar, a canvas in a scroll area and a loading overlay,
 * around one model that holds the rectangles, the selection and the zoom. Editing tools and mouse
 * callbacks go to the model first; the handler then calls _selection_changed() to bring the
 * toolbar in line and _redraw() to resize and repaint the canvas, as far as the action needs them.
 * The overlay follows the _loading text alone, and _place_overlay() centres it again after redraws
 * and resizes.
 */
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

namespace panelora::ui {

namespace fs = std::filesystem;
using namespace editor_detail;

namespace {

constexpr const char* TITLE = "\U0001F4D0 Visual Layout Editor";
constexpr int RAISE_AGAIN_MS = 100;
constexpr int OVERLAY_FALLBACK_X = 400;
constexpr int OVERLAY_FALLBACK_Y = 300;
constexpr int OVERLAY_SMALL_HALF = 50;

// The link may report an empty name, in which case the model starts with the UNKNOWN_AIRCRAFT
// placeholder.
std::string aircraft_of(const service::DesktopLink& link) {
    std::string name = link.aircraft_name();
    return name.empty() ? std::string(UNKNOWN_AIRCRAFT) : name;
}

}  // namespace

// The editor deletes itself when closed, so it must be created with new, and a plain pointer to it
// dangles afterwards. _build() has to come before anything that touches the canvas, the overlay or
// the toolbar, since it creates them.
LayoutEditor::LayoutEditor(DesktopSession& session, QWidget* parent)
    : QWidget(parent, Qt::Window), _session(session), _model(aircraft_of(session.port().link())) {
    setObjectName("LayoutEditor");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(TITLE);
    resize(WIDTH, HEIGHT);
    apply_window_icon(*this, _session.resource(""), true);
    _build();
    _take_link();
    show();
    raise();
    activateWindow();
    // Window managers may put a new window behind the one that opened it; ask once more.
    QTimer::singleShot(RAISE_AGAIN_MS, this, [this] {
        // The editor is the timer's context object, so this call is dropped if the editor is
        // deleted within the delay.
        raise();
        activateWindow();
    });
    _load_initial_data(true);
}

// The hold goes with the editor: the texture it had streamed is withdrawn, and the link stops
// after the grace period when nothing else holds it.
LayoutEditor::~LayoutEditor() = default;

// Creates the child widgets, which Qt's parent links then own. The closing _selection_changed()
// needs both the Delete button and the name box, so it stays after them.
void LayoutEditor::_build() {
    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = make_child<QWidget>(this);
    auto* tools = make_child<QHBoxLayout>(toolbar);
    tools->setContentsMargins(6, 6, 6, 6);
    tools->setSpacing(4);
    // Ten tools and the name box share one row of a 1400-pixel window, symbols drawn in colour.
    toolbar->setStyleSheet("QPushButton { padding: 5px 6px; }");
    auto* title = make_child<QLabel>("Visual Layout Editor", toolbar);
    QFont title_font = title->font();
    title_font.setBold(true);
    title->setFont(title_font);
    tools->addWidget(title);

    // Adds one tool to the row and ties its click to a member function. The helper captures locals
    // by reference and is good only during _build(), while the connected lambda holds its own
    // copies of `this` and `action`.
    const auto button = [&](const char* name, const char* text, void (LayoutEditor::*action)(),
                            const char* role = nullptr) {
        QPushButton* made = make_button(toolbar, name, text, role);
        connect(made, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        tools->addWidget(made);
        return made;
    };
    button("RefreshBackgroundButton", "\U0001F504 Refresh Background", &LayoutEditor::refresh_bg);
    button("RescanTextureButton", "\U0001F50D Rescan Texture", &LayoutEditor::run_discovery);
    button("ImportButton", "\U0001F4C2 Import", &LayoutEditor::import_aircraft_zip);
    button("AddPanelButton", "\u2795 Add Panel", &LayoutEditor::add_rect);
    // Kept in a member because _selection_changed() switches it on and off.
    _delete =
        button("DeleteButton", "\U0001F5D1\uFE0F Delete", &LayoutEditor::delete_selected, "Danger");
    button("CleanInvalidButton", "\U0001F9F9 Clean Invalid", &LayoutEditor::cleanup_invalid_zones);
    button("ZoomInButton", "\U0001F50D Zoom +", &LayoutEditor::zoom_in);
    button("ZoomOutButton", "\U0001F50D Zoom -", &LayoutEditor::zoom_out);

    auto* name_label = make_child<QLabel>(" | Name:", toolbar);
    name_label->setStyleSheet("color: #aaaaaa;");
    tools->addWidget(name_label);
    _name_box = make_child<QComboBox>(toolbar);
    _name_box->setObjectName("NameBox");
    // Editable but read-only: it shows any stored name, and only the list's names can be chosen.
    _name_box->setEditable(true);
    _name_box->lineEdit()->setReadOnly(true);
    _name_box->setMinimumWidth(150);
    for (const char* choice : NAME_CHOICES) {
        _name_box->addItem(choice);
    }
    // activated fires only when the user picks an entry. The setCurrentText() call in
    // _selection_changed() does not trigger it, so showing a name never writes it back to the
    // model.
    connect(_name_box, &QComboBox::activated, this,
            [this](int index) { _on_name_chosen(_name_box->itemText(index)); });
    tools->addWidget(_name_box);
    tools->addStretch(1);
    button("ApplyButton", "\u2705 Apply to X-Plane", &LayoutEditor::apply_changes, "Confirm");
    layout->addWidget(toolbar);

    _scroll = make_child<QScrollArea>(this);
    // The canvas sets its own size from the zoom; a resizable scroll area would stretch it to the
    // view and override that.
    _scroll->setWidgetResizable(false);
    _scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _scroll->setStyleSheet("QScrollArea { background: black; border: none; }");
    _scroll->viewport()->setStyleSheet("background: black;");
    // The canvas reads _model by reference, so it sees edits without being handed them, but
    // repaints only when told to. Release goes straight to the model, with no redraw after it.
    _canvas = make_child<LayoutCanvas>(
        _model,
        LayoutCanvas::Input{.press = [this](QPointF point) { _on_press(point); },
                            .drag = [this](QPointF point) { _on_drag(point); },
                            .release = [this] { _model.on_release(); },
                            .motion = [this](QPointF point) { _on_motion(point); },
                            .wheel = [this](int delta) { _on_zoom(delta); }},
        _scroll);
    _scroll->setWidget(_canvas);
    layout->addWidget(_scroll, 1);

    // A child of the scroll area and not of the canvas, so it stays in place while the canvas
    // scrolls beneath it.
    _overlay = make_child<QLabel>(_scroll);
    _overlay->setObjectName("LoadingOverlay");
    QFont overlay_font("Arial", 20);
    overlay_font.setBold(true);
    _overlay->setFont(overlay_font);
    _overlay->setStyleSheet(
        "QLabel { color: #ff9800; background: #1e1e1e; border: 2px solid #ff9800;"
        " padding: 10px; }");
    _overlay->hide();
    _selection_changed();
}

// --- Editing --------------------------------------------------------------------------------

void LayoutEditor::_on_press(QPointF canvas) {
    // Any result but a corner drag is taken as a possible change of selection. A corner drag needs
    // no repaint yet, as the moves that follow bring their own.
    if (_model.on_press(canvas) != PressResult::corner_drag) {
        _selection_changed();
        _redraw();
    }
}

void LayoutEditor::_on_drag(QPointF canvas) {
    // The model says whether the move changed anything to draw; otherwise the paint is saved.
    if (_model.on_drag(canvas)) {
        _redraw();
    }
}

void LayoutEditor::_on_motion(QPointF canvas) {
    switch (_model.on_motion(canvas)) {
        case PointerShape::size_nw_se:
            // Qt's FDiag cursor runs from top left to bottom right, and BDiag is the other
            // diagonal.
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
    // The zoom alters the drawing size, so the redraw also resizes the canvas, and with it the
    // scroll range.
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
    const QRect view(_scroll->horizontalScrollBar()->value(), _scroll->verticalScrollBar()->value(),
                     _scroll->viewport()->width(), _scroll->viewport()->height());
    // A texture drawn 500x400 in an unscrolled 1400x800 view leaves 500x400 seen, so the panel is
    // centred on (250, 200) and not on (700, 400), which lies outside the texture.
    const QRect seen = view.intersected(QRect(QPoint(0, 0), _model.frame().drawing_size()));
    // When no part of the texture is in view, the middle of the view has to do.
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
    // The toolbar and canvas are refreshed before the report is shown, since the cleanup may have
    // removed the selected rectangle.
    _selection_changed();
    _redraw();
    _info(qstr(report.title), qstr(report.text));
}

void LayoutEditor::_on_name_chosen(const QString& name) {
    // A name chosen with nothing selected is ignored. Otherwise the box is filled again from the
    // model, so it shows the name as stored.
    if (_model.selected() != nullptr) {
        _model.set_selected_name(name.toStdString());
        _selection_changed();
        _redraw();
    }
}

// Has to follow each change of the selection or of the selected name. Without a selection both
// controls are disabled and the box is emptied, so no old name lingers.
void LayoutEditor::_selection_changed() {
    const RectItem* selected = _model.selected();
    _delete->setEnabled(selected != nullptr);
    _name_box->setEnabled(selected != nullptr);
    _name_box->setCurrentText(selected != nullptr ? qstr(selected->name) : QString());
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
    // isVisible() is also false while the editor itself is hidden, so the result can be empty
    // although a loading text is set.
    return _overlay->isVisible() ? _overlay->text() : QString();
}

bool LayoutEditor::has_background() const {
    return _canvas->has_background();
}

void LayoutEditor::_show_loading(const std::string& text) {
    // This string, not the label's visibility, decides whether the overlay shows; later redraws
    // and resizes read it again.
    _loading = text;
    _overlay->setText(qstr(text));
    _place_overlay();
}

void LayoutEditor::_hide_loading() {
    _loading.clear();
    _place_overlay();
}

void LayoutEditor::_place_overlay() {
    // Shown whenever its text is set, over a background too: a refresh or a new texture then
    // says what it is waiting for rather than leaving the old picture as if nothing happened.
    const bool visible = !_loading.empty();
    _overlay->setVisible(visible);
    if (!visible) {
        return;
    }
    // The label must have its final size first, because half of it is subtracted to centre the
    // overlay.
    _overlay->adjustSize();
    const QSize frame = _scroll->size();
    // A scroll area not yet laid out can be tiny, so a half of 50 or less gives way to a fixed
    // position: a width of 1000 gives 500, while a width of 80 gives 400.
    const int cx = frame.width() / 2 > OVERLAY_SMALL_HALF ? frame.width() / 2 : OVERLAY_FALLBACK_X;
    const int cy =
        frame.height() / 2 > OVERLAY_SMALL_HALF ? frame.height() / 2 : OVERLAY_FALLBACK_Y;
    _overlay->move(cx - _overlay->width() / 2, cy - _overlay->height() / 2);
    _overlay->raise();
}

void LayoutEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new window size moves the centre, and no layout manages the overlay, so it has to be
    // placed by hand.
    _place_overlay();
}

void LayoutEditor::_info(const QString& title, const QString& text) {
    show_message(this, QMessageBox::Information, title, text);
}

void LayoutEditor::_error(const QString& title, const QString& text) {
    show_message(this, QMessageBox::Critical, title, text);
}

}  // namespace panelora::ui
