#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "addons/package_install.hpp"
#include "addons/plugin_manager.hpp"
#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/net/http_client.hpp"
#include "core/runtime/busy_counter.hpp"
#include "core/runtime/worker_pool.hpp"

namespace panelora::addons {

// One required add-on. Empty texts stand for absent locations.
struct PrereqItem {
    std::string key;
    std::string name;
    std::string url;         // the package; filled from the repository catalogue when empty
    std::string check_path;  // under Resources/plugins: its existence means "installed"
    std::string config;      // version sources of the plugin registry
    std::string raw;
    std::string api;
};

// What the installer asks of the machine; tests stand in for both.
struct PrerequisitesDeps {
    std::function<std::optional<std::filesystem::path>()> resolve_xplane_path;
    std::function<bool()> xplane_running;
    // Where installs unpack and where the companion plugin's backups are kept (empty: the
    // system's temporary folder).
    std::filesystem::path temp_dir;
    // Counts an install while it writes into the X-Plane folder (null: not counted).
    core::BusyCounter* file_work = nullptr;
};

// Bytes of a package received so far and its size when the server announced it; for a progress
// bar. Called on the installing thread.
using InstallProgress = std::function<void(const std::string& key, std::uint64_t received,
                                           std::optional<std::uint64_t> total)>;

// Installs, updates and reports the four required X-Plane add-ons. Nothing is installed while
// X-Plane runs, and a second install of an add-on while one is running is refused.
//
// Threads: get_status() runs on the service thread and the UI thread; installs and the version
// refresh run as tasks of the worker pool, which call the callbacks. One lock guards the remote
// versions, the catalogue and the items' package locations. The destructor drops the tasks that
// have not started, cancels running downloads and waits for the running tasks.
class PrerequisitesManager {
  public:
    PrerequisitesManager(const core::Config& config, core::WorkerPool& workers,
                         std::shared_ptr<PluginManager> plugin_manager, PrerequisitesDeps deps);
    ~PrerequisitesManager();
    PrerequisitesManager(const PrerequisitesManager&) = delete;
    PrerequisitesManager& operator=(const PrerequisitesManager&) = delete;

    PluginManager& plugin_manager() const { return *_plugin_manager; }
    std::vector<PrereqItem> items() const;

    // One member per item key, in catalogue order: installed, version, remote_version,
    // update_avail, disabled, name. File checks only.
    Json get_status() const;

    // Each hands its work to the worker pool and returns. Work the pool does not take, or drops
    // at its stop before it began, ends as a failure: install_item calls `on_error`, the chain of
    // install_all_missing stops, refresh_remote_versions still calls `on_complete`; the callbacks
    // then run on the thread that posted or stopped.
    void refresh_remote_versions(const std::function<void()>& on_complete = {});
    void install_item(const std::string& key,
                      std::function<void(const std::string& key)> on_complete = {},
                      const std::function<void(const std::string& message)>& on_error = {},
                      InstallProgress on_progress = {});
    // Installs the missing add-ons one after the other in one task, stopping at the first
    // failure; `on_all_complete` only when every one succeeded.
    void install_all_missing(std::function<void()> on_all_complete = {},
                             InstallProgress on_progress = {});

    // The work of the tasks above, for callers already on a worker. install_now returns the
    // failure's text, or nothing on success. The auto-update, which announces the download
    // itself, installs with InstallMode::auto_update.
    void refresh_remote_versions_now();
    std::optional<std::string> install_now(const std::string& key,
                                           const InstallProgress& on_progress = {},
                                           InstallMode mode = InstallMode::on_request);

    // Where the add-on's package is fetched from: the item's location, else (the companion
    // plugin, FlyWithLua) the repository catalogue's, which is then kept. Nothing when neither
    // names one. Blocks on the network; may throw.
    std::optional<std::string> package_url(const std::string& key);

  private:
    // Posts `work`; `not_run` gets the reason when it never runs.
    void _start_worker(std::function<void()> work,
                       const std::function<void(const std::string& reason)>& not_run);
    void _install(const std::string& key, const InstallProgress& on_progress, InstallMode mode);
    std::optional<std::string> _version_to_record(const PrereqItem& item);
    std::filesystem::path _temp_dir() const;

    // Before the HTTP client, which is stopped with the group.
    core::TaskGroup _tasks;
    std::shared_ptr<PluginManager> _plugin_manager;
    PrerequisitesDeps _deps;
    core::HttpClient _packages;

    mutable std::mutex _mutex;  // guards the four members below
    std::vector<PrereqItem> _items;
    std::map<std::string, std::string> remote_versions;
    RepoCatalogue repo_data;
    std::set<std::string> _installing;
};

}  // namespace panelora::addons
