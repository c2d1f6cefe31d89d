#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "addons/prerequisites.hpp"
#include "addons/skunkcrafts.hpp"
#include "core/configuration/config.hpp"

namespace panelora::addons {

// Both versions known and the remote one newer.
bool update_available(const std::optional<std::string>& local_ver,
                      const std::optional<std::string>& remote_ver);

// The add-on auto-update's start and hourly decisions.
enum class AutoUpdateTrigger { at_start, hourly };
struct AutoUpdateDecision {
    bool run = false;
    std::string log_line;  // empty: nothing to log
};
AutoUpdateDecision decide_auto_update(AutoUpdateTrigger trigger, bool option_on,
                                      bool simulator_running);

// What one auto-update run needs; the desktop and the headless front end fill it alike.
struct AutoUpdaterDeps {
    const core::Config& config;
    std::shared_ptr<addons::PrerequisitesManager> prereqs;
    std::function<std::optional<std::filesystem::path>()> resolve_xplane_path;
    // Whether the Skunkcrafts-enabled plugins are updated as well.
    std::function<bool()> skunkcrafts_enabled;
    // The Skunkcrafts scan, shared with whatever else scans (null: scanned afresh).
    std::function<addons::SkunkItems(const std::filesystem::path&)> fetch_skunk_items;
};

// Brings the installed required add-ons, and the Skunkcrafts-enabled plugins, up to date without
// asking. It never installs an add-on that is missing; aircraft and scenery are left alone.
//
// Threads: run() blocks on network and disk and runs on a worker; it touches no widget.
class AddonAutoUpdater {
  public:
    explicit AddonAutoUpdater(AutoUpdaterDeps deps);

    // One run. False when no X-Plane folder is known (nothing was looked at).
    bool run(const std::stop_token& stop = {}) const;

  private:
    void _update_required(const std::filesystem::path& xplane) const;
    void _update_skunkcrafts(const std::filesystem::path& xplane,
                             const std::stop_token& stop) const;

    AutoUpdaterDeps _deps;
    addons::SkunkcraftsManager _skunk;
};

}  // namespace panelora::addons
