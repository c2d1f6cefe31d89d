#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "core/formats/shared_bytes.hpp"
#include "ui/viewer/command_search_dialog.hpp"
#include "ui/viewer/viewer_rules.hpp"

class QLabel;
class QTimer;

namespace panelora::service {
class LinkHold;
}

namespace panelora::ui {

class DesktopSession;

// "Desktop Viewer - {name}": one cockpit display live in a window of its own, optionally full
// screen, and a touch panel of learned click spots. It holds the desktop's link for as long as it
// is open; the frames of its window reach it through that hold, are decoded and scaled on the
// worker pool (one at a time, the newest waiting), and only then is the window painted again, so
// an unchanged display costs nothing. The image keeps its aspect ratio; click spots are fractions
// of it. A lost link is shown in the window ("link lost"), which stays open, with whatever dialog
// it has open, and shows the display again once the link is back. Closing deletes it and gives
// its hold on the window back.
//
// Threads: UI thread; frames arrive on the link thread and are handed over.
class DesktopViewer : public QWidget {
    Q_OBJECT

  public:
    // `texture`: a texture the plugin is asked to stream under its own id (an aircraft without a
    // 2D panel), rather than one of the plugin's windows.
    DesktopViewer(DesktopSession& session, QWidget* parent, int window_id, std::string window_name,
                  std::optional<long long> texture = std::nullopt);
    ~DesktopViewer() override;
    DesktopViewer(const DesktopViewer&) = delete;
    DesktopViewer& operator=(const DesktopViewer&) = delete;

    int window_id() const { return _window_id; }
    const std::optional<std::string>& key() const { return _key; }
    bool learn_mode() const { return _learn_mode; }
    bool fullscreen() const { return _fullscreen; }
    bool link_lost() const { return _link_lost; }
    QSize last_img_size() const { return _last_img_size; }
    // Frames decoded and shown since opening.
    long long frames_shown() const { return _frames_shown; }
    // Paints since opening (what an idle viewer must not add to).
    long long paints() const { return _paints; }
    // The learn mode's command search while it is open.
    CommandSearchDialog* command_search() const { return _search.data(); }

    void toggle_fullscreen();
    void leave_fullscreen();
    void toggle_learn_mode();
    void refresh_background();
    // A left click at a point of the window.
    void click_at(QPointF point);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    struct Mailbox;

    void _tick();
    void _take_frame();
    void _decode(core::SharedBytes bytes);
    void _on_decoded(DecodedFrame frame);
    void _rescale();
    void _on_rescaled(qint64 source, QImage scaled);
    void _load_click_maps();
    void _save_click_maps();
    void _learn(const ClickRect& rect);
    FrameSizing _sizing() const;
    // Where the image is drawn: the window, less the hint's strip while the hint shows.
    QRect _canvas() const;
    QRect _area() const;
    void _place_hint();

    DesktopSession& _session;
    const int _window_id;
    const std::string _window_name;
    const std::optional<std::string> _key;
    bool _learn_mode = false;
    bool _fullscreen = false;
    bool _link_lost = false;
    bool _error_logged = false;
    QSize _last_img_size{0, 0};
    std::string _title;
    std::optional<QString> _message;

    std::shared_ptr<Mailbox> _mailbox;
    core::SharedBytes _waiting;  // a newer image than the one being decoded
    bool _decoding = false;
    bool _rescaling = false;
    bool _rescale_again = false;
    QImage _full;         // the last good image as decoded
    QImage _scaled;       // scaled to where it is drawn
    FrameBuffers _spare;  // for the next decode
    long long _frames_shown = 0;
    long long _paints = 0;

    QLabel* _hint = nullptr;
    QTimer* _timer = nullptr;
    QPointer<CommandSearchDialog> _search;
    std::unique_ptr<service::LinkHold> _hold;
};

}  // namespace panelora::ui
