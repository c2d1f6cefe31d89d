#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/configuration/config.hpp"
#include "core/configuration/settings_store.hpp"
#include "core/platform/process_probes.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "xplane/installation.hpp"

namespace panelora::ui {

class Desktop;
class DesktopSession;
class ServerGUI;
class ToolWindows;
class ViewTools;

struct DesktopOptions {
    const core::Config& config;
    core::State& state;
    core::SettingsStore& settings;
    core::WorkerPool& workers;
    core::LogQueue& log_queue;
    // Runs on a worker once the event loop has run 500 ms and the service listens.
    // Given a copy of the service's installation, on a worker.
    std::function<void(const xplane::XplaneInstallation&)> deferred_startup = {};
    core::SimulatorProbes probes = {};
    std::function<std::string()> local_ip = {};  // null: the machine's
    std::filesystem::path autostart_entry = {};  // empty: the user's
    std::filesystem::path machine_id_file = {};  // empty: /etc/machine-id
    std::filesystem::path resource_dir = {};     // empty: "resources" beside the executable
    std::filesystem::path addon_temp_dir = {};   // empty: the system's temporary folder
    // How a second start of the program reaches this one: called with `show`, which brings the
    // window back (from the tray too) and may be called from any thread, when the desktop starts,
    // and with an empty function (withdrawn) before its queue goes, as the single-instance
    // guard's on_show_request() takes them. Empty: a second start is not heard.
    std::function<void(std::function<void()> show)> on_show_request = {};
    // Ends the event loop with an exit code; empty: the application's (tests end their own).
    std::function<void(int)> exit_event_loop = {};
    // Called once the window is up, before the event loop runs (tests and tools drive it).
    std::function<void(Desktop&)> on_window = {};
};

// The desktop front end put together: the session (the service, the link, the hand-over), the
// main window with its panels, the owner of the tool windows and the view tools, wired by
// signals. Ends in the reverse order: the tool windows first, so that nothing they started
// reaches the window, the queue or the service after them.
//
// Threads: the UI thread.
class Desktop {
  public:
    explicit Desktop(const DesktopOptions& options);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Shows the window, or with "Start minimized" hides it to the tray straight away (to the
    // task bar where there is no tray), so that it never appears.
    void show_at_start();

    DesktopSession& session() { return *_session; }
    ServerGUI& window() { return *_window; }
    ToolWindows& tools() { return *_tools; }
    ViewTools& view_tools() { return *_view_tools; }

  private:
    std::unique_ptr<DesktopSession> _session;
    std::unique_ptr<ServerGUI> _window;
    std::unique_ptr<ToolWindows> _tools;
    ViewTools* _view_tools = nullptr;  // a child of the window
};

// The desktop front end on the calling (UI) thread: the theme, the service with the main
// window, the event loop until "Exit Application" or the tray's "Quit". Returns the loop's exit
// code once the service has stopped and its thread is joined; the workers are the caller's to
// stop. An application object must exist.
int run_desktop(const DesktopOptions& options);

}  // namespace panelora::ui
