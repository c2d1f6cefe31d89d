#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "layouts/export/export_manager.hpp"
#include "layouts/export/export_view.hpp"
#include "ui/export/export_progress_window.hpp"

namespace panelora::ui {

class DesktopSession;

// The export's settings on the desktop: the archive goes into "exports" in the application's
// data folder, since the working folder of an installed program may be "/" or read-only; a folder
// is shown by handing its file URL to the desktop (the file browser).
layouts::ExportOptions desktop_export_options(DesktopSession& session);

// The desktop side of the aircraft export: starts exports and shows them. Each start makes a new
// ExportManager over the desktop link's picture source (a hold of its own while the export takes
// pictures, beside the windows' holds), unless the last one is still busy (then the start does
// nothing, as a second start of one export does).
//
// Threads: the UI thread, apart from post(), which any thread may call; the actions it hands over
// run on the UI thread through the hand-over, and never once the window has gone.
class ExportWindow final : public layouts::ExportView {
  public:
    // `parent`: the progress window and the message boxes open over it. `options`: where the
    // export works and how it waits; by default the desktop's (desktop_export_options).
    ExportWindow(DesktopSession& session, QWidget& parent,
                 std::optional<layouts::ExportOptions> options = std::nullopt);
    ~ExportWindow() override;
    ExportWindow(const ExportWindow&) = delete;
    ExportWindow& operator=(const ExportWindow&) = delete;

    // The View Panels menu's "Export Aircraft".
    void start_export();
    // Ends the export under way (giving the link back and waiting for its worker task, which the
    // cancel cuts short) and closes the progress window.
    void shutdown();

    // The progress window while it is open, else null.
    ExportProgressWindow* progress_window() const { return _window.data(); }
    // The export of the last start (null before the first).
    const layouts::ExportManager* manager() const { return _manager.get(); }

    // layouts::ExportView
    void post(std::function<void()> action) override;
    void show_progress() override;
    void close_progress() override;
    void set_status(const std::string& text) override;
    void set_progress(double fraction) override;
    void show_error(const std::string& title, const std::string& text) override;
    void show_info(const std::string& title, const std::string& text) override;
    void ask_yes_no(const std::string& title, const std::string& text,
                    std::function<void(bool yes)> answer) override;

  private:
    // The progress window's "Cancel" or close.
    void _cancel();

    DesktopSession& _session;
    QWidget& _parent;
    layouts::ExportOptions _options;
    // Guards what post() hands over: gone with the window, so that nothing reaches it after.
    std::unique_ptr<QObject> _alive = std::make_unique<QObject>();
    QPointer<QObject> _guard{_alive.get()};
    QPointer<ExportProgressWindow> _window;
    // Last: goes first, while everything it reaches is still there.
    std::unique_ptr<layouts::ExportManager> _manager;
};

}  // namespace panelora::ui
