#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/formats/shared_bytes.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "streaming/receiver.hpp"
#include "ui/common/gui_queue.hpp"
#include "ui/viewer/viewer_rules.hpp"

class QLabel;
class QTimer;

namespace panelora::ui {

// The learn mode's choice of a command: the command, or none when the user cancelled. It must
// return only once the choice is made, as a modal dialog does.
using CommandChooser = std::function<std::optional<std::string>(QWidget* parent)>;

// What a viewer works with. The references outlive the viewer.
struct DesktopViewerDeps {
    core::State& state;
    streaming::PaneloraReceiver& link;  // the desktop's texture link
    GuiQueue& gui_queue;
    core::WorkerPool& workers;
    ClickMaps& click_maps;  // shared by every viewer
    // Runs work off the UI thread on a group that outlives the viewer (its last subscription
    // change may still be under way when it is gone).
    std::function<void(std::function<void()>)> run_on_worker;
    // Sends an X-Plane command; called on the UI thread, so it must not block.
    std::function<void(const std::string& command)> send_xplane_command;
    CommandChooser choose_command = {};  // empty: the "Learn Click - Search Command" dialog
};

// "Desktop Viewer - {name}": one cockpit display live in a window of its own, optionally full
// screen, and a touch panel of learned click spots. Every 30 ms it looks at the link's newest
// image of its window; a new image is decoded and scaled on the worker pool (one at a time, the
// newest waiting), and only then is the window painted again, so an unchanged display costs
// nothing but the look. The image keeps its aspect ratio; click spots are fractions of it.
// Destroying the viewer (closing deletes it) gives its hold on the window back.
//
// Threads: UI thread; decodes run on the worker pool and come back through the window's queue.
class DesktopViewer : public QWidget {
  public:
    DesktopViewer(DesktopViewerDeps deps, QWidget* parent, int window_id, std::string window_name);
    ~DesktopViewer() override;
    DesktopViewer(const DesktopViewer&) = delete;
    DesktopViewer& operator=(const DesktopViewer&) = delete;

    int window_id() const { return _window_id; }
    const std::optional<std::string>& key() const { return _key; }
    bool learn_mode() const { return _learn_mode; }
    bool fullscreen() const { return _fullscreen; }
    bool running() const { return _running; }
    QSize last_img_size() const { return _last_img_size; }
    // Frames decoded and shown since opening.
    long long frames_shown() const { return _frames_shown; }
    // Paints since opening (what an idle viewer must not add to).
    long long paints() const { return _paints; }

    void toggle_fullscreen();
    void leave_fullscreen();
    void toggle_learn_mode();
    void refresh_background();
    // A left click at a point of the window.
    void click_at(QPointF point);

    QLabel* lbl_hint = nullptr;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void _tick();
    void _decode(core::SharedBytes bytes);
    void _on_decoded(DecodedFrame frame);
    void _rescale();
    void _on_rescaled(qint64 source, QImage scaled);
    void _load_click_maps();
    void _save_click_maps();
    // Gives the window back (once): REQUESTED_WINDOWS, the plugin's subscriptions, the link.
    void _release();
    FrameSizing _sizing() const;
    QRect _area() const;
    void _place_hint();

    DesktopViewerDeps _deps;
    const int _window_id;
    const std::string _window_name;
    const std::optional<std::string> _key;
    bool _learn_mode = false;
    bool _fullscreen = false;
    bool _running = true;
    bool _released = false;
    bool _error_logged = false;
    QSize _last_img_size{0, 0};
    std::string _title;
    std::optional<QString> _message;

    core::SharedBytes _seen;     // the newest image taken from the link
    core::SharedBytes _waiting;  // a newer image than the one being decoded
    bool _decoding = false;
    bool _rescaling = false;
    bool _rescale_again = false;
    QImage _full;         // the last good image as decoded
    QImage _scaled;       // scaled to where it is drawn
    FrameBuffers _spare;  // for the next decode
    long long _frames_shown = 0;
    long long _paints = 0;

    QTimer* _timer = nullptr;
    std::shared_ptr<GuiGate> _gate;
    // Last: closed first, while what its tasks reach still exists.
    core::TaskGroup _tasks;
};

}  // namespace panelora::ui
