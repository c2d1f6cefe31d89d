#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "layouts/export/export_view.hpp"
#include "layouts/export/ftp_upload.hpp"
#include "layouts/export/picture_source.hpp"

namespace panelora::layouts {

struct ExportOptions {
    // Where the temporary folder and the archive go (created when missing); empty: the process's
    // current folder.
    std::filesystem::path working_dir;
    // The X-Plane folder as the installation knows it; unset: none known.
    std::function<std::optional<std::filesystem::path>()> resolve_xplane_path;
    // Shows a folder in the file browser; unset: "xdg-open".
    std::function<void(const std::filesystem::path&)> open_folder;
    // How long the export waits for the plugin's pictures.
    std::chrono::milliseconds watchdog_timeout{std::chrono::seconds(60)};
    // The pause on "Status: Upload Complete!" before the window closes.
    std::chrono::milliseconds upload_done_pause{std::chrono::seconds(1)};
    // Listening per batch of dataref values, and the silence that ends it early.
    std::chrono::milliseconds fetch_listen{1000};
    std::chrono::milliseconds fetch_silence{500};
    std::uint16_t ftp_port = 21;
};

// The aircraft export: collects every candidate texture picture of the loaded aircraft from the
// companion plugin, its identity and its dataref values from X-Plane, packs them into
// "{author}_{icao}.zip" in the working folder, and then uploads the archive to the maker's FTP
// server or shows its folder, as the user chooses.
//
// Threads: start_export() and cancel_export() come from the user-interface thread. The scan-start
// and picture callbacks run on the picture source's link thread; processing, upload and the
// time-out run as tasks of the worker pool (the time-out a delayed task, not a thread of its own).
// Every field below `_mutex` is guarded by it. Everything shown goes through ExportView::post.
// While an export waits for pictures it holds the source's picture and scan-start callbacks, and
// gives both back whenever the export ends. A cancel stops the work under way (the fetch, the
// zipping, the upload) through `_cancel`, which the worker checks between and within its steps.
class ExportManager {
  public:
    ExportManager(const core::Config& config, core::State& state, core::WorkerPool& workers,
                  PictureSource& pictures, ExportView& view, ExportOptions options = {});
    // Gives the picture source back, cuts the processing or upload under way short and waits for
    // it.
    ~ExportManager();
    ExportManager(const ExportManager&) = delete;
    ExportManager& operator=(const ExportManager&) = delete;

    // Begins an export; does nothing while one (or its processing or upload) is still running.
    void start_export();
    // The window's "Cancel" button and closing the window. Ends the export: a processing under
    // way stops soon after (its scratch folder removed, no archive written, no upload question),
    // and an upload is aborted, its partial file removed from the server, without an error box.
    void cancel_export();

    bool is_exporting() const;
    // No export, processing, upload question or upload is under way (nor winding down after a
    // cancel): the manager may be dropped without waiting for anything.
    bool idle() const;
    // The archive of the last export that got that far; empty before.
    std::filesystem::path final_zip_path() const;

  private:
    struct Lifeline;

    void _on_gallery_start(long long count);
    void _on_image_received(const core::SharedBytes& img_data, int win_id);
    void _process_export();
    Json _fetch_dataref_values(const std::vector<std::string>& datarefs);
    void _prompt_upload();
    void _on_upload_answer(bool upload);
    void _upload_file();
    void _upload_worker();
    void _open_folder();
    void _finish_export(bool success, const std::string& error);
    void _watchdog(std::uint64_t generation);

    // Throws ExportCancelled once a cancel came; processing, worker thread.
    void _check_cancel() const;
    // Caller holds _mutex.
    void _take_over_pictures_locked();
    void _end_export_locked();
    // Closes the window and, on failure, shows why.
    void _report_end(bool success, const std::string& error);
    // Runs `work` on the pool; `not_run` instead when the pool does not take it or drops it.
    void _launch_worker(std::function<void()> work, const std::function<void()>& not_run);
    // Hands a change of the window to the user-interface thread; dropped once this manager is gone.
    void _ui(std::function<void(ExportView&)> change);
    void _status(const std::string& text);

    const core::Config& _config;
    core::State& _state;
    PictureSource& _pictures;
    ExportView& _view;
    ExportOptions _options;
    FtpAccount _ftp;
    std::shared_ptr<Lifeline> _lifeline;
    std::atomic<bool> _stopping{false};
    // The work of the current export is to stop: set by a cancel and by the destructor, cleared
    // by the next start.
    std::atomic<bool> _cancel{false};

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _is_exporting = false;
    bool _waiting_for_pictures = false;
    // Processing, the upload question or the upload is under way (possibly after a cancel).
    bool _busy = false;
    std::uint64_t _generation = 0;
    long long _total_images = 0;
    long long _received_images = 0;
    std::map<int, core::SharedBytes> _images_data;
    std::filesystem::path _final_zip_path;
    bool _holding_pictures = false;
    PictureSource::PictureCallback _previous_picture_callback;
    PictureSource::ScanStartCallback _previous_scan_start_callback;

    core::TaskGroup _tasks;
};

}  // namespace panelora::layouts
