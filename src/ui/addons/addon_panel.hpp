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
#include "addons/skunkcrafts.hpp"
#include "ui/addons/addon_panel_rules.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace panelora::ui {

class DesktopSession;

// The left column of the main window: the required X-Plane add-ons with their state and an
// install button each, the Skunkcrafts-enabled add-ons with theirs, and the options of both. It
// is usable only while X-Plane is closed. Without any source of add-on downloads in the
// deployment it says so once and leaves the installs disabled rather than let each fail.
//
// Threads: widgets, rows and the panel's bookkeeping belong to the UI thread. File look-ups,
// version checks, scans and installs run on the worker pool through the hand-over; the work
// reaches only the session's port and the panel's shared `Work`, never the panel itself, so that
// it may outlive the window.
class AddonPanel : public QWidget {
    Q_OBJECT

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

    AddonPanel(DesktopSession& session, QWidget* parent);
    ~AddonPanel() override;
    AddonPanel(const AddonPanel&) = delete;
    AddonPanel& operator=(const AddonPanel&) = delete;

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
    // What the picker returned (a folder, or X-Plane's executable on Windows); the dialog aside,
    // what browse_xplane_path does.
    void use_xplane_choice(const std::filesystem::path& chosen);
    void refresh_skunkcrafts_ui(const std::optional<std::filesystem::path>& xp_path);
    void toggle_skunk_beta(const std::string& pid, bool enable_beta);
    // The start and hourly checks: with "Auto-update plugins" on and no simulator running, a run.
    void auto_update_tick(addons::AutoUpdateTrigger trigger);
    void perform_skunk_update(const addons::SkunkItem& p_data,
                              const std::optional<std::string>& dl_url);

    Row* row(const std::string& key);
    const std::map<std::string, SkunkRow>& skunk_rows() const { return skunk_wrapper_items; }
    // Refreshes that have been applied to the rows; tests wait for the next one.
    int refresh_count() const { return _refresh_count; }

  Q_SIGNALS:
    // The "View Panels" button.
    void view_panels_requested();
    // An update of a required add-on is available (the window comes back from the tray for it).
    void update_available();

  protected:
    // The Skunkcrafts list scrolls with the wheel from anywhere in the column.
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What the panel's work on the workers shares with it.
    struct Work;
    struct Snapshot {
        std::optional<std::filesystem::path> folder;
        std::vector<PanelItem> items;
    };

    // A button drawn in `background` with `text` colour; compact in the Skunkcrafts list.
    static QString _button_style(const std::string& background, const std::string& text,
                                 bool compact = false);
    void _build_row(QVBoxLayout* layout, const AddonRowDefinition& definition);
    void _fetch_remote_versions();
    void _apply_snapshot(const Snapshot& snapshot);
    void _show_row(Row& row);
    // Rows and the two "All" buttons from what the items hold; true when an update waits.
    bool _show_item_states();
    void _install_prereq(const std::string& key, bool check_warning,
                         const std::function<void()>& on_complete);
    void _start_install(const std::string& key, const std::function<void()>& on_complete);
    void _install_chain(std::vector<std::string> keys, std::size_t next);
    // Installs `keys` one after the other once the user agreed to the warning.
    void _install_keys(std::vector<std::string> keys);
    std::vector<PanelItem> _items() const;
    // The "Prerequisites" warning, then `go_on` on OK.
    void _show_xp_warning(std::function<void()> go_on);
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
    // Whether downloads of `key` can work at all with this deployment.
    bool _can_download(const std::string& key) const;

    DesktopSession& _session;
    std::shared_ptr<Work> _work;
    std::vector<Row> prereq_dialog_items;
    std::map<std::string, SkunkRow> skunk_wrapper_items;
    std::optional<bool> _panel_enabled;
    bool _refresh_running = false;
    bool _refresh_again = false;
    bool _scanning_skunk = false;
    int _refresh_count = 0;
    std::optional<std::filesystem::path> _last_folder;

    QCheckBox* _auto_update = nullptr;
    QCheckBox* _skunk_box = nullptr;
    QPushButton* _install_all = nullptr;
    QPushButton* _update_all = nullptr;
    QPushButton* _refresh = nullptr;
    QLabel* _downloads_note = nullptr;  // said once: no add-on downloads are configured
    QLabel* _skunk_note = nullptr;      // scanning, or nothing found
    QLineEdit* _folder_field = nullptr;
    QScrollArea* _skunk_scroll = nullptr;
    WheelNotches _wheel;
    QVBoxLayout* _skunk_layout = nullptr;
    QProgressBar* _skunk_busy = nullptr;
};

}  // namespace panelora::ui
