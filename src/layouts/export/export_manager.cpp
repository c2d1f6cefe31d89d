/*
 * Runs an aircraft export from the texture scan to a finished zip and its optional upload.
 * start_export takes over the picture source's callbacks; the last expected picture hands
 * processing to a worker, which fills a scratch folder, zips it and has the view ask about
 * uploading. Under _mutex, _is_exporting marks a running export or upload, while _busy lasts from
 * the last picture until the archive is dealt with; a new export needs both clear. _cancel is
 * polled between steps, and whichever step sees it clears _busy. View changes are posted, and late
 * callbacks are stopped by the lifeline.
 */
#include "layouts/export/export_manager.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/formats/wire_json.hpp"
#include "core/formats/zip_archive.hpp"
#include "core/platform/files.hpp"
#include "core/platform/os_services.hpp"
#include "core/runtime/logger.hpp"
#include "layouts/export/dataref_fetch.hpp"
#include "layouts/export/export_package.hpp"

namespace panelora::layouts {

namespace fs = std::filesystem;

// Lets callbacks handed to the picture source and actions handed to the view outlive the manager
// harmlessly: each runs under a shared lock and only while the manager is alive; the destructor
// takes the lock exclusively, so it waits for one that is running.
struct ExportManager::Lifeline {
    std::shared_mutex mutex;
    bool alive = true;

    template <typename Work>
    void run(Work&& work) {
        // Held for the whole of the work, so the work must not destroy the manager: the destructor
        // would wait for this very lock.
        const std::shared_lock lock(mutex);
        if (alive) {
            work();
        }
    }
};

namespace {

// The export's work could not be handed to the worker pool.
constexpr const char* WORKERS_BUSY = "The server is busy or shutting down.";

// Thrown inside the processing when a cancel came; never leaves it.
struct ExportCancelled {};

std::string receiving_status(long long received, long long total) {
    return "Status: Receiving Textures (" + std::to_string(received) + "/" + std::to_string(total) +
           ")...";
}

void write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream output(file, std::ios::binary | std::ios::trunc);
    output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check because buffered bytes may fail only when flushed. A file that could
    // not be opened ends in the same check.
    output.close();
    if (!output) {
        throw std::runtime_error("Cannot write " + file.string() + ": " + std::strerror(errno));
    }
}

// The export's scratch folder in the working folder, removed with its content whatever happens.
// Its name is unique so that two exports of one process never share it.
class ScratchFolder {
  public:
    // The try covers the member initialiser, so a failure to create the folder is rethrown with
    // the parent path in its message.
    explicit ScratchFolder(const fs::path& parent) try : _folder("temp_export_", parent) {
    } catch (const std::exception& error) {
        throw std::runtime_error("Cannot create a temporary folder in " + parent.string() + ": " +
                                 error.what());
    }

    const fs::path& path() const { return _folder.path(); }

  private:
    core::TemporaryFolder _folder;
};

}  // namespace

ExportManager::ExportManager(const core::Config& config, core::State& state,
                             core::WorkerPool& workers, PictureSource& pictures, ExportView& view,
                             ExportOptions options)
    : _config(config),
      _state(state),
      _pictures(pictures),
      _view(view),
      _options(std::move(options)),
      _lifeline(std::make_shared<Lifeline>()),
      _tasks(workers) {
    // The error_code overload keeps the constructor from throwing when the current folder cannot
    // be read; the path then stays empty.
    if (_options.working_dir.empty()) {
        std::error_code error;
        _options.working_dir = fs::current_path(error);
    }
    if (!_options.open_folder) {
        _options.open_folder = core::platform::open_in_file_browser;
    }
    // Copied once, so later changes to the configuration do not reach the uploads of this manager.
    const core::Deployment& deployment = _config.deployment;
    _ftp.host = deployment.FTP_HOST;
    _ftp.port = _options.ftp_port;
    _ftp.user = deployment.FTP_USER;
    _ftp.password = deployment.FTP_PASS;
    _ftp.directory = deployment.FTP_DIRECTORY;
    _ftp.ca_bundle = _config.CA_BUNDLE;
}

ExportManager::~ExportManager() {
    {
        // Taken and released before _mutex. A callback that is still running may need _mutex, so
        // waiting for it with _mutex held would deadlock.
        const std::unique_lock lock(_lifeline->mutex);
        _lifeline->alive = false;
    }
    {
        const std::lock_guard lock(_mutex);
        _stopping = true;
        _cancel = true;
        _changed.notify_all();
        // Gives the picture callbacks back to their previous owners before the manager goes away.
        _end_export_locked();
    }
    // Drops the waiting work (the time-out among it) and waits for the running fetch or upload,
    // which _stopping has cut short.
    _tasks.close();
}

bool ExportManager::is_exporting() const {
    const std::lock_guard lock(_mutex);
    return _is_exporting;
}

// Stricter than is_exporting: while the upload question is open, _is_exporting is already false
// but _busy is still true.
bool ExportManager::idle() const {
    const std::lock_guard lock(_mutex);
    return !_is_exporting && !_busy;
}

fs::path ExportManager::final_zip_path() const {
    const std::lock_guard lock(_mutex);
    return _final_zip_path;
}

// The posted closure owns a share of the lifeline, so the alive check still works when the view
// runs it after the manager is gone.
void ExportManager::_ui(std::function<void(ExportView&)> change) {
    _view.post([lifeline = _lifeline, change = std::move(change), &view = _view] {
        lifeline->run([&] { change(view); });
    });
}

void ExportManager::_status(const std::string& text) {
    _ui([text](ExportView& view) { view.set_status(text); });
}

void ExportManager::start_export() {
    {
        const std::lock_guard lock(_mutex);
        if (_is_exporting || _busy) {
            return;
        }
    }
    if (!_pictures.connected()) {
        _ui([](ExportView& view) { view.show_error("Error", "Not connected to X-Plane Plugin."); });
        return;
    }
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(_mutex);
        // Checked again because the lock was free while connected() ran, and another thread may
        // have started an export meanwhile.
        if (_is_exporting || _busy) {
            return;
        }
        _is_exporting = true;
        _waiting_for_pictures = true;
        _cancel = false;
        _images_data.clear();
        _total_images = 0;
        _received_images = 0;
        _final_zip_path.clear();
        // Ties the time-out to this export: if export 1's time-out fires during export 2, it
        // compares 1 with 2 and returns.
        generation = ++_generation;
        // Posted before the callbacks are installed, so it goes ahead of any status that an
        // arriving picture posts.
        _ui([](ExportView& view) { view.show_progress(); });
        _take_over_pictures_locked();
    }
    // A time-out of an earlier export finds another generation and does nothing.
    if (!_tasks.post_after(_options.watchdog_timeout,
                           [this, generation] { _watchdog(generation); })) {
        core::log("[ExportManager] ", WORKERS_BUSY);
        // Without a time-out, a missing picture would leave the export waiting for good, so it
        // ends here instead.
        _finish_export(false, WORKERS_BUSY);
        return;
    }
    _status("Status: Requesting Texture Scan...");
    // Sent last, when the callbacks and the time-out are in place to deal with the answer.
    _pictures.send_command("G+");
}

// The caller holds _mutex. Both exchanges hand back the callbacks that were installed until now,
// to be restored when the export ends.
void ExportManager::_take_over_pictures_locked() {
    const auto lifeline = _lifeline;
    auto previous_scan_start = _pictures.exchange_scan_start_callback(
        [this, lifeline](long long count) { lifeline->run([&] { _on_gallery_start(count); }); });
    auto previous_picture = _pictures.exchange_picture_callback(
        [this, lifeline](const core::SharedBytes& image, int id) {
            lifeline->run([&] { _on_image_received(image, id); });
        });
    // If the manager already holds the source, the callbacks handed back are its own, and saving
    // them would lose the real previous ones.
    if (!_holding_pictures) {
        _previous_scan_start_callback = std::move(previous_scan_start);
        _previous_picture_callback = std::move(previous_picture);
        _holding_pictures = true;
    }
}

// The caller holds _mutex. Calling it again does no harm, as the callbacks are given back only
// while _holding_pictures is set. It leaves _busy alone, which belongs to the step still under
// way.
void ExportManager::_end_export_locked() {
    _is_exporting = false;
    _waiting_for_pictures = false;
    _changed.notify_all();
    if (_holding_pictures) {
        _pictures.exchange_picture_callback(std::move(_previous_picture_callback));
        _pictures.exchange_scan_start_callback(std::move(_previous_scan_start_callback));
        _previous_picture_callback = nullptr;
        _previous_scan_start_callback = nullptr;
        _holding_pictures = false;
    }
}

void ExportManager::_report_end(bool success, const std::string& error) {
    _ui([success, error](ExportView& view) {
        view.close_progress();
        if (!success) {
            view.show_error("Export Failed", error);
        }
    });
}

// Locks _mutex itself, so callers must not hold it. It does not clear _busy; a caller that set it
// does that afterwards.
void ExportManager::_finish_export(bool success, const std::string& error) {
    {
        const std::lock_guard lock(_mutex);
        _end_export_locked();
    }
    _report_end(success, error);
}

// Closes the progress at once but leaves _busy set, so a new export stays refused until the
// running step has noticed the cancel.
void ExportManager::cancel_export() {
    {
        const std::lock_guard lock(_mutex);
        if (_is_exporting || _busy) {
            core::log("[ExportManager] Export cancelled.");
        }
        // The processing or upload under way sees it and stops.
        _cancel = true;
        // Wakes the pause after a finished upload, which would otherwise run to its end.
        _changed.notify_all();
        _end_export_locked();
    }
    _ui([](ExportView& view) { view.close_progress(); });
}

// Leaving by exception unwinds the processing, which removes the scratch folder on the way out.
void ExportManager::_check_cancel() const {
    if (_cancel) {
        throw ExportCancelled{};
    }
}

void ExportManager::_watchdog(std::uint64_t generation) {
    {
        // Ended in the same step as the check, so a picture arriving now cannot start processing.
        const std::lock_guard lock(_mutex);
        // The time-out covers only the wait for pictures. Once the last one has arrived,
        // processing may take longer than that.
        if (_stopping || generation != _generation || !_waiting_for_pictures) {
            return;
        }
        _end_export_locked();
    }
    core::log("[ExportManager] Timeout reached!");
    _report_end(false, "Timeout: Not all images received.");
}

void ExportManager::_on_gallery_start(long long count) {
    {
        const std::lock_guard lock(_mutex);
        if (!_waiting_for_pictures) {
            return;
        }
        core::log("[ExportManager] Gallery Start: ", count, " images expected.");
        _total_images = count;
        // A negative count is as empty as zero.
        if (count <= 0) {
            _end_export_locked();
        }
    }
    if (count <= 0) {
        _status("Status: No textures found.");
        _report_end(false, "No textures found.");
        return;
    }
    _status(receiving_status(0, count));
}

void ExportManager::_on_image_received(const core::SharedBytes& img_data, int win_id) {
    double fraction = 0.0;
    std::string status;
    bool complete = false;
    {
        const std::lock_guard lock(_mutex);
        if (!_is_exporting || !_waiting_for_pictures) {
            return;
        }
        // Counts arrivals, while the map keeps one picture per id: a second picture with the same
        // id counts again and replaces the first.
        ++_received_images;
        // A null picture is stored as empty bytes because the processing dereferences each entry
        // without a check.
        _images_data[win_id] = img_data ? img_data : core::share_bytes({});
        // Avoids dividing by zero; the third of 12 pictures gives 0.25.
        if (_total_images > 0) {
            fraction = static_cast<double>(_received_images) / static_cast<double>(_total_images);
        }
        status = receiving_status(_received_images, _total_images);
        if (_received_images >= _total_images) {
            // Changed under the same lock as the count, so further pictures and the time-out are
            // turned away and processing is launched once.
            _waiting_for_pictures = false;
            _busy = true;
            complete = true;
            _changed.notify_all();
        }
    }
    _ui([fraction, status](ExportView& view) {
        view.set_progress(fraction);
        view.set_status(status);
    });
    if (complete) {
        core::log("[ExportManager] All images received. Processing...");
        _status("Status: Processing...");
        // Launched after _mutex is released, because the fallback locks it when the pool refuses
        // the work.
        _launch_worker([this] { _process_export(); },
                       [this] {
                           core::log("[ExportManager] ", WORKERS_BUSY);
                           _finish_export(false, WORKERS_BUSY);
                           const std::lock_guard lock(_mutex);
                           _busy = false;
                       });
    }
}

// When the pool refuses the work, not_run is called right here on the calling thread, so the
// caller must not hold _mutex.
void ExportManager::_launch_worker(std::function<void()> work,
                                   const std::function<void()>& not_run) {
    if (!_tasks.post(std::move(work), not_run)) {
        not_run();
    }
}

// Runs on a worker. The failure and cancel paths clear _busy, whereas success leaves it set and
// passes the export on to _prompt_upload.
void ExportManager::_process_export() {
    try {
        _check_cancel();
        fs::create_directories(_options.working_dir);
        // Lives inside the try block, so the folder is gone before a handler runs or the upload
        // question is posted.
        const ScratchFolder temp(_options.working_dir);
        _status("Status: Saving Textures...");
        std::map<int, core::SharedBytes> images;
        {
            // Copied so that the slow file writes below run without holding _mutex.
            const std::lock_guard lock(_mutex);
            images = _images_data;
        }
        for (const auto& [win_id, bytes] : images) {
            _check_cancel();
            // A picture that cannot be written is logged and left out. A failure to write one of
            // the JSON files, in contrast, ends the export.
            try {
                write_bytes(temp.path() / (std::to_string(win_id) + ".webp"), *bytes);
            } catch (const std::exception& error) {
                core::log("Error saving image ", win_id, ": ", error.what());
            }
        }

        _check_cancel();
        _status("Status: Creating JSON...");
        // This one identity supplies info.json, the dataref filter and the archive's name, so the
        // three agree.
        const ExportIdentity identity =
            export_identity(_pictures.aircraft_name(), _state.CURRENT_AIRCRAFT_DATA.load()->name);
        const Json info{{"author", identity.author},
                        {"icao", identity.icao},
                        {"aircraft_id", identity.aircraft_id}};
        write_bytes(temp.path() / "info.json", core::to_indented_json(info, 4));

        _check_cancel();
        _status("Status: Scanning Aircraft Datarefs...");
        // Loaded once, so the test for a path and its use below see the same value.
        const auto aircraft_path = _state.CURRENT_AIRCRAFT_PATH.load();
        const auto xp_path = deduce_xplane_folder(
            _options.resolve_xplane_path ? _options.resolve_xplane_path() : std::nullopt,
            *aircraft_path ? std::optional<fs::path>(**aircraft_path) : std::nullopt);
        core::log("X-Plane Path deduced: ", xp_path ? xp_path->string() : std::string("None"));
        // Finding no X-Plane folder is not an error: the filter gets an empty list and the export
        // carries on.
        const std::vector<std::string> datarefs = filter_dataref_names(
            xp_path ? read_dataref_names(*xp_path) : std::vector<std::string>{}, identity);
        _status("Status: Fetching Values for " + std::to_string(datarefs.size()) + " Datarefs...");
        core::log("[ExportManager] Exporting ", datarefs.size(), " datarefs.");
        _check_cancel();
        const Json values = _fetch_dataref_values(datarefs);
        // A cancelled fetch returns the values found so far instead of throwing, so this check
        // keeps a partial result from being written.
        _check_cancel();
        // X-Plane may report NaN or infinity, which no JSON reader takes.
        write_bytes(temp.path() / "aircraft_datarefs.json",
                    core::to_indented_json(core::remove_nans(values), 4));

        _status("Status: Zipping...");
        // Placed beside the scratch folder rather than in it, so the archive outlives the folder
        // and is not listed among its own members.
        const fs::path zip_path = _options.working_dir / archive_file_name(identity);
        std::vector<fs::path> members;
        for (const fs::directory_entry& entry : fs::directory_iterator(temp.path())) {
            if (entry.is_regular_file()) {
                members.push_back(entry.path());
            }
        }
        // Directory iteration has no fixed order; sorting gives the archive a repeatable one.
        // Names compare as text, so 12.webp comes before 4.webp.
        std::sort(members.begin(), members.end());
        core::ZipWriter archive(zip_path);
        for (const fs::path& member : members) {
            archive.add_file(member.filename().string(), member);
        }
        // Closing can take a while, so it gets its own look at _cancel; a cancel there ends in the
        // ZipCancelled handler below.
        archive.close([this] { return _cancel.load(); });
        {
            const std::lock_guard lock(_mutex);
            // Set only after the archive has closed without error, so final_zip_path does not name
            // a half-written file.
            _final_zip_path = zip_path;
        }
    } catch (const ExportCancelled&) {
        // The window is closed already; the scratch folder went with `temp`.
        const std::lock_guard lock(_mutex);
        _busy = false;
        return;
    } catch (const core::ZipCancelled&) {
        const std::lock_guard lock(_mutex);
        _busy = false;
        return;
    } catch (const std::exception& error) {
        core::log("[ExportManager] ", error.what());
        _finish_export(false, error.what());
        const std::lock_guard lock(_mutex);
        // Cleared after _finish_export. Following a cancel, _busy alone keeps a new export out,
        // and clearing it earlier would let that call end the new export.
        _busy = false;
        return;
    }
    const auto lifeline = _lifeline;
    _view.post([this, lifeline] { lifeline->run([&] { _prompt_upload(); }); });
}

Json ExportManager::_fetch_dataref_values(const std::vector<std::string>& datarefs) {
    DatarefFetchOptions fetch;
    fetch.xplane_ip = _config.XPLANE_IP;
    fetch.xplane_port = _config.XPLANE_PORT;
    fetch.listen = _options.fetch_listen;
    fetch.silence = _options.fetch_silence;
    // The flag is shared with the fetch, so cancel_export and the destructor both cut the
    // listening short.
    fetch.stop = &_cancel;
    // The position is that of the batch's first name, so 250 names in batches of 100 show 0/250,
    // 100/250 and 200/250.
    fetch.on_batch = [this](std::size_t position, std::size_t total) {
        _status("Status: Fetching Values (" + std::to_string(position) + "/" +
                std::to_string(total) + ")...");
    };
    return fetch_dataref_values(datarefs, fetch);
}

// Runs as an action posted to the view, so it calls the view directly instead of through _ui.
void ExportManager::_prompt_upload() {
    {
        const std::lock_guard lock(_mutex);
        if (_cancel) {
            _busy = false;  // cancelled as the last step ended: the archive is whole, but unwanted
            return;
        }
        // Returns the picture callbacks while the question is open. _busy stays set, so no new
        // export can clear the archive path before the answer.
        _end_export_locked();
    }
    _view.close_progress();
    _view.ask_yes_no(
        "Export Complete",
        "Do you want to send the instrument textures to the developer via direct upload?",
        [this, lifeline = _lifeline](bool upload) {
            lifeline->run([&] { _on_upload_answer(upload); });
        });
}

void ExportManager::_on_upload_answer(bool upload) {
    {
        const std::lock_guard lock(_mutex);
        // A cancel while the question was open has no worker to notice it, so _busy is released
        // here and the answer is ignored.
        if (_cancel) {
            _busy = false;
            return;
        }
    }
    if (upload) {
        _upload_file();
    } else {
        _open_folder();
    }
}

void ExportManager::_upload_file() {
    _view.show_progress();
    {
        const std::lock_guard lock(_mutex);
        // The upload counts as exporting again, but _waiting_for_pictures stays false, so pictures
        // and an old time-out are still ignored.
        _is_exporting = true;
    }
    _launch_worker([this] { _upload_worker(); },
                   [this] {
                       core::log("[ExportManager] FTP Error: ", WORKERS_BUSY);
                       _finish_export(false, std::string("Upload Failed: ") + WORKERS_BUSY);
                       const std::lock_guard lock(_mutex);
                       _busy = false;
                   });
}

void ExportManager::_upload_worker() {
    // Catches a cancel that came before the worker started; cancel_export has already closed the
    // progress.
    if (_cancel) {
        const std::lock_guard lock(_mutex);
        _busy = false;
        return;
    }
    const fs::path zip_path = final_zip_path();
    const std::string filename = zip_path.filename().string();
    // The progress values 0.1, 0.3 and 1.0 mark stages of the upload and are not measured from
    // bytes sent.
    _ui([host = _ftp.host](ExportView& view) {
        view.set_status("Status: Connecting to " + host + "...");
        view.set_progress(0.1);
    });
    FtpUploadOptions upload;
    upload.stop = &_cancel;
    upload.on_logged_in = [this, &filename] {
        // Copies the name, since the view may run this change after the worker function and its
        // local string are gone.
        _ui([filename](ExportView& view) {
            view.set_status("Status: Uploading " + filename + "...");
            view.set_progress(0.3);
        });
    };
    const std::string error = ftp_upload(_ftp, zip_path, filename, upload);
    if (error.empty()) {
        _ui([](ExportView& view) {
            view.set_progress(1.0);
            view.set_status("Status: Upload Complete!");
        });
        {
            // Keeps the completed status on view for a moment. The wait releases _mutex, so
            // cancel_export or the destructor can set its flag and wake it early.
            std::unique_lock lock(_mutex);
            _changed.wait_for(lock, _options.upload_done_pause,
                              [this] { return _stopping.load() || _cancel.load(); });
        }
        // Posted ahead of the success message, so the progress closes before the message appears.
        _finish_export(true, "");
        _ui([filename](ExportView& view) {
            view.show_info("Export Successful",
                           "Aircraft exported and uploaded successfully!\n\nFile: " + filename);
        });
    } else if (_cancel) {
        // The window went with the cancel; the server keeps nothing of this upload.
        core::log("[ExportManager] Upload cancelled.");
    } else {
        core::log("[ExportManager] FTP Error: ", error);
        _finish_export(false, "Upload Failed: " + error);
    }
    // Reached after success, failure and cancel alike; it comes last so that idle() turns true
    // only when the upload is over.
    const std::lock_guard lock(_mutex);
    _busy = false;
}

void ExportManager::_open_folder() {
    _view.show_info("Manual Send",
                    "Please send the zip file to the developer manually.\n\nOpening folder...");
    // Read before _busy is cleared, because a new export empties the path as it starts. It also
    // locks _mutex itself, so it stays outside the block below.
    const fs::path folder = final_zip_path().parent_path();
    {
        const std::lock_guard lock(_mutex);
        _busy = false;
    }
    // Called with _busy already clear and no lock held, so a slow file browser does not hold up
    // the next export.
    _options.open_folder(folder);
}

}  // namespace panelora::layouts
