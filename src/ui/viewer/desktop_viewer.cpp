/*
 * Shows one X-Plane window as a live picture and sends commands for clicks on learned spots. The
 * link thread leaves frames in a mailbox; the UI thread takes the newest, has it decoded on a
 * worker, and swaps the result in for paintEvent. At most one decode and one rescale are under way
 * per viewer, with flags that are touched on the UI thread alone. Click spots are fractions of the
 * image, held in a table that belongs to the session, and learn mode adds to it through the
 * command search dialog. A timer follows the link's state and keeps the title current.
 */
#include "ui/viewer/desktop_viewer.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/viewer/command_search_dialog.hpp"

namespace panelora::ui {

namespace {

constexpr int MARK_DIAMETER = 8;
constexpr int MARK_MARGIN = 15;
constexpr int HINT_HEIGHT = 24;
const char* const LINK_LOST_TEXT = "Link lost: waiting for X-Plane and its plugin...";

}  // namespace

// The newest frame of the viewer's window, handed from the link thread to the UI thread: only
// the newest waits, and only the first of a burst asks the UI thread to take it.
struct DesktopViewer::Mailbox {
    std::mutex mutex;
    core::SharedBytes newest;
    // True when the UI thread has to be told.
    bool put(core::SharedBytes image) {
        // If three frames arrive before the UI thread gets to run, the first returns true and the
        // others false: one call is posted, and it takes the third frame.
        const std::lock_guard lock(mutex);
        const bool was_empty = !newest;
        newest = std::move(image);
        return was_empty;
    }
    core::SharedBytes take() {
        const std::lock_guard lock(mutex);
        // Leaving the slot empty is what makes the next put() ask for the UI thread again.
        return std::exchange(newest, nullptr);
    }
};

// The key for click spots comes from a title made without debug mode or frame rate, so it does not
// shift when _tick changes the visible title.
DesktopViewer::DesktopViewer(DesktopSession& session, QWidget* parent, int window_id,
                             std::string window_name, std::optional<long long> texture)
    : QWidget(parent, Qt::Window),
      _session(session),
      _window_id(window_id),
      _window_name(std::move(window_name)),
      _key(window_key(viewer_title(_window_name, false, 0))),
      _mailbox(std::make_shared<Mailbox>()) {
    setObjectName("DesktopViewer");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent covers every pixel
    setFocusPolicy(Qt::StrongFocus);
    _title = viewer_title(_window_name, false, 0);
    setWindowTitle(qstr(_title));
    resize(VIEWER_WIDTH, VIEWER_HEIGHT);

    _hint = make_child<QLabel>(VIEWER_HINT, this);
    _hint->setObjectName("ViewerHint");
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setWordWrap(true);  // a display narrower than the hint still shows all of it
    _hint->setStyleSheet("QLabel { color: white; background: black; }");
    _hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    _place_hint();
    QTimer::singleShot(VIEWER_HINT_MS, this, [this] {
        _hint->hide();
        _rescale();  // the image takes the hint's strip back
        update();
    });

    _load_click_maps();

    // The callback runs on the link thread. It shares ownership of the mailbox, which therefore
    // lives as long as the callback does, and `self` ties the posted call to this viewer.
    const QPointer<QObject> self(this);
    _hold =
        session.port().link().hold([this, self, mailbox = _mailbox, &handover = session.handover()](
                                       const core::SharedBytes& image, int id) {
            // put() stands last, so a frame of another window or an empty one cannot push out the
            // frame that waits.
            if (id == _window_id && image && !image->empty() && mailbox->put(image)) {
                handover.post(self, [this] { _take_frame(); });
            }
        });
    _hold->set_active_window(_window_id);
    // The window is entered in the session's state before the subscriptions are synchronised; the
    // destructor keeps the same order with release_window.
    _session.state().hold_window(_window_id);
    _hold->sync_subscriptions();
    if (texture) {
        _hold->scan_texture(*texture);
    }

    show();
    raise();
    activateWindow();
    setFocus();

    _timer = make_child<QTimer>(this);
    connect(_timer, &QTimer::timeout, this, [this] { _tick(); });
    _timer->start(VIEWER_TICK_MS);
}

DesktopViewer::~DesktopViewer() {
    core::log("[Viewer] Closing window ", _window_id, ". Cleaning up subscription...");
    if (!_session.state().release_window(_window_id)) {
        _hold->sync_subscriptions();  // no app streams it: the plugin may stop
    }
    // The hold goes with the viewer: the last one's end stops the link after the grace period.
}

// The worker part captures the files and the state but not the viewer. The table is replaced in
// the second part, on the UI thread, where painting and clicks read it.
void DesktopViewer::_load_click_maps() {
    _session.handover().run(
        this,
        [files = _session.click_maps().files, &state = _session.state()] {
            return files->load(click_map_aircraft(*state.LAST_PLUGIN_INFO.load()));
        },
        [this](const ClickMapLoad& loaded) {
            if (loaded.kind == ClickMapLoad::Kind::missing) {
                return;  // the table in memory stays
            }
            _session.click_maps().table = loaded.table;
            // Spots are painted in learn mode only, so otherwise a new table needs no repaint.
            if (_learn_mode) {
                update();
            }
        });
}

// The job gets its own copy of the table, so later learning cannot change it halfway through a
// save. Versions are drawn on the UI thread in the order of the requests, whichever job runs
// first. No viewer is captured, so a save still pending when the window closes does not depend on
// it.
void DesktopViewer::_save_click_maps() {
    ClickMaps& maps = _session.click_maps();
    const std::uint64_t version = ++maps.version;
    _session.handover().run(
        [files = maps.files, table = maps.table, version, &state = _session.state()] {
            files->save(click_map_aircraft(*state.LAST_PLUGIN_INFO.load()), table, version);
        });
}

void DesktopViewer::_tick() {
    const bool connected = _session.port().link().connected();
    // The two flags are opposites while nothing changes, so equal values mean a change: both false
    // is a link just lost, both true a link just returned. Logging and repainting thus happen once
    // per change, not at each tick.
    if (connected == _link_lost) {
        _link_lost = !connected;
        if (_link_lost) {
            core::log("[Viewer] Connection lost. Window ", _window_id, " waits for the link.");
            _message = QString(LINK_LOST_TEXT);
        } else {
            _message.reset();
        }
        update();
    }
    const bool debug_mode = _session.state().DEBUG_MODE;
    double fps = 0;
    if (debug_mode && !_link_lost) {
        const auto rates = _session.port().link().window_fps();
        const auto rate = rates.find(_window_id);
        fps = rate != rates.end() ? rate->second : 0.0;
    }
    std::string title = viewer_title(_window_name, debug_mode, fps);
    // Without debug mode the title stays the same from tick to tick, and the window is not
    // touched.
    if (title != _title) {
        _title = std::move(title);
        setWindowTitle(qstr(_title));
    }
}

void DesktopViewer::_take_frame() {
    if (core::SharedBytes image = _mailbox->take()) {
        _decode(std::move(image));
    }
}

// Reads the widget and its screen on the UI thread and packs the values up, as a worker must not
// ask widgets. Without a screen, `available` stays an invalid size.
FrameSizing DesktopViewer::_sizing() const {
    QSize available;
    if (const QScreen* shown_on = screen()) {
        available = shown_on->availableSize();
    }
    return {_canvas().size(), _fullscreen, _last_img_size, available};
}

QRect DesktopViewer::_canvas() const {
    QRect canvas = rect();
    if (_hint->isVisible()) {
        // QRect's bottom is the last row inside it: a hint starting at 576 gives bottom 575, a
        // canvas 576 rows high.
        canvas.setBottom(_hint->geometry().top() - 1);  // the hint never covers the display
    }
    return canvas;
}

// Painting, rescaling and click look-up all take the image's place from here, which keeps a spot
// under the picture it was learned on.
QRect DesktopViewer::_area() const {
    const QRect canvas = _canvas();
    return image_area(canvas.size(), _full.size()).translated(canvas.topLeft());
}

// Starts a decode or, while one runs, parks the frame for _on_decoded. If frames 2 and 3 arrive
// during the decode of frame 1, frame 3 overwrites 2 and is decoded next. Old image buffers travel
// with the job to be filled again.
void DesktopViewer::_decode(core::SharedBytes bytes) {
    if (_decoding) {
        _waiting = std::move(bytes);  // only the newest waits
        return;
    }
    _decoding = true;
    const bool posted = _session.handover().run(
        this,
        [bytes = std::move(bytes), sizing = _sizing(), spare = std::move(_spare)]() mutable {
            return std::make_shared<DecodedFrame>(decode_frame(*bytes, sizing, std::move(spare)));
        },
        [this](const std::shared_ptr<DecodedFrame>& frame) { _on_decoded(std::move(*frame)); });
    if (!posted) {
        _decoding = false;  // the pool is full or stopping; the next frame tries again
    }
}

void DesktopViewer::_on_decoded(DecodedFrame frame) {
    // Cleared first, because the _decode call at the end of this method would otherwise just park
    // the frame again.
    _decoding = false;
    _spare.decoded = std::move(frame.decoded);
    // A null image means the decode failed. The picture on screen stays, and only the first
    // failure is logged, so a run of bad frames does not flood the log.
    if (frame.full.isNull()) {
        if (!_error_logged) {
            _error_logged = true;
            core::log("[Viewer] Error in update_loop: ", frame.error);
        }
    } else {
        const QSize image_size = frame.full.size();
        // Resizing happens when the image's size changes, not at each frame, so a size the user
        // gave the window lasts. In fullscreen the new size is not recorded either, so the first
        // frame after leaving it can still trigger the resize.
        if (image_size != _last_img_size && !_fullscreen) {
            _last_img_size = image_size;
            resize(window_size_for_image(image_size, _sizing().available));
        }
        // The images shown until now become the next decode's buffers (an image shown at its
        // own size is its own scaled image: one buffer, not two).
        if (_scaled.cacheKey() != _full.cacheKey()) {
            _spare.scaled = std::move(_scaled);
        }
        // Overwriting _scaled before _full is handed on drops a share the two may have in one
        // buffer. QImage copies a shared buffer on write, which would defeat the reuse.
        _scaled = std::move(frame.scaled);
        _spare.full = std::move(_full);
        _full = std::move(frame.full);
        ++_frames_shown;
        if (!_message) {
            update();
        }
        // The decode used the sizes of the moment it was posted; the window may have changed
        // since.
        if (_scaled.size() != _area().size()) {
            _rescale();
        }
    }
    if (_waiting) {
        _decode(std::exchange(_waiting, nullptr));
    }
}

// Scales the current image on a worker, one job at a time; a request during a job is remembered
// and served by _on_rescaled. The captured QImage shares its pixels, so nothing is copied here,
// and its cache key tells later which image the result was made from.
void DesktopViewer::_rescale() {
    if (_full.isNull()) {
        return;
    }
    if (_rescaling) {
        _rescale_again = true;
        return;
    }
    _rescaling = true;
    const bool posted = _session.handover().run(
        this,
        [full = _full, area = _area().size()] {
            return std::make_pair(full.cacheKey(), scale_for_area(full, area));
        },
        [this](const std::pair<qint64, QImage>& scaled) {
            _on_rescaled(scaled.first, scaled.second);
        });
    if (!posted) {
        // The flag must fall when no job was taken, or later requests would wait for a result that
        // does not come. Until then paintEvent stretches the old image.
        _rescaling = false;
    }
}

void DesktopViewer::_on_rescaled(qint64 source, QImage scaled) {
    _rescaling = false;
    // A frame that arrived during the scaling has replaced _full; the result then shows an older
    // picture and is dropped.
    if (source == _full.cacheKey()) {
        _scaled = std::move(scaled);
        update();
    }
    // Repeats until the image fits: if the area grew from 800 to 900 wide during the job, the 800
    // wide result is followed by a job for 900.
    if (_rescale_again || _scaled.size() != _area().size()) {
        _rescale_again = false;
        _rescale();
    }
}

// In a window 100 high, a wrapped text of 70 asks for 76 and gets 50. At a height of 40 the half
// would be 20, but the strip keeps its minimum of 24.
void DesktopViewer::_place_hint() {
    // Wrapped on a narrow display, but never over more than the lower half of it.
    const int hint_height = std::min(std::max(HINT_HEIGHT, _hint->heightForWidth(width()) + 6),
                                     std::max(HINT_HEIGHT, height() / 2));
    _hint->setGeometry(0, height() - hint_height, width(), hint_height);
}

void DesktopViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The hint is placed before _area() is read, since the canvas ends at the hint's top edge.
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
    // A message hides the picture and the learn marks, while frames go on being decoded behind it.
    if (_message) {
        painter.fillRect(canvas, Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(canvas, Qt::AlignCenter | Qt::TextWordWrap, *_message);
        return;
    }
    const QRect area = _area();
    if (_full.isNull()) {
        painter.fillRect(canvas, Qt::black);
        painter.setPen(Qt::gray);
        painter.drawText(canvas, Qt::AlignCenter, "Waiting for game...");
    } else {
        // The widget promises to paint each pixel itself, so without this fill old content would
        // stay visible in the bands and behind the hint's strip.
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
    painter.setRenderHint(QPainter::Antialiasing);
    if (_key) {
        QFont small = painter.font();
        small.setPointSize(8);
        painter.setFont(small);
        for (const ClickMapping& mapping : mappings_of(_session.click_maps().table, *_key)) {
            // Fractions become pixels of the present area: left 0.25 in an area 800 wide that
            // starts at 10 is drawn at 210.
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
    // The dot marks learn mode even on a window without a key. In a window 800 wide it starts at
    // 777, 15 pixels from the right edge.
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

// The first press of a double click has already gone to mousePressEvent; the second comes here and
// is not treated as a click on a spot.
void DesktopViewer::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        toggle_fullscreen();
    }
}

void DesktopViewer::toggle_fullscreen() {
    _fullscreen = !_fullscreen;
    if (_fullscreen) {
        // The hint is not brought back on leaving fullscreen, so the image keeps the whole height.
        _hint->hide();
        showFullScreen();
    } else {
        showNormal();
    }
}

void DesktopViewer::leave_fullscreen() {
    // Escape in a normal window does nothing; showNormal() would undo a maximised one.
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
    _hold->request_texture_id();
    // The message goes by time, not on a frame's arrival. With the link lost it stays, and _tick
    // clears it when the link returns.
    QTimer::singleShot(VIEWER_REFRESH_MS, this, [this] {
        if (!_link_lost) {
            _message.reset();
        }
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
    // Learn mode returns before the look-up, so teaching a spot sends no command to X-Plane.
    if (_learn_mode) {
        _learn(learned_rect(u, v));
        return;
    }
    if (!_key) {
        return;
    }
    if (const auto command = find_click(_session.click_maps().table, *_key, u, v)) {
        core::log("[Viewer] Click match! Sending Command: ", *command);
        _session.port().send_xplane_command(*command);
    }
}

void DesktopViewer::_learn(const ClickRect& rect) {
    if (!_key) {
        // Nothing chosen could be kept: say so rather than let the choice look stored.
        show_message(this, QMessageBox::Information, "Learn Mode",
                     qstr("Clicks cannot be learned on \"" + _window_name +
                          "\": only displays whose name holds MID, LEFT or RIGHT keep click "
                          "spots."));
        return;
    }
    if (_search) {
        _search->raise();
        return;  // one spot at a time
    }
    _search = make_child<CommandSearchDialog>(this, "Learn Click - Search Command");
    _search->setAttribute(Qt::WA_DeleteOnClose);
    // The spot is captured by value, as the dialog is not waited for and the answer comes much
    // later. `finished` is emitted while the dialog still exists, so its result can be read here;
    // a cancel leaves it absent and the table unchanged.
    connect(_search, &QDialog::finished, this, [this, rect, dialog = _search.data()](int) {
        const std::optional<std::string> command = dialog->result();
        if (!command || command->empty()) {
            return;
        }
        add_mapping(_session.click_maps().table, *_key, rect, *command);
        core::log("[Viewer] Saved mapping: ", *command, " at ", rect_text(rect));
        // Comes after add_mapping, because the save copies the table at the moment of the call.
        _save_click_maps();
        update();
    });
    // open() returns at once, so frames and ticks go on while the user searches.
    _search->open();
}

}  // namespace panelora::ui
