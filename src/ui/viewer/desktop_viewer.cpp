#include "ui/viewer/desktop_viewer.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/viewer/command_search_dialog.hpp"

namespace panelora::ui {

namespace {

constexpr int MARK_DIAMETER = 8;
constexpr int MARK_MARGIN = 15;
constexpr int HINT_HEIGHT = 24;

std::optional<std::string> search_command(QWidget* parent) {
    CommandSearchDialog dialog(parent, "Learn Click - Search Command");
    dialog.exec();
    return dialog.result();
}

}  // namespace

DesktopViewer::DesktopViewer(DesktopViewerDeps deps, QWidget* parent, int window_id,
                             std::string window_name)
    : QWidget(parent, Qt::Window),
      _deps(std::move(deps)),
      _window_id(window_id),
      _window_name(std::move(window_name)),
      _key(window_key(viewer_title(_window_name, false, 0))),
      _gate(std::make_shared<GuiGate>(_deps.gui_queue)),
      _tasks(_deps.workers) {
    if (!_deps.choose_command) {
        _deps.choose_command = search_command;
    }
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent covers every pixel
    setFocusPolicy(Qt::StrongFocus);
    _title = viewer_title(_window_name, false, 0);
    setWindowTitle(qstr(_title));
    resize(VIEWER_WIDTH, VIEWER_HEIGHT);

    lbl_hint = make_child<QLabel>(VIEWER_HINT, this);
    lbl_hint->setAlignment(Qt::AlignCenter);
    lbl_hint->setWordWrap(true);  // a display narrower than the hint still shows all of it
    lbl_hint->setStyleSheet("QLabel { color: white; background: black; }");
    lbl_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    _place_hint();
    QTimer::singleShot(VIEWER_HINT_MS, lbl_hint, [hint = lbl_hint] { hint->hide(); });

    _load_click_maps();

    _deps.state.hold_window(_window_id);
    _deps.run_on_worker([&link = _deps.link] { link.sync_subscriptions(); });

    show();
    raise();
    activateWindow();
    setFocus();

    _timer = make_child<QTimer>(this);
    connect(_timer, &QTimer::timeout, this, [this] { _tick(); });
    _timer->start(VIEWER_TICK_MS);
}

DesktopViewer::~DesktopViewer() {
    _release();
    _gate->close();
    _tasks.close();
}

void DesktopViewer::closeEvent(QCloseEvent* event) {
    _release();
    QWidget::closeEvent(event);
}

void DesktopViewer::_release() {
    if (_released) {
        return;
    }
    _released = true;
    core::log("[Viewer] Closing window ", _window_id, ". Cleaning up subscription...");
    _running = false;
    if (_timer != nullptr) {
        _timer->stop();
    }
    if (_deps.state.release_window(_window_id)) {
        return;  // an app (or another viewer) still streams it
    }
    _deps.run_on_worker([&state = _deps.state, &link = _deps.link] {
        link.sync_subscriptions();
        if (state.REQUESTED_WINDOWS().empty() && link.running()) {
            core::debug("[DEBUG] No more active viewers. Stopping PaneloraReceiver...");
            link.stop();
        }
    });
}

void DesktopViewer::_load_click_maps() {
    const std::shared_ptr<ClickMapFiles> files = _deps.click_maps.files;
    _deps.run_on_worker([files, gate = _gate, this, &state = _deps.state] {
        const std::string aircraft = click_map_aircraft(*state.LAST_PLUGIN_INFO.load());
        ClickMapLoad loaded = files->load(aircraft);
        if (loaded.kind == ClickMapLoad::Kind::missing) {
            return;  // the table in memory stays
        }
        gate->post([this, table = std::move(loaded.table)]() mutable {
            _deps.click_maps.table = std::move(table);
            if (_learn_mode) {
                update();
            }
        });
    });
}

void DesktopViewer::_save_click_maps() {
    const std::uint64_t version = ++_deps.click_maps.version;
    _deps.run_on_worker([files = _deps.click_maps.files, table = _deps.click_maps.table, version,
                         &state = _deps.state] {
        files->save(click_map_aircraft(*state.LAST_PLUGIN_INFO.load()), table, version);
    });
}

void DesktopViewer::_tick() {
    if (!_running) {
        return;
    }
    try {
        if (!_deps.link.connected()) {
            core::log("[Viewer] Connection lost. Closing window ", _window_id);
            close();
            return;
        }
        const auto images = _deps.link.window_images();
        const auto found = images.find(_window_id);
        if (found != images.end() && found->second && found->second != _seen) {
            _seen = found->second;
            _decode(_seen);
        }
    } catch (const std::exception& error) {
        if (!_error_logged) {
            _error_logged = true;
            core::log("[Viewer] Error in update_loop: ", error.what());
        }
    }
    const bool debug_mode = _deps.state.DEBUG_MODE;
    double fps = 0;
    if (debug_mode) {
        const auto rates = _deps.link.window_fps();
        const auto rate = rates.find(_window_id);
        fps = rate != rates.end() ? rate->second : 0.0;
    }
    std::string title = viewer_title(_window_name, debug_mode, fps);
    if (title != _title) {
        _title = std::move(title);
        setWindowTitle(qstr(_title));
    }
}

FrameSizing DesktopViewer::_sizing() const {
    QSize available;
    if (const QScreen* shown_on = screen()) {
        available = shown_on->availableSize();
    }
    return {size(), _fullscreen, _last_img_size, available};
}

QRect DesktopViewer::_area() const {
    return image_area(size(), _full.size());
}

void DesktopViewer::_decode(core::SharedBytes bytes) {
    if (_decoding) {
        _waiting = std::move(bytes);  // only the newest waits
        return;
    }
    _decoding = true;
    const bool posted = _tasks.post([gate = _gate, this, bytes = std::move(bytes),
                                     sizing = _sizing(), spare = std::move(_spare)]() mutable {
        DecodedFrame frame = decode_frame(*bytes, sizing, std::move(spare));
        gate->post([this, frame = std::move(frame)]() mutable { _on_decoded(std::move(frame)); });
    });
    if (!posted) {
        _decoding = false;  // the pool is full or stopping; the next new image tries again
        _seen.reset();
    }
}

void DesktopViewer::_on_decoded(DecodedFrame frame) {
    _decoding = false;
    _spare.decoded = std::move(frame.decoded);
    if (frame.full.isNull()) {
        if (!_error_logged) {
            _error_logged = true;
            core::log("[Viewer] Error in update_loop: ", frame.error);
        }
    } else {
        const QSize image_size = frame.full.size();
        if (image_size != _last_img_size && !_fullscreen) {
            _last_img_size = image_size;
            resize(window_size_for_image(image_size, _sizing().available));
        }
        // The images shown until now become the next decode's buffers (an image shown at its
        // own size is its own scaled image: one buffer, not two).
        if (_scaled.cacheKey() != _full.cacheKey()) {
            _spare.scaled = std::move(_scaled);
        }
        _scaled = std::move(frame.scaled);
        _spare.full = std::move(_full);
        _full = std::move(frame.full);
        ++_frames_shown;
        if (!_message) {
            update();
        }
        if (_scaled.size() != _area().size()) {
            _rescale();
        }
    }
    if (_waiting) {
        core::SharedBytes next = std::move(_waiting);
        _waiting.reset();
        _decode(std::move(next));
    }
}

void DesktopViewer::_rescale() {
    if (_full.isNull()) {
        return;
    }
    if (_rescaling) {
        _rescale_again = true;
        return;
    }
    _rescaling = true;
    const bool posted = _tasks.post([gate = _gate, this, full = _full, area = _area().size()] {
        QImage scaled = scale_for_area(full, area);
        gate->post([this, source = full.cacheKey(), scaled = std::move(scaled)]() mutable {
            _on_rescaled(source, std::move(scaled));
        });
    });
    if (!posted) {
        _rescaling = false;
    }
}

void DesktopViewer::_on_rescaled(qint64 source, QImage scaled) {
    _rescaling = false;
    if (source == _full.cacheKey()) {
        _scaled = std::move(scaled);
        update();
    }
    if (_rescale_again || _scaled.size() != _area().size()) {
        _rescale_again = false;
        _rescale();
    }
}

void DesktopViewer::_place_hint() {
    // Wrapped on a narrow display, but never over more than the lower half of it.
    const int hint_height = std::min(std::max(HINT_HEIGHT, lbl_hint->heightForWidth(width()) + 6),
                                     std::max(HINT_HEIGHT, height() / 2));
    lbl_hint->setGeometry(0, height() - hint_height, width(), hint_height);
}

void DesktopViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place_hint();
    if (!_full.isNull() && _scaled.size() != _area().size()) {
        _rescale();
    }
}

void DesktopViewer::paintEvent(QPaintEvent* /*event*/) {
    if (width() <= 1 || height() <= 1) {
        return;
    }
    ++_paints;
    QPainter painter(this);
    const QRect canvas = rect();
    if (_message) {
        painter.fillRect(canvas, Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(canvas, Qt::AlignCenter, *_message);
        return;
    }
    if (_full.isNull()) {
        painter.fillRect(canvas, Qt::black);
        painter.setPen(Qt::gray);
        painter.drawText(canvas, Qt::AlignCenter, "Waiting for game...");
    } else {
        const QRect area = _area();
        if (area != canvas) {
            painter.fillRect(canvas, Qt::black);  // the bands beside an image of another shape
        }
        if (_scaled.size() == area.size()) {
            painter.drawImage(area.topLeft(), _scaled);
        } else {
            painter.drawImage(area, _scaled);  // until the rescale for the new size is back
        }
    }
    if (!_learn_mode) {
        return;
    }
    const QRect area = _area();
    painter.setRenderHint(QPainter::Antialiasing);
    if (_key) {
        QFont small = painter.font();
        small.setPointSize(8);
        painter.setFont(small);
        for (const ClickMapping& mapping : mappings_of(_deps.click_maps.table, *_key)) {
            const QRectF spot(area.left() + mapping.rect.left * area.width(),
                              area.top() + mapping.rect.top * area.height(),
                              (mapping.rect.right - mapping.rect.left) * area.width(),
                              (mapping.rect.bottom - mapping.rect.top) * area.height());
            painter.setPen(QPen(Qt::red, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(spot);
            painter.drawText(spot.topLeft() + QPointF(0, -3), qstr(mapping.command));
        }
    }
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::red);
    painter.drawEllipse(width() - MARK_MARGIN - MARK_DIAMETER, MARK_MARGIN, MARK_DIAMETER,
                        MARK_DIAMETER);
}

void DesktopViewer::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    if (event->key() == Qt::Key_F11) {
        toggle_fullscreen();
    } else if (event->key() == Qt::Key_Escape) {
        leave_fullscreen();
    } else if (control && event->key() == Qt::Key_L) {
        toggle_learn_mode();
    } else if (control && event->key() == Qt::Key_R) {
        refresh_background();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void DesktopViewer::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        click_at(event->position());
    }
}

void DesktopViewer::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        toggle_fullscreen();
    }
}

void DesktopViewer::toggle_fullscreen() {
    _fullscreen = !_fullscreen;
    if (_fullscreen) {
        lbl_hint->hide();
        showFullScreen();
    } else {
        showNormal();
    }
}

void DesktopViewer::leave_fullscreen() {
    if (_fullscreen) {
        _fullscreen = false;
        showNormal();
    }
}

void DesktopViewer::toggle_learn_mode() {
    _learn_mode = !_learn_mode;
    update();
}

void DesktopViewer::refresh_background() {
    core::log("[Viewer] Refresh Background Requested (Ctrl+R)");
    _message = QStringLiteral("Refreshing Background...");
    update();
    _deps.run_on_worker([&link = _deps.link] { link.request_texture_id(); });
    QTimer::singleShot(VIEWER_REFRESH_MS, this, [this] {
        _message.reset();
        update();
    });
}

void DesktopViewer::click_at(QPointF point) {
    const std::optional<QPointF> spot = click_fraction(point, _area());
    if (!spot) {
        return;
    }
    const double u = spot->x();
    const double v = spot->y();
    if (_learn_mode) {
        const std::optional<std::string> command = _deps.choose_command(this);
        if (!command || command->empty() || !_key) {
            return;
        }
        const ClickRect rect = learned_rect(u, v);
        add_mapping(_deps.click_maps.table, *_key, rect, *command);
        core::log("[Viewer] Saved mapping: ", *command, " at ", rect_text(rect));
        _save_click_maps();
        update();
        return;
    }
    if (!_key) {
        return;
    }
    if (const auto command = find_click(_deps.click_maps.table, *_key, u, v)) {
        core::log("[Viewer] Click match! Sending Command: ", *command);
        _deps.send_xplane_command(*command);
    }
}

}  // namespace panelora::ui
