#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/desktop/desktop_port.hpp"
#include "ui/view_panels/view_panels_rules.hpp"

class QMenu;
class QWidget;

namespace panelora::ui {

class DesktopSession;
class ToolWindows;

// Starts a program as a process of its own in `folder`, with `arguments`; false (and `error`
// set) when it could not. Any thread.
bool start_detached(const LaunchCommand& command, std::string& error);

// The X-Plane badge's launch and the "View Panels" menu, whose entries open their windows through
// the tool windows' owner. While the menu is being put together and shown it holds the desktop's
// link, so that the plugin's windows are there to be listed.
//
// Threads: the UI thread. The process probe, the link's state and file look-ups are read on the
// quick lane of the workers and come back through the hand-over; the menu's retries are timers of
// the UI thread.
class ViewTools : public QObject {
    Q_OBJECT

  public:
    ViewTools(DesktopSession& session, ToolWindows& tools, QWidget& parent);
    ~ViewTools() override;
    ViewTools(const ViewTools&) = delete;
    ViewTools& operator=(const ViewTools&) = delete;

    void launch_xplane();
    void open_view_menu();
    void open_viewer_and_switch(int window_id, const std::string& name);

    // The menu last shown (null before the first); it stays until the next one.
    QMenu* menu() const;
    int view_retry_count() const { return _retries; }

  private:
    void _on_facts(const ViewMenuFacts& facts);
    void _show_menu(const ViewMenuFacts& facts);
    void _on_launch_plan(const XplaneLaunch& plan, const std::string& failure);

    DesktopSession& _session;
    ToolWindows& _tools;
    QWidget& _parent;
    int _retries = 0;
    bool _menu_pending = false;  // a look is under way: another click waits for its menu
    QPointer<QMenu> _menu;
    std::unique_ptr<service::LinkHold> _hold;
};

}  // namespace panelora::ui
