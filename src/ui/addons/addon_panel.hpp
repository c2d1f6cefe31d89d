#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addons/auto_update.hpp"
#include "addons/prerequisites.hpp"
#include "addons/skunkcrafts.hpp"
#include "core/runtime/config.hpp"
#include "core/runtime/settings_store.hpp"
#include "core/runtime/settings_writer.hpp"
#include "core/runtime/worker_pool.hpp"
#include "ui/addons/addon_panel_rules.hpp"
#include "ui/common/gui_queue.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace panelora::ui {

// What the add-on panel works with. The references outlive the panel.
struct AddonPanelDeps {
    const core::Config& config;
    const core::SettingsStore& settings;  // read once while the panel is built
    core::SettingsWriter& settings_writer;
    GuiQueue& gui_queue;
    core::WorkerPool& workers;
    std::shared_ptr<addons::PrerequisitesManager> prereqs;
    std::function<std::optional<std::filesystem::path>()> resolve_xplane_path;
    std::function<bool()> xplane_running;
    std::function<bool()> msfs_running;
    // Whether the window sits hidden in the tray, and bringing it back.
    std::function<bool()> window_hidden = [] { return false; };
    std::function<void()> restore_window = [] {};
    // The "Prerequisites" warning (OK: true); tests answer it themselves.
    std::function<bool(QWidget* parent)> confirm_install = {};
    // The folder dialog of the X-Plane folder picker (empty: cancelled).
    std::function<QString(QWidget* parent, const QString& start)> choose_folder = {};
    // Opens a location in the default browser.
    std::function<void(const std::string& url)> open_url = {};
    // The "View Panels" button's menu.
    std::function<void()> open_view_menu = {};
};

// The left column of the main window: the required X-Plane add-ons with their state and an
// install button each, the Skunkcrafts-enabled add-ons with theirs, and the options of both. It
// is usable only while X-Plane is closed.
//
// Threads: widgets, rows and the panel's bookkeeping belong to the UI thread. File look-ups,
// version checks, scans and installs run on the worker pool and hand their results back through
// the window's queue; shutdown() closes that way in before the queue goes away.
class AddonPanel : public QWidget {
  public:
    // One required add-on's row.
    struct Row {
        AddonRowDefinition definition;
        PanelItem item;
        QLabel* status_lbl = nullptr;
        QPushButton* btn = nullptr;
        QPushButton* btn_view = nullptr;  // the companion plugin's only
        QProgressBar* progress = nullptr;
        bool installing = false;
        // The last install failed: the row says so until the next install or the user's
        // Refresh, rather than until whichever background look at the folder comes next.
        bool failed = false;
    };
    // One Skunkcrafts add-on's row.
    struct SkunkRow {
        addons::SkunkItem data;
        QWidget* row = nullptr;
        QLabel* lbl_ver = nullptr;
        QLabel* lbl_status = nullptr;
        QPushButton* btn_update = nullptr;
        QPushButton* btn_beta = nullptr;  // absent when the add-on has no beta channel
        std::optional<std::string> dl_url;
    };

    AddonPanel(AddonPanelDeps deps, QWidget* parent);
    ~AddonPanel() override;
    AddonPanel(const AddonPanel&) = delete;
    AddonPanel& operator=(const AddonPanel&) = delete;

    // Ends the way back into the queue and waits for the panel's worker tasks; before the
    // window's queue goes away.
    void shutdown();
    // The window's X-Plane folder field, filled from the detected folder and by the picker.
    void attach_folder_field(QLineEdit* field) { _folder_field = field; }

    void delayed_first_refresh();
    void refresh_prereq_ui();
    void set_plugin_panel_state(bool enabled);
    void install_all_prereqs();
    void update_all_prereqs();
    void refresh_plugins();
    void toggle_auto_update_plugins();
    void toggle_skunkcrafts();
    void browse_xplane_path();
    // The picker's choice; the dialog aside, what browse_xplane_path does.
    void use_chosen_xplane_folder(const std::filesystem::path& folder);
    void refresh_skunkcrafts_ui(const std::optional<std::filesystem::path>& xp_path);
    addons::SkunkItems fetch_skunk_items_synced(const std::filesystem::path& xp_path);
    void toggle_skunk_beta(const std::string& pid, bool enable_beta);
    // One auto-update run on a worker (skipped while a simulator runs), then a refresh.
    void auto_update_plugins();
    // The start and hourly checks: with "Auto-update plugins" on and no simulator running, a run.
    void auto_update_tick(addons::AutoUpdateTrigger trigger);
    void perform_skunk_update(const addons::SkunkItem& p_data,
                              const std::optional<std::string>& dl_url);

    Row* row(const std::string& key);
    const std::map<std::string, SkunkRow>& skunk_rows() const { return skunk_wrapper_items; }
    bool is_scanning_skunk() const { return _is_scanning_skunk.load(); }
    // Refreshes that have been applied to the rows; tests wait for the next one.
    int refresh_count() const { return _refresh_count; }

    QCheckBox* var_auto_update = nullptr;
    QCheckBox* var_skunk = nullptr;
    QPushButton* btn_install_all = nullptr;
    QPushButton* btn_update_all = nullptr;
    QPushButton* btn_refresh = nullptr;
    QLabel* lbl_skunk_note = nullptr;  // scanning, or nothing found

  protected:
    // The Skunkcrafts list scrolls with the wheel from anywhere in the column.
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Snapshot {
        std::optional<std::filesystem::path> folder;
        std::vector<PanelItem> items;
    };

    void _build_row(QVBoxLayout* layout, const AddonRowDefinition& definition);
    void _fetch_remote_versions();
    void _apply_snapshot(const Snapshot& snapshot);
    void _show_row(Row& row);
    // Rows and the two "All" buttons from what the items hold; true when an update waits while
    // the window is hidden.
    bool _show_item_states();
    void _install_prereq(const std::string& key, bool check_warning,
                         const std::function<void()>& on_complete);
    void _install_chain(std::vector<std::string> keys, std::size_t next);
    bool _show_xp_warning();
    void _on_progress(const std::string& key, std::uint64_t received,
                      std::optional<std::uint64_t> total);
    void _clear_skunk_rows();
    void _render_skunkcrafts_list(const addons::SkunkItems& all_items);
    void _add_skunk_row(const addons::SkunkItem& item);
    void check_skunk_update_async(const std::string& pid, const addons::SkunkItem& p_data);
    void update_skunk_item_ui(const std::string& pid, const addons::UpdateCheck& check);
    void update_skunk_labels(const std::string& pid);
    void _scroll_skunk_list(int wheel_delta);
    bool _xplane_blocks() const { return _panel_enabled.has_value() && !*_panel_enabled; }
    // Posts `action` to the UI thread unless the panel is shutting down. Any thread.
    void _post(std::function<void()> action);
    bool _simulator_running() const;
    void _run_auto_update(const std::stop_token& stop);

    AddonPanelDeps _deps;
    std::shared_ptr<GuiGate> _gate;
    std::vector<Row> prereq_dialog_items;
    std::map<std::string, SkunkRow> skunk_wrapper_items;
    std::optional<bool> _panel_enabled;
    bool _refresh_running = false;
    bool _refresh_again = false;
    int _refresh_count = 0;
    std::optional<std::filesystem::path> _last_folder;
    std::atomic<bool> _is_scanning_skunk{false};
    std::atomic<bool> _skunk_enabled{true};  // the box, for the auto-update's worker
    const addons::SkunkcraftsManager _skunk;
    addons::SkunkScanCache _scan_cache;
    addons::AddonAutoUpdater _auto_updater;

    QLineEdit* _folder_field = nullptr;
    QScrollArea* _skunk_scroll = nullptr;
    WheelNotches _wheel;
    QVBoxLayout* _skunk_layout = nullptr;
    QProgressBar* _skunk_busy = nullptr;

    // Last: closed first, before anything its tasks reach goes away.
    core::TaskGroup _tasks;
};

}  // namespace panelora::ui
