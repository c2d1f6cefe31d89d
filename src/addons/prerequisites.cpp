/*
 * Keeps the list of required add-ons, reports their state in the X-Plane folder, and downloads and
 * installs them. Calls either run on the caller's thread or post work through _start_worker. A
 * refresh fills remote_versions, repo_data and the package addresses in _items, and get_status
 * compares the versions with what is installed. An install goes through install_now and _install,
 * which fetches a package, unpacks it and records its version with PluginManager. _mutex guards
 * those three members and the set of running installs, and is not held during network calls.
 */
#include "addons/prerequisites.hpp"

#include <stdexcept>

#include "addons/package_install.hpp"
#include "core/formats/zip_archive.hpp"
#include "core/platform/files.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::addons {

namespace fs = std::filesystem;

namespace {

// The largest package accepted; the companion plugin, the biggest, is far below it.
constexpr std::uint64_t MAX_PACKAGE_BYTES = 1024ull * 1024 * 1024;
constexpr std::uint64_t UNKNOWN_SIZE_LOG_STEP = 8ull * 1024 * 1024;

// FlyWithLua comes before the two scripts because they are looked for inside its Scripts folder
// and count as disabled without it.
const std::string INSTALL_ORDER[] = {std::string(PANELORA_BRIDGE), std::string(FLYWITHLUA),
                                     std::string(SGES), std::string(SIMLOAD_MGR)};

// The values are positional, so their order must follow the fields of PrereqItem. The first two
// have no package address yet; a refresh or package_url fills it in from the catalogue. The check
// paths are relative to "Resources/plugins".
std::vector<PrereqItem> catalogue_items(const core::Deployment& deployment) {
    return {
        {std::string(PANELORA_BRIDGE), "Panelora Bridge", "", "PaneloraBridge", "", "", ""},
        {std::string(FLYWITHLUA), "FlyWithLua", "", "FlyWithLua", "", "", ""},
        {std::string(SGES), "Simple Ground Equip.", deployment.SGES_ZIP_URL,
         "FlyWithLua/Scripts/Simple_Ground_Equipment_and_Services.lua", deployment.SGES_CONFIG_URL,
         "", ""},
        {std::string(SIMLOAD_MGR), "Simload Manager", deployment.SIMLOAD_MANAGER_ZIP_URL,
         "FlyWithLua/Scripts/SimloadManager.lua", "", deployment.SIMLOAD_MANAGER_VERSION_URL, ""},
    };
}

// Why work handed to the pool never ran.
constexpr const char* NOT_STARTED = "Not started: the server is busy or shutting down";

// Takes the task group's stop token so that a download can be ended along with the group. Only
// connecting and stalling get a limit here, since a large package may take long while still making
// progress.
core::HttpClient package_client(const core::Config& config, std::stop_token stop) {
    core::HttpOptions options;
    options.stop = std::move(stop);
    options.ca_bundle = config.CA_BUNDLE;  // and no User-Agent of its own
    options.connect_timeout = std::chrono::seconds(15);
    options.stall_timeout = std::chrono::seconds(60);
    options.max_body_bytes = MAX_PACKAGE_BYTES;
    return core::HttpClient(std::move(options));
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Marks an add-on as being installed for as long as it lives; refuses a second one.
class InstallSlot {
  public:
    // insert reports false when the key is already in the set, and that makes this slot the
    // refused one. The caller must not hold the mutex, since both constructor and destructor lock
    // it.
    InstallSlot(std::mutex& mutex, std::set<std::string>& installing, const std::string& key)
        : _mutex(mutex), _installing(installing), _key(key) {
        const std::lock_guard lock(_mutex);
        _taken = _installing.insert(_key).second;
    }
    ~InstallSlot() {
        // A refused slot must leave the key alone, or it would free the one held by the running
        // install.
        if (_taken) {
            const std::lock_guard lock(_mutex);
            _installing.erase(_key);
        }
    }
    InstallSlot(const InstallSlot&) = delete;
    InstallSlot& operator=(const InstallSlot&) = delete;
    bool taken() const { return _taken; }

  private:
    std::mutex& _mutex;
    std::set<std::string>& _installing;
    std::string _key;
    bool _taken = false;
};

// Reports download progress to the caller and, in coarser steps, to the log.
class ProgressReport {
  public:
    ProgressReport(const std::string& key, const InstallProgress& callback)
        : _key(key), _callback(callback) {}

    void operator()(std::uint64_t received, std::optional<std::uint64_t> total) {
        if (_callback) {
            _callback(_key, received, total);
        }
        if (total && *total > 0) {
            // Whole quarters: 60 of 100 bytes give 240 / 100 = 2, logged once as 60%. Quarter 0 is
            // not logged because _logged_step starts at 0. Multiplying first keeps the fraction,
            // and with packages capped at 1 GiB the product stays far within 64 bits.
            const auto quarter = static_cast<int>(received * 4 / *total);
            if (quarter > _logged_step) {
                _logged_step = quarter;
                core::log("[Prereqs] Downloading ", _key, ": ", received * 100 / *total, "% (",
                          received, " of ", *total, " bytes)");
            }
        } else if (received / UNKNOWN_SIZE_LOG_STEP > static_cast<std::uint64_t>(_logged_step)) {
            // Counts full 8 MiB blocks: at 17 MiB the step becomes 2, and the next line follows at
            // 24 MiB.
            _logged_step = static_cast<int>(received / UNKNOWN_SIZE_LOG_STEP);
            core::log("[Prereqs] Downloading ", _key, ": ", received, " bytes");
        }
    }

  private:
    // References, so the key and the callback must outlive the report; in _install both are
    // parameters.
    const std::string& _key;
    const InstallProgress& _callback;
    int _logged_step = 0;
};

}  // namespace

PrerequisitesManager::PrerequisitesManager(const core::Config& config, core::WorkerPool& workers,
                                           std::shared_ptr<PluginManager> plugin_manager,
                                           PrerequisitesDeps deps)
    : _tasks(workers),
      _plugin_manager(std::move(plugin_manager)),
      _deps(std::move(deps)),
      _packages(package_client(config, _tasks.stop_token())),
      _items(catalogue_items(config.deployment)) {}

PrerequisitesManager::~PrerequisitesManager() {
    // Before any member goes: the running tasks use them all. A finishing task's callback cannot
    // start another one from here on.
    _tasks.close();
}

// Returns a copy, so callers can loop over it without the lock while another thread fills in
// addresses.
std::vector<PrereqItem> PrerequisitesManager::items() const {
    const std::lock_guard lock(_mutex);
    return _items;
}

fs::path PrerequisitesManager::_temp_dir() const {
    return _deps.temp_dir.empty() ? fs::temp_directory_path() : _deps.temp_dir;
}

// Exceptions from the work, callbacks included, end here as a log line and do not reach the pool.
// not_run is called for work that is turned away at once, then on the caller's thread, and for
// accepted work that is dropped before it starts.
void PrerequisitesManager::_start_worker(std::function<void()> work,
                                         const std::function<void(const std::string&)>& not_run) {
    const bool accepted = _tasks.post(
        [work = std::move(work)] {
            try {
                work();
            } catch (const std::exception& error) {
                core::log("[Prereqs] Worker stopped: ", error.what());
            }
        },
        [not_run] { not_run(NOT_STARTED); });
    if (!accepted) {
        not_run(NOT_STARTED);
    }
}

// Looks at the disk each time but takes the available versions from the last refresh. Without an
// X-Plane path every add-on counts as not installed.
Json PrerequisitesManager::get_status() const {
    const auto xplane = _deps.resolve_xplane_path ? _deps.resolve_xplane_path() : std::nullopt;
    const std::optional<fs::path> plugins =
        xplane ? std::optional(*xplane / "Resources" / "plugins") : std::nullopt;
    const bool flywithlua_present = plugins && present(*plugins / "FlyWithLua");

    std::vector<PrereqItem> items;
    std::map<std::string, std::string> remote;
    {
        const std::lock_guard lock(_mutex);
        items = _items;
        remote = remote_versions;
    }
    Json status = Json::object();
    for (const PrereqItem& item : items) {
        const bool installed = plugins && present(*plugins / item.check_path);
        // No X-Plane path is passed, so the version is the one in the tracking table; an installed
        // add-on that was never recorded there shows null.
        const auto version =
            installed ? _plugin_manager->get_local_version(item.key) : std::nullopt;
        const auto found = remote.find(item.key);
        const std::optional<std::string> remote_version =
            found == remote.end() ? std::nullopt : std::optional(found->second);
        const bool script = item.key == SGES || item.key == SIMLOAD_MGR;
        // update_avail is plain inequality, not an ordering: 2.8.12 against 2.8.10 is true either
        // way round. It stays false while either version is unknown.
        status[item.key] = {
            {"installed", installed},
            {"version", version ? Json(*version) : Json()},
            {"remote_version", remote_version ? Json(*remote_version) : Json()},
            {"update_avail", version && remote_version && *version != *remote_version},
            {"disabled", script && !flywithlua_present},
            {"name", item.name},
        };
    }
    return status;
}

// on_complete runs whether the refresh found everything, failed or never started, so a caller
// waiting for it still hears back.
void PrerequisitesManager::refresh_remote_versions(const std::function<void()>& on_complete) {
    _start_worker(
        [this, on_complete] {
            refresh_remote_versions_now();
            if (on_complete) {
                on_complete();
            }
        },
        [on_complete](const std::string& reason) {
            core::log("[Prereqs] Failed to fetch repo data: ", reason);
            if (on_complete) {
                on_complete();
            }
        });
}

// Runs on the calling thread and blocks on several requests. An add-on it finds nothing for keeps
// its earlier cached version and address.
void PrerequisitesManager::refresh_remote_versions_now() {
    RepoCatalogue catalogue;
    try {
        catalogue = _plugin_manager->fetch_repo_versions();
        const std::lock_guard lock(_mutex);
        repo_data = catalogue;
    } catch (const std::exception& error) {
        core::log("[Prereqs] Failed to fetch repo data: ", error.what());
    }
    // Loops over a copy because the body locks _mutex itself to change _items and remote_versions;
    // holding it here would lock it twice.
    for (const PrereqItem& item : items()) {
        try {
            std::optional<std::string> version;
            if (item.key == FLYWITHLUA || item.key == PANELORA_BRIDGE) {
                const auto entry = catalogue.find(catalogue_name(item.key));
                if (entry != catalogue.end()) {
                    version = entry->second.version;
                    const std::lock_guard lock(_mutex);
                    for (PrereqItem& stored : _items) {
                        if (stored.key == item.key) {
                            stored.url = _plugin_manager->repo_file_url(entry->second.file);
                        }
                    }
                }
            } else if (item.key == SGES) {
                version = _plugin_manager->get_remote_version(item.key, item.api, item.config);
            } else if (item.key == SIMLOAD_MGR) {
                version = _plugin_manager->get_remote_version(item.key, item.api, {}, item.raw);
            }
            // An empty version is not cached, as get_status would show it as an update.
            if (version && !version->empty()) {
                {
                    const std::lock_guard lock(_mutex);
                    remote_versions[item.key] = *version;
                }
                core::log("[Prereqs] Cached remote version for ", item.key, ": ", *version);
            }
        } catch (const std::exception& error) {
            core::log("[Prereqs] Failed to check update for ", item.key, ": ", error.what());
        }
    }
}

// For an unknown key on_error is called on the caller's thread, before this returns; a failed
// install reports from the worker. on_error is copied because both handlers need it, while
// on_complete is needed in one and moved.
void PrerequisitesManager::install_item(const std::string& key,
                                        std::function<void(const std::string&)> on_complete,
                                        const std::function<void(const std::string&)>& on_error,
                                        InstallProgress on_progress) {
    const auto known = items();
    if (std::none_of(known.begin(), known.end(),
                     [&](const PrereqItem& item) { return item.key == key; })) {
        if (on_error) {
            on_error("Unknown item " + key);
        }
        return;
    }
    _start_worker(
        [this, key, on_complete = std::move(on_complete), on_error,
         on_progress = std::move(on_progress)] {
            if (const auto failure = install_now(key, on_progress)) {
                if (on_error) {
                    on_error(*failure);
                }
            } else if (on_complete) {
                on_complete(key);
            }
        },
        [key, on_error](const std::string& reason) {
            core::log("[Prereqs] Install failed for ", key, ": ", reason);
            if (on_error) {
                on_error(reason);
            }
        });
}

// Installs one after the other and stops at the first failure, which is logged. on_all_complete
// runs when the whole list went through, or at once on the caller's thread when nothing is
// missing.
void PrerequisitesManager::install_all_missing(std::function<void()> on_all_complete,
                                               InstallProgress on_progress) {
    const Json status = get_status();
    std::vector<std::string> missing;
    for (const std::string& key : INSTALL_ORDER) {
        // contains comes first because status is const, and indexing a const object with an absent
        // key is undefined.
        if (!status.contains(key) || !status[key].value("installed", false)) {
            missing.push_back(key);
        }
    }
    if (missing.empty()) {
        core::log("[Prereqs] Nothing to install.");
        if (on_all_complete) {
            on_all_complete();
        }
        return;
    }
    // missing is copied, not moved: the last argument reads missing.front(), and the order in
    // which arguments are evaluated is not fixed.
    _start_worker(
        [this, missing, on_all_complete = std::move(on_all_complete),
         on_progress = std::move(on_progress)] {
            for (std::size_t i = 0; i < missing.size(); ++i) {
                core::log("[Prereqs] Auto-install step ", i + 1, "/", missing.size(), ": ",
                          missing[i]);
                if (const auto failure = install_now(missing[i], on_progress)) {
                    core::log("Chain failed at ", missing[i], ": ", *failure);
                    return;
                }
            }
            if (on_all_complete) {
                on_all_complete();
            }
        },
        [first = missing.front()](const std::string& reason) {
            core::log("Chain failed at ", first, ": ", reason);
        });
}

// Runs the install on the calling thread and turns its exceptions into text, so nullopt means
// success.
std::optional<std::string> PrerequisitesManager::install_now(const std::string& key,
                                                             const InstallProgress& on_progress,
                                                             InstallMode mode) {
    try {
        _install(key, on_progress, mode);
        return std::nullopt;
    } catch (const std::exception& error) {
        core::log("[Prereqs] Install failed for ", key, ": ", error.what());
        return std::string(error.what());
    }
}

// Prefers an address already stored. Otherwise only the two catalogue add-ons can be looked up;
// that also refreshes repo_data and stores the address for the next call.
std::optional<std::string> PrerequisitesManager::package_url(const std::string& key) {
    {
        const std::lock_guard lock(_mutex);
        for (const PrereqItem& item : _items) {
            if (item.key == key && !item.url.empty()) {
                return item.url;
            }
        }
    }
    if (key != FLYWITHLUA && key != PANELORA_BRIDGE) {
        return std::nullopt;
    }
    const RepoCatalogue catalogue = _plugin_manager->fetch_repo_versions();
    const std::lock_guard lock(_mutex);
    repo_data = catalogue;
    const auto entry = catalogue.find(catalogue_name(key));
    if (entry == catalogue.end() || entry->second.file.empty()) {
        return std::nullopt;
    }
    const std::string url = _plugin_manager->repo_file_url(entry->second.file);
    for (PrereqItem& item : _items) {
        if (item.key == key) {
            item.url = url;
        }
    }
    return url;
}

// For the two catalogue add-ons this reads repo_data, which a refresh or package_url must have
// filled. The scripts need a new request, in which get_remote_version picks the address that fits
// the key.
std::optional<std::string> PrerequisitesManager::_version_to_record(const PrereqItem& item) {
    if (item.key == FLYWITHLUA || item.key == PANELORA_BRIDGE) {
        const std::lock_guard lock(_mutex);
        const auto entry = repo_data.find(catalogue_name(item.key));
        return entry == repo_data.end() ? std::nullopt : std::optional(entry->second.version);
    }
    return _plugin_manager->get_remote_version(item.key, item.api, item.config, item.raw);
}

void PrerequisitesManager::_install(const std::string& key, const InstallProgress& on_progress,
                                    InstallMode mode) {
    // Held until the function ends, by return or exception, so the key is freed in both cases.
    const InstallSlot slot(_mutex, _installing, key);
    if (!slot.taken()) {
        throw std::runtime_error("An install of " + key + " is already running.");
    }
    if (_deps.xplane_running && _deps.xplane_running()) {
        throw std::runtime_error("X-Plane is running. Please close it first.");
    }
    const auto xplane = _deps.resolve_xplane_path ? _deps.resolve_xplane_path() : std::nullopt;
    if (!xplane) {
        throw std::runtime_error("X-Plane path not found");
    }
    // Must run before items() and _version_to_record: it may store the address in _items and the
    // catalogue in repo_data, which they read.
    const auto url = package_url(key);
    if (!url) {
        throw std::runtime_error("No URL for " + key);
    }
    PrereqItem item;
    for (const PrereqItem& known : items()) {
        if (known.key == key) {
            item = known;
        }
    }
    // Looked up before the download; without a version the install still goes on, but nothing is
    // recorded at the end.
    const auto version = _version_to_record(item);

    const core::TemporaryFolder work("panelora_install_", _temp_dir());
    const fs::path package_file = work.path() / "package.zip";
    if (mode == InstallMode::on_request) {
        core::log("[Prereqs] Downloading ", key, "...");  // the auto-update says it with the URL
    }
    ProgressReport progress(key, on_progress);
    const core::HttpResult download =
        _packages.download(*url, package_file,
                           [&progress](std::uint64_t received, std::optional<std::uint64_t> total) {
                               progress(received, total);
                           });
    if (!download.ok()) {
        throw std::runtime_error(download.error);
    }
    core::log("[Prereqs] Extracting ", key, "...");
    const core::ZipReader package(package_file);

    const fs::path plugins_dir = *xplane / "Resources" / "plugins";
    const fs::path scratch = work.path() / "work";
    fs::create_directories(scratch);
    // Begins only after the download, so the counter covers the time when files are written, not
    // the wait for the network.
    const core::BusyCounter::Scope writing(_deps.file_work);
    if (key == FLYWITHLUA) {
        std::string type = "plugin";
        {
            const std::lock_guard lock(_mutex);
            if (const auto entry = repo_data.find(std::string(FLYWITHLUA));
                entry != repo_data.end()) {
                type = entry->second.type;
            }
        }
        install_flywithlua(package, plugins_dir, type, scratch);
    } else if (key == PANELORA_BRIDGE) {
        install_panelora_bridge(package, plugins_dir, scratch, _temp_dir(), mode);
    } else {
        install_lua_scripts(package, plugins_dir, scratch);
    }

    // Reached only if the installer above did not throw, so a failed install leaves the recorded
    // version as it was.
    if (version && !version->empty()) {
        _plugin_manager->set_installed_version(key, *version);
    }
    core::log("[Prereqs] Installed ", key, " successfully");
}

}  // namespace panelora::addons
