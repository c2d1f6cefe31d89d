#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/config.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "streaming/receiver.hpp"
#include "ui/common/gui_queue.hpp"
#include "ui/textures/gallery_window.hpp"
#include "ui/view_panels/view_panels_rules.hpp"
#include "xplane/installation.hpp"

class QMenu;
class QWidget;

namespace panelora::ui {

// The texture the user picked for an aircraft without a 2D panel.
struct ManualTextureChoice {
    int id = 0;
    int width = 0;
    int height = 0;
};

// What the view tools work with. The references outlive the tools.
struct ViewToolsDeps {
    QWidget& parent;  // the menu and the message boxes open over it
    core::State& state;
    core::WorkerPool& workers;
    GuiQueue& gui_queue;
    // The desktop's texture link: the one the desktop windows use, beside the service's own.
    streaming::PaneloraReceiver& link;
    const xplane::XplaneInstallation& installation;
    std::function<bool()> xplane_running;
    std::function<bool()> admin_machine;  // UI thread; answers from what is already known
    // Starts X-Plane's executable as a process of its own in `folder`; false when it could not.
    // Empty: a detached process.
    std::function<bool(const std::filesystem::path& program, const std::filesystem::path& folder,
                       std::string& error)>
        start_process = {};
    // The "Kill X-Plane" question; empty: a question box.
    std::function<bool(QWidget* parent)> confirm_kill = {};
    // The manual panel's texture choice; empty: the texture selection dialog.
    std::function<std::optional<ManualTextureChoice>()> choose_manual_texture = {};
    // The windows of the other desktop tools; an empty one leaves its entry disabled.
    std::function<void(int window_id, const std::string& name)> open_desktop_viewer = {};
    std::function<bool()> desktop_viewer_open = [] { return false; };
    std::function<void()> open_layout_editor = {};
    std::function<void()> open_database_viewer = {};
    std::function<void()> start_export = {};
};

// The X-Plane badge's launch and the "View Panels" menu with what its entries open.
//
// Threads: the UI thread. Process probes, the link's state and file look-ups are read on the
// worker pool and come back through the queue; the menu's retries are timers of the UI thread.
class ViewTools : public QObject {
  public:
    explicit ViewTools(ViewToolsDeps deps);
    ~ViewTools() override;
    ViewTools(const ViewTools&) = delete;
    ViewTools& operator=(const ViewTools&) = delete;

    // Closes the texture gallery, ends the way back into the queue and waits for the tools'
    // worker tasks; before the link and the window's queue go away.
    void shutdown();

    void launch_xplane();
    void open_view_menu();
    void open_viewer_and_switch(int window_id, const std::string& name);
    void open_manual_panel();
    void open_texture_selector();

    // The menu last shown (null before the first); it stays until the next one.
    QMenu* menu() const;
    // The texture gallery while it is open, else null.
    TextureSelector* texture_gallery() const { return _gallery.data(); }
    int view_retry_count() const { return _retries; }

  private:
    // Reads what the menu needs; worker thread.
    ViewMenuFacts _gather_facts() const;
    void _on_facts(const ViewMenuFacts& facts);
    void _show_menu(const ViewMenuFacts& facts);
    void _on_launch_plan(const XplaneLaunch& plan);
    void _post(GuiQueue::Action action) { _gate->post(std::move(action)); }

    ViewToolsDeps _deps;
    std::shared_ptr<GuiGate> _gate;
    int _retries = 0;
    bool _menu_pending = false;  // a look is under way: another click waits for its menu
    QPointer<QMenu> _menu;
    QPointer<TextureSelector> _gallery;
    // Last: closed first, before anything its tasks reach goes away.
    core::TaskGroup _tasks;
};

}  // namespace panelora::ui
