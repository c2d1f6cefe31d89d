#pragma once

#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/config.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "layouts/export/export_manager.hpp"
#include "layouts/export/export_view.hpp"
#include "service/streams/receiver_picture_source.hpp"
#include "streaming/receiver.hpp"
#include "ui/common/gui_queue.hpp"
#include "ui/export/export_progress_window.hpp"

namespace panelora::ui {

// What the export window works with. The references outlive the window.
struct ExportWindowDeps {
    QWidget& parent;  // the progress window and the message boxes open over it
    const core::Config& config;
    core::State& state;
    core::WorkerPool& workers;
    GuiQueue& gui_queue;
    // The desktop's texture link: the export takes its pictures from it.
    streaming::PaneloraReceiver& link;
    // Handed to every export: its working folder, the X-Plane folder, how a folder is shown.
    layouts::ExportOptions options;
};

// The export's settings on the desktop: the archive goes into "exports" in the application's
// data folder, since the working folder of an installed program may be "/" or read-only; a
// folder is shown by handing its file URL to `open_url` (empty: the desktop's file browser).
layouts::ExportOptions desktop_export_options(
    const core::Config& config,
    std::function<std::optional<std::filesystem::path>()> resolve_xplane_path,
    std::function<void(const std::string& url)> open_url);

// The desktop side of the aircraft export: starts exports and shows them. Each start makes a
// new ExportManager over the texture link, unless the last one is still busy (then the start
// does nothing, as a second start of one export does).
//
// Threads: the UI thread, apart from post(), which any thread may call; the actions it hands
// over run on the UI thread through the window's queue, and never after shutdown().
class ExportWindow final : public layouts::ExportView {
  public:
    explicit ExportWindow(ExportWindowDeps deps);
    ~ExportWindow() override;
    ExportWindow(const ExportWindow&) = delete;
    ExportWindow& operator=(const ExportWindow&) = delete;

    // The View Panels menu's "Export Aircraft".
    void start_export();
    // Ends the export under way (giving the link back and waiting for its worker task, which the
    // cancel cuts short), closes the progress window and stops the hand-over; before the link
    // and the queue go away.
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

    ExportWindowDeps _deps;
    std::shared_ptr<GuiGate> _gate;
    service::ReceiverPictureSource _pictures;
    QPointer<ExportProgressWindow> _window;
    // Last: goes first, while everything it reaches is still there.
    std::unique_ptr<layouts::ExportManager> _manager;
};

}  // namespace panelora::ui
