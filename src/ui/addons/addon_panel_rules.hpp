#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "addons/skunkcrafts.hpp"
#include "core/config.hpp"

namespace panelora::ui {

// The add-on panel's rules, decided without widgets so that they can be tested alone.

// One required add-on as the panel lists it, in panel order.
struct AddonRowDefinition {
    std::string display_name;
    std::string description;
    std::string key;
    std::string check_path;  // under Resources/plugins: its existence means "installed"
};
const std::vector<AddonRowDefinition>& addon_row_definitions();
// The display names; a Skunkcrafts add-on of one of these names is not listed.
bool is_managed_plugin_name(std::string_view name);

// What the panel knows of one add-on.
struct PanelItem {
    std::string key;
    bool installed = false;
    std::optional<std::string> local_ver;
    std::optional<std::string> remote_ver;
    bool update_avail = false;
};

// Both versions known and the remote one newer.
bool update_available(const std::optional<std::string>& local_ver,
                      const std::optional<std::string>& remote_ver);

inline constexpr const char* BLUE = "#1f6aa5";
inline constexpr const char* GREY_BLUE = "#607d8b";
inline constexpr const char* GREYED = "#777777";
inline constexpr const char* DISABLED_GREY = "#555555";

// How one row looks after a refresh.
struct RowView {
    std::string status;
    std::string status_colour;
    std::string button;             // "Install", "Update" or "Reinstall"
    std::string button_background;  // "#rrggbb"
    std::string button_text_colour;
    bool button_enabled = true;
    bool operator==(const RowView&) const = default;
};
// `flywithlua_installed` by the panel's own check; SGES and SimLoad Manager need it.
RowView row_view(const PanelItem& item, bool flywithlua_installed, bool xplane_running);

// The keys "Install All Missing" and "Update All" work through, in panel order.
std::vector<std::string> missing_keys(const std::vector<PanelItem>& items);
std::vector<std::string> updatable_keys(const std::vector<PanelItem>& items);

// Where the X-Plane folder picker's choice leads.
enum class FolderChoice {
    ignore,   // no X-Plane at all: nothing happens
    invalid,  // X-Plane, but without Resources/plugins: the error box
    valid,    // stored as XPlanePath
};
FolderChoice classify_xplane_folder(const std::filesystem::path& folder);

// The Skunkcrafts list's wheel: one notch (120) moves one step, the other way round. Smaller
// deltas, as touchpads send them, add up until they make a notch rather than being lost.
class WheelNotches {
  public:
    // The steps to move the list by (negative: up) for this wheel event.
    int take(int delta);

  private:
    int _pending = 0;
};

// "v1.2" stays, "1.2" becomes "v1.2"; for the Skunkcrafts rows.
std::string skunk_version_display(std::string_view version);
// The remote version of a check: "?" when absent or "0.0", else as skunk_version_display.
std::string skunk_remote_display(const std::optional<std::string>& version);

// How a Skunkcrafts row looks after its check.
struct SkunkRowView {
    std::string status;
    std::string status_colour;
    std::optional<std::string> button;  // nothing: hidden
    std::string button_background;
    std::string button_text_colour;
    bool operator==(const SkunkRowView&) const = default;
};
SkunkRowView skunk_row_view(const addons::UpdateCheck& check);

// The Skunkcrafts scan shared by the panel's list and the auto-update: a result younger than
// `max_age` is handed out again (whatever folder it was taken for), so that two requests close
// together walk the aircraft and scenery trees only once.
//
// Threads: any; one scan at a time, under the lock.
class SkunkScanCache {
  public:
    using Clock = std::chrono::steady_clock;
    using Scan = std::function<addons::SkunkItems(const std::filesystem::path&)>;

    explicit SkunkScanCache(Scan scan, std::chrono::seconds max_age = std::chrono::seconds(15),
                            std::function<Clock::time_point()> now = Clock::now);
    // A scan younger than the limit is handed out again, unless it was taken of another folder.
    addons::SkunkItems fetch(const std::filesystem::path& xp_path);
    // The next fetch scans: the add-ons' files were just changed.
    void invalidate();

  private:
    Scan _scan;
    std::chrono::seconds _max_age;
    std::function<Clock::time_point()> _now;
    std::mutex _lock;
    std::optional<addons::SkunkItems> _cache;
    std::filesystem::path _folder;
    Clock::time_point _taken{};
};

// The application's update check: what the version document says against our version.
struct UpdateCheckResult {
    enum class Kind { update_available, up_to_date, parse_failed, failed, ignored };
    Kind kind = Kind::failed;
    std::string latest_version;  // for update_available
    std::string log_line;        // what the log gets (empty: nothing)
};
// `status` 200 with `body`, or a transport failure's text in `error` (status 0). Only the build
// numbers (after the last ".") count.
UpdateCheckResult evaluate_update_document(long status, const std::string& body,
                                           const std::string& error,
                                           const std::string& our_version);

// Fetches UPDATE_JSON_URL (5 s at most, a small document only) and evaluates it.
UpdateCheckResult fetch_update_check(const core::Config& config, const std::stop_token& stop);
// The whole check as both front ends run it on a worker: "Checking for updates...", the fetch,
// and the result's log line. Without UPDATE_JSON_URL it only says so.
UpdateCheckResult run_update_check(const core::Config& config, const std::stop_token& stop = {});

// The add-on auto-update's start and hourly decisions.
enum class AutoUpdateTrigger { at_start, hourly };
struct AutoUpdateDecision {
    bool run = false;
    std::string log_line;  // empty: nothing to log
};
AutoUpdateDecision decide_auto_update(AutoUpdateTrigger trigger, bool option_on,
                                      bool simulator_running);

}  // namespace panelora::ui
