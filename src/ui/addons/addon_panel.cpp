/*
 * Shows the required X-Plane add-ons as rows with their state, installs or updates them on
 * request, and keeps the Skunkcrafts options and the X-Plane folder setting. Slow work is handed
 * to workers through the session's handover, with a shared Work object instead of the panel, and
 * the results come back to functions that touch the widgets. Rows are found by key, and their
 * items merge two sources: remote versions fetched separately, and a Snapshot of the plugins
 * folder taken by refresh_prereq_ui(). _apply_snapshot() joins the two and redraws rows and
 * buttons. While an install runs it owns its row, so a redraw leaves that row alone.
 */
#include "ui/addons/addon_panel.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <exception>
#include <set>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/tooltip.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

namespace {

// These first two delays count from the panel's construction. The hourly timer starts there too,
// so its first tick comes one hour later, not one hour after the start-up check.
constexpr int FIRST_REFRESH_DELAY_MS = 100;
constexpr int AUTO_UPDATE_START_DELAY_MS = 5000;
constexpr int AUTO_UPDATE_INTERVAL_MS = 3600 * 1000;

QString colour_style(const std::string& colour) {
    return qstr("color: " + colour + ";");
}

// A text whose hyphenated words ("X-Plane") never break at their hyphen: a narrow column then
// wraps between words only. A word joiner after each hyphen forbids the break there.
QString unbroken_hyphens(QString text) {
    return text.replace('-', QString::fromUtf8("-\u2060"));
}

// The error_code overload does not throw for file system errors: a path that cannot be examined
// simply counts as not present.
bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

// What the panel's work on the workers reaches: the session's port and settings (which outlive
// every window) and the panel's own shared switches. Never the panel itself.
struct AddonPanel::Work {
    service::DesktopPort& port;
    core::SettingsWriter& settings_writer;
    std::atomic<bool> skunk_enabled{true};  // the box, for the auto-update's worker
    // Declared after skunk_enabled because its callbacks read that switch through this. For the
    // same reason a Work must keep its address for life, which holding it by shared_ptr ensures.
    addons::AddonAutoUpdater auto_updater;

    // The callbacks given to the updater capture the port by reference and ask it anew on each
    // call, so a folder path changed later is picked up without rebuilding the updater.
    Work(DesktopSession& session)
        : port(session.port()),
          settings_writer(session.settings_writer()),
          auto_updater(
              {.config = session.config(),
               .prereqs = session.port().shared_prerequisites(),
               .resolve_xplane_path =
                   [&port = session.port()] { return port.installation().resolve_xplane_path(); },
               .skunkcrafts_enabled = [this] { return skunk_enabled.load(); },
               .fetch_skunk_items =
                   [&port = session.port()](const fs::path& folder) {
                       return port.skunk_scans().fetch(folder);
                   }}) {}

    // Turns any exception from the path look-up into an empty result, so callers on a worker treat
    // "not found" and "look-up failed" alike.
    std::optional<fs::path> xplane_folder() const {
        try {
            return port.installation().resolve_xplane_path();
        } catch (...) {
            return std::nullopt;
        }
    }
    // A probe that is not set counts as "not running". Either simulator is enough for true, and
    // the second probe is called only when the first finds nothing.
    bool simulator_running() const {
        const core::SimulatorProbes& probes = port.probes();
        return (probes.xplane_running && probes.xplane_running()) ||
               (probes.msfs_running && probes.msfs_running());
    }
};

// Builds the widgets from top to bottom and starts the background work last, because the results
// are written into rows and labels that must exist by then. The remote versions are requested at
// once, the folder look and the auto-update follow on timers. The timers have the panel as
// context, so they do not fire into a destroyed panel.
AddonPanel::AddonPanel(DesktopSession& session, QWidget* parent)
    : QWidget(parent), _session(session), _work(std::make_shared<Work>(session)) {
    setObjectName("AddonPanel");
    const core::SettingsStore& settings = session.settings();
    auto* outer = make_child<QVBoxLayout>(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = make_child<QFrame>(this);
    set_role(*frame, "Panel");
    outer->addWidget(frame);
    auto* layout = make_child<QVBoxLayout>(frame);
    layout->setContentsMargins(10, 12, 10, 10);
    layout->setSpacing(6);

    auto* title = make_child<QLabel>("Required Plugins for X-Plane with Panelora", frame);
    set_role(*title, "PanelTitle");
    title->setWordWrap(true);
    layout->addWidget(title);
    for (const AddonRowDefinition& definition : addon_row_definitions()) {
        _build_row(layout, definition);
    }
    _downloads_note = make_child<QLabel>(DOWNLOADS_NOT_CONFIGURED, frame);
    _downloads_note->setObjectName("DownloadsNote");
    set_role(*_downloads_note, "Note");
    _downloads_note->setWordWrap(true);
    // The note stands in for working downloads: it shows just when the deployment has none
    // configured, the same condition that keeps the Refresh button disabled below.
    _downloads_note->setVisible(!addon_downloads_configured(session.config().deployment));
    layout->addWidget(_downloads_note);

    auto* heading = make_child<QLabel>("Optional Skunkcrafts Updater", frame);
    set_role(*heading, "PanelTitle");
    layout->addSpacing(4);
    layout->addWidget(heading);
    auto* scroll = make_child<QScrollArea>(frame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = make_child<QWidget>(scroll);
    inner->setObjectName("SkunkList");
    inner->setStyleSheet("QWidget#SkunkList { background-color: #2b2b2b; }");
    _skunk_layout = make_child<QVBoxLayout>(inner);
    _skunk_layout->setContentsMargins(2, 2, 2, 2);
    _skunk_layout->setSpacing(4);
    _skunk_note = make_child<QLabel>(inner);
    _skunk_note->setObjectName("SkunkNote");
    _skunk_note->setWordWrap(true);
    _skunk_note->hide();
    _skunk_busy = make_child<QProgressBar>(inner);
    // An equal minimum and maximum of 0 makes Qt draw a moving busy bar instead of a percentage.
    _skunk_busy->setRange(0, 0);
    _skunk_busy->setMaximumHeight(8);
    _skunk_busy->setTextVisible(false);
    _skunk_busy->hide();
    _skunk_layout->addWidget(_skunk_note);
    _skunk_layout->addWidget(_skunk_busy);
    // The stretch takes up the spare height, so that a short list stays at the top of the scroll
    // area.
    _skunk_layout->addStretch(1);
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);
    _skunk_scroll = scroll;
    // Wheel events over the list arrive at the viewport, not at the panel, so wheelEvent() alone
    // would not see them; eventFilter() catches them here.
    scroll->viewport()->installEventFilter(this);

    _auto_update = make_child<QCheckBox>("Auto-update plugins", frame);
    _auto_update->setObjectName("AutoUpdatePlugins");
    attach_tooltip(*_auto_update, "Check and update plugins automatically on server start");
    // Set before the signal is connected, so restoring the stored state does not write the setting
    // back. The Skunkcrafts box below follows the same order.
    _auto_update->setChecked(core::setting_on(settings, "AutoUpdatePlugins", 0));
    connect(_auto_update, &QCheckBox::toggled, this, [this] { toggle_auto_update_plugins(); });
    _skunk_box = make_child<QCheckBox>("Skunkcrafts Updater", frame);
    _skunk_box->setObjectName("SkunkcraftsUpdater");
    attach_tooltip(*_skunk_box, "Enable management of Skunkcrafts-compatible plugins");
    _skunk_box->setChecked(core::setting_on(settings, "SkunkcraftsUpdater", 1));
    connect(_skunk_box, &QCheckBox::toggled, this, [this] { toggle_skunkcrafts(); });
    // One above the other: side by side they would set the column's width.
    auto* options = make_child<QVBoxLayout>();
    options->setSpacing(2);
    options->addWidget(_auto_update, 0, Qt::AlignLeft);
    options->addWidget(_skunk_box, 0, Qt::AlignLeft);
    layout->addLayout(options);

    _install_all = make_button(frame, "InstallAllMissing", "Install All Missing");
    _update_all = make_button(frame, "UpdateAll", "Update All");
    _refresh = make_button(frame, "RefreshAddons", "Refresh", "Secondary");
    _install_all->setEnabled(false);
    _update_all->setEnabled(false);
    _refresh->setEnabled(addon_downloads_configured(session.config().deployment));
    connect(_install_all, &QPushButton::clicked, this, [this] { install_all_prereqs(); });
    connect(_update_all, &QPushButton::clicked, this, [this] { update_all_prereqs(); });
    connect(_refresh, &QPushButton::clicked, this, [this] { refresh_plugins(); });
    auto* buttons = make_child<QHBoxLayout>();
    buttons->setSpacing(6);
    for (QPushButton* button : {_install_all, _update_all, _refresh}) {
        buttons->addWidget(button, 1);
    }
    layout->addLayout(buttons);

    _fetch_remote_versions();
    QTimer::singleShot(FIRST_REFRESH_DELAY_MS, this, [this] { delayed_first_refresh(); });
    // The box was set before its signal was connected, so toggle_skunkcrafts() has not run.
    // Without this copy, a box restored as off would leave the worker's switch at its initial
    // true.
    _work->skunk_enabled = _skunk_box->isChecked();
    QTimer::singleShot(AUTO_UPDATE_START_DELAY_MS, this,
                       [this] { auto_update_tick(addons::AutoUpdateTrigger::at_start); });
    auto* hourly = make_child<QTimer>(this);
    connect(hourly, &QTimer::timeout, this,
            [this] { auto_update_tick(addons::AutoUpdateTrigger::hourly); });
    hourly->start(AUTO_UPDATE_INTERVAL_MS);
}

AddonPanel::~AddonPanel() = default;

// The disabled colours come as a second rule in the same sheet, so a disabled button looks grey
// whatever background the caller picks. The compact form only narrows the padding, from 4 by 10 to
// 3 by 8 pixels.
QString AddonPanel::_button_style(const std::string& background, const std::string& text,
                                  bool compact) {
    return qstr("QPushButton { background-color: " + background + "; color: " + text +
                (compact ? "; padding: 3px 8px;" : "; padding: 4px 10px;") +
                " } QPushButton:disabled { background-color: #3b4650; color: #8a939b; }");
}

bool AddonPanel::_can_download(const std::string& key) const {
    return addon_downloadable(_session.config().deployment, key);
}

// A wheel turn that reaches the panel itself, for instance over the rows, scrolls the Skunkcrafts
// list as well. Accepting the event keeps it from passing on to the parent widget.
void AddonPanel::wheelEvent(QWheelEvent* event) {
    _scroll_skunk_list(event->angleDelta().y());
    event->accept();
}

bool AddonPanel::eventFilter(QObject* watched, QEvent* event) {
    // The list's own wheel handling would move three lines a notch; the column moves one.
    if (event->type() == QEvent::Wheel && watched == _skunk_scroll->viewport()) {
        _scroll_skunk_list(static_cast<QWheelEvent*>(event)->angleDelta().y());
        // Returning true consumes the event; otherwise the scroll area would scroll a second time
        // by its own rule.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Both wheel paths end here and share _wheel. What take() returns is multiplied by the bar's
// single step: with a step of 20, a result of 2 moves the list 40 pixels down. setValue() clamps
// at both ends, so no range check is needed.
void AddonPanel::_scroll_skunk_list(int wheel_delta) {
    QScrollBar* bar = _skunk_scroll->verticalScrollBar();
    bar->setValue(bar->value() + _wheel.take(wheel_delta) * bar->singleStep());
}

// The box is read here on the panel's thread and the rest runs on a worker. Switching the box off
// therefore stops later ticks, not a run already handed over.
void AddonPanel::auto_update_tick(addons::AutoUpdateTrigger trigger) {
    if (!_auto_update->isChecked()) {
        return;  // the hourly timer goes on regardless
    }
    // The simulator probes read the process table: on a worker.
    _session.handover().run(
        this,
        [work = _work, trigger](const std::stop_token& stop) {
            // The second argument is fixed at true because an unchecked box has already returned
            // above. The decision's log line is written even when the update is declined.
            const addons::AutoUpdateDecision decision =
                addons::decide_auto_update(trigger, true, work->simulator_running());
            core::log(decision.log_line);
            if (!decision.run) {
                return false;
            }
            core::log("Running plugin auto-update...");
            return work->auto_updater.run(stop);  // true: the add-ons are to be looked at again
        },
        [this](bool refresh) {
            if (refresh) {
                refresh_prereq_ui();
            }
        });
}

// Creates the widgets of one add-on and appends its Row to prereq_dialog_items. The item starts
// with nothing but its key; installed state and versions arrive with the first snapshot and the
// remote fetch.
void AddonPanel::_build_row(QVBoxLayout* layout, const AddonRowDefinition& definition) {
    auto* frame = make_child<QFrame>(this);
    frame->setObjectName("AddonRow");
    frame->setStyleSheet("QFrame#AddonRow { background-color: #333333; border-radius: 6px; }");
    auto* grid = make_child<QHBoxLayout>(frame);
    grid->setContentsMargins(8, 6, 8, 6);
    auto* texts = make_child<QVBoxLayout>();
    texts->setSpacing(1);
    auto* name = make_child<QLabel>(qstr(definition.display_name), frame);
    name->setStyleSheet("font-weight: bold; color: #ffffff;");
    auto* description = make_child<QLabel>(unbroken_hyphens(qstr(definition.description)), frame);
    description->setObjectName(qstr(definition.key + "Description"));
    description->setStyleSheet("color: #9aa4ae; font-size: 11px;");
    description->setWordWrap(true);
    name->setWordWrap(true);
    Row row;
    row.definition = definition;
    row.item.key = definition.key;
    // The state on a line of its own under the description: beside it, the two would share a
    // third of the column and the description would break into three lines.
    row.status_lbl = make_child<QLabel>("...", frame);
    row.status_lbl->setObjectName(qstr(definition.key + "Status"));
    row.status_lbl->setStyleSheet(colour_style("#9aa4ae"));
    texts->addWidget(name);
    texts->addWidget(description);
    texts->addWidget(row.status_lbl);
    row.progress = make_child<QProgressBar>(frame);
    row.progress->setObjectName(qstr(definition.key + "Progress"));
    row.progress->setMaximumHeight(10);
    row.progress->setTextVisible(false);
    row.progress->setRange(0, 100);
    row.progress->setValue(0);
    row.progress->hide();
    texts->addWidget(row.progress);
    grid->addLayout(texts, 1);

    auto* buttons = make_child<QVBoxLayout>();
    buttons->setSpacing(3);
    row.btn = make_button(frame, (definition.key + "Install").c_str(), "Install");
    row.btn->setMinimumWidth(84);
    row.btn->setEnabled(false);  // until the first look at the X-Plane folder
    row.btn->setStyleSheet(_button_style(BLUE, "#ffffff"));
    // The click handler captures the key, not the Row: the local Row is moved into the list at the
    // end, and the list may move its elements when it grows, so a pointer taken here would not
    // last.
    const std::string key = definition.key;
    connect(row.btn, &QPushButton::clicked, this,
            [this, key] { _install_prereq(key, true, [this] { refresh_prereq_ui(); }); });
    buttons->addWidget(row.btn);
    // This row alone gets a second button, which is why _show_row() tests btn_view before using
    // it.
    if (definition.key == "PaneloraBridge") {
        row.btn_view = make_button(frame, "ViewPanels", "View Panels");
        row.btn_view->setEnabled(false);  // until the plugin is seen installed
        row.btn_view->setStyleSheet(_button_style(DISABLED_GREY, "#aaaaaa"));
        connect(row.btn_view, &QPushButton::clicked, this,
                [this] { Q_EMIT view_panels_requested(); });
        buttons->addWidget(row.btn_view);
    }
    grid->addLayout(buttons);
    layout->addWidget(frame);
    prereq_dialog_items.push_back(std::move(row));
}

// Returns a pointer into prereq_dialog_items, or null for an unknown key. Adding a row may
// invalidate such pointers, so code that runs later keeps the key and looks the row up again.
AddonPanel::Row* AddonPanel::row(const std::string& key) {
    for (Row& candidate : prereq_dialog_items) {
        if (candidate.definition.key == key) {
            return &candidate;
        }
    }
    return nullptr;
}

// Asks for each add-on's newest version on a worker, with a copy of the deployment settings. An
// add-on without an answer is left out of the map, so its row keeps the remote version it had. The
// closing refresh is needed because update_avail is worked out in _apply_snapshot(), not here.
void AddonPanel::_fetch_remote_versions() {
    _session.handover().run(
        this,
        [work = _work, deployment = _session.config().deployment] {
            std::map<std::string, std::string> found;
            for (const AddonRowDefinition& definition : addon_row_definitions()) {
                // Two add-ons take their version from a configured address, each through a
                // different argument; for the others both strings stay empty.
                const std::string config =
                    definition.key == "SGES" ? deployment.SGES_CONFIG_URL : "";
                const std::string raw =
                    definition.key == "SimloadMgr" ? deployment.SIMLOAD_MANAGER_VERSION_URL : "";
                if (auto version = work->port.prerequisites().plugin_manager().get_remote_version(
                        definition.key, {}, config, raw)) {
                    found[definition.key] = *version;
                }
            }
            return found;
        },
        [this](const std::map<std::string, std::string>& found) {
            for (const auto& [key, version] : found) {
                if (Row* target = row(key)) {
                    target->item.remote_ver = version;
                }
            }
            refresh_prereq_ui();
        });
}

void AddonPanel::delayed_first_refresh() {
    _session.handover().run(
        this, [work = _work] { return work->xplane_folder(); },
        [this](const std::optional<fs::path>& folder) {
            // The folder field may be absent, so each use of it in this class's code here is
            // guarded by a null test.
            if (_folder_field != nullptr) {
                _folder_field->setText(folder ? qstr(folder->string()) : "Auto-detection failed");
            }
            refresh_prereq_ui();
            // With no folder found the panel is switched off; a valid choice in
            // use_xplane_choice() switches it on again.
            if (!folder) {
                set_plugin_panel_state(false);
            }
        });
}

// Lets one pass run at a time. Calls made meanwhile merge into a single further pass: three calls
// during a running look set the same flag three times, and _apply_snapshot() starts one more look,
// which sees whatever changed in between.
void AddonPanel::refresh_prereq_ui() {
    if (_refresh_running) {
        _refresh_again = true;  // one more pass once the running one is shown
        return;
    }
    _refresh_running = true;
    // A few file look-ups: on the quick lane, so that installs and scans never hold them up.
    const bool posted = _session.handover().run(
        this,
        [work = _work] {
            Snapshot snapshot;
            // Without a folder the snapshot carries no items, and _apply_snapshot() then leaves
            // the rows' last known states as they are.
            snapshot.folder = work->xplane_folder();
            if (snapshot.folder) {
                const fs::path plugins = *snapshot.folder / "Resources" / "plugins";
                for (const AddonRowDefinition& definition : addon_row_definitions()) {
                    PanelItem item;
                    item.key = definition.key;
                    item.installed = present(plugins / definition.check_path);
                    item.local_ver = work->port.prerequisites().plugin_manager().get_local_version(
                        definition.key, snapshot.folder);
                    snapshot.items.push_back(std::move(item));
                }
            }
            return snapshot;
        },
        [this](const Snapshot& snapshot) { _apply_snapshot(snapshot); }, core::Lane::quick);
    // If the job was not accepted, no result will come to clear the flag, and each later refresh
    // would wait for it forever.
    if (!posted) {
        _refresh_running = false;
    }
}

// The running flag is cleared first, because the follow-up refresh at the end would otherwise see
// a pass still running and merely ask for another.
void AddonPanel::_apply_snapshot(const Snapshot& snapshot) {
    _refresh_running = false;
    ++_refresh_count;
    if (snapshot.folder) {
        _last_folder = snapshot.folder;
        for (const PanelItem& fresh : snapshot.items) {
            if (Row* target = row(fresh.key)) {
                target->item.installed = fresh.installed;
                target->item.local_ver = fresh.local_ver;
                // Worked out from the row's item, not from the snapshot: the local version is
                // fresh, while the remote one was stored earlier by the version fetch and is not
                // part of a snapshot.
                target->item.update_avail =
                    addons::update_available(target->item.local_ver, target->item.remote_ver);
            }
        }
    }
    if (_show_item_states()) {
        Q_EMIT update_available();
    }
    refresh_skunkcrafts_ui(snapshot.folder);
    if (_refresh_again) {
        _refresh_again = false;
        refresh_prereq_ui();
    }
}

// Redraws the rows and the two bulk buttons from the stored items, without looking at the disk.
// Returns whether an installed add-on has an update, which _apply_snapshot() turns into the
// update_available signal.
bool AddonPanel::_show_item_states() {
    bool any_update = false;
    for (Row& each : prereq_dialog_items) {
        _show_row(each);
        any_update = any_update || (each.item.installed && each.item.update_avail);
    }
    const std::vector<PanelItem> items = _items();
    const bool blocked = _xplane_blocks();
    // One downloadable key is enough: with two add-ons missing and just one of them downloadable,
    // "Install All Missing" is enabled. An empty list gives false, so nothing to do means a
    // disabled button.
    const auto downloadable = [this](const std::vector<std::string>& keys) {
        return std::any_of(keys.begin(), keys.end(),
                           [this](const std::string& key) { return _can_download(key); });
    };
    _install_all->setEnabled(downloadable(missing_keys(items)) && !blocked);
    _update_all->setEnabled(downloadable(updatable_keys(items)) && !blocked);
    _install_all->setStyleSheet(_button_style(BLUE, "#ffffff"));
    _update_all->setStyleSheet(_button_style(ORANGE, "#ffffff"));
    return any_update;
}

void AddonPanel::_show_row(Row& target) {
    if (target.installing) {
        return;  // the install owns the row until it reports
    }
    // The state of one row can depend on another: row_view() is told whether FlyWithLua is
    // installed, so rows are drawn only after the whole snapshot has been stored.
    const Row* flywithlua = row("FlyWithLua");
    const RowView view = row_view(target.item, flywithlua != nullptr && flywithlua->item.installed,
                                  _xplane_blocks());
    // A failed install keeps showing "Error" through ordinary refreshes. The mark goes when a new
    // install of the row starts or when refresh_plugins() clears it.
    if (target.failed) {
        set_label(*target.status_lbl, "Error", colour_style(RED));
    } else {
        set_label(*target.status_lbl, view.status, colour_style(view.status_colour));
    }
    target.btn->setText(qstr(view.button));
    target.btn->setStyleSheet(_button_style(view.button_background, view.button_text_colour));
    target.btn->setEnabled(view.button_enabled && _can_download(target.definition.key));
    if (target.btn_view != nullptr) {
        // Usable while X-Plane runs too: that is when the menu has windows to offer.
        target.btn_view->setEnabled(target.item.installed);
        target.btn_view->setStyleSheet(target.item.installed
                                           ? _button_style(BLUE, "#ffffff")
                                           : _button_style(DISABLED_GREY, "#aaaaaa"));
    }
}

// Switches the panel's buttons on or off as a whole. A call that changes nothing returns at once,
// without the refresh at the end, so a caller that needs a new look at the folder must ask for it
// separately.
void AddonPanel::set_plugin_panel_state(bool enabled) {
    if (_panel_enabled == enabled) {
        return;
    }
    _panel_enabled = enabled;
    // The install buttons come back with the states of their items, never all at once: enabled
    // before the first look at the X-Plane folder, "Install All Missing" would install everything.
    std::set<QAbstractButton*> item_buttons = {_install_all, _update_all, _refresh};
    for (const Row& each : prereq_dialog_items) {
        item_buttons.insert(each.btn);
    }
    // The search covers nested widgets and includes check boxes, which are QAbstractButtons too,
    // so the two options are switched along with the push buttons.
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        const QString text = button->text();
        // View buttons are recognised by their text and keep their state, so windows can still be
        // opened while the rest of the panel is off.
        if (text == "View" || text == "View Panels") {
            continue;
        }
        // Switching off reaches each remaining button; switching on skips the item buttons, whose
        // state is decided below.
        if (!enabled || !item_buttons.contains(button)) {
            button->setEnabled(enabled);
        }
    }
    if (enabled) {
        _refresh->setEnabled(addon_downloads_configured(_session.config().deployment));
        // The count rises with each snapshot shown, so zero means the items still hold their
        // starting values and say nothing about the disk.
        if (_refresh_count > 0) {
            _show_item_states();
        }
        refresh_prereq_ui();  // and looks at the folder again
    }
}

// Runs go_on only after OK. On cancel nothing is called, so neither the install nor its completion
// function happens.
void AddonPanel::_show_xp_warning(std::function<void()> go_on) {
    ask_ok_cancel(this, "Prerequisites",
                  "Requirements:\n1. X-Plane must be CLOSED.\n2. Automated install supports "
                  "X-Plane 12 ONLY.\n\nFor X-Plane 11, please use the links in the 'Infos' menu "
                  "for manual installation.\n\nDo you want to proceed?",
                  [go_on = std::move(go_on)](bool ok) {
                      if (ok) {
                          go_on();
                      }
                  });
}

// Starts the install of one add-on, after the warning if check_warning is set. The bulk path
// passes false because it has already asked once for the whole list.
void AddonPanel::_install_prereq(const std::string& key, bool check_warning,
                                 const std::function<void()>& on_complete) {
    const Row* target = row(key);
    if (target == nullptr || target->installing) {
        return;  // a second click while the install runs
    }
    if (!check_warning) {
        _start_install(key, on_complete);
        return;
    }
    _show_xp_warning([this, key, on_complete] { _start_install(key, on_complete); });
}

// Marks the row as busy, then hands the install to the prerequisites service with three callbacks:
// success, failure and progress. Each posts its result through the handover, so the widgets are
// changed by the posted functions and not in the callback itself.
void AddonPanel::_start_install(const std::string& key, const std::function<void()>& on_complete) {
    Row* target = row(key);
    if (target == nullptr || target->installing) {
        return;  // another click got there while the warning was open
    }
    target->installing = true;
    target->failed = false;
    set_label(*target->status_lbl, "Installing...", colour_style(ORANGE));
    target->btn->setEnabled(false);
    target->progress->setRange(0, 0);  // busy until the size is known
    target->progress->show();

    // Shared end of both outcomes. A failure returns before the completion function is reached, so
    // a chain of installs stops at the first add-on that fails.
    auto finish = [this, key](std::optional<std::string> failure,
                              const std::function<void()>& then) {
        Row* done = row(key);
        if (done == nullptr) {
            return;
        }
        // Cleared before the completion function runs: that function usually refreshes, and
        // _show_row() passes over a row still marked as installing.
        done->installing = false;
        done->progress->hide();
        done->btn->setEnabled(true);
        done->failed = failure.has_value();
        if (failure) {
            set_label(*done->status_lbl, "Error", colour_style(RED));
            show_message(this, QMessageBox::Critical, "Error", qstr(*failure));
            return;
        }
        set_label(*done->status_lbl, "Installed", colour_style(GREEN));
        show_message(this, QMessageBox::Information, "Success", qstr(key + " installed!"));
        if (then) {
            then();
        }
    };
    // Progress is handed over only when the shown per cent changes, so that a fast download
    // does not flood the queue.
    auto last_shown = std::make_shared<std::atomic<int>>(-2);
    // Becomes null by itself when the panel is destroyed, and goes with each post as its receiver.
    // The raw this beside it is used only inside the posted functions.
    const QPointer<QObject> self(this);
    Handover& handover = _session.handover();
    _session.port().prerequisites().install_item(
        key,
        [self, &handover, finish, on_complete](const std::string&) {
            handover.post(self, [finish, on_complete] { finish(std::nullopt, on_complete); });
        },
        [self, &handover, finish](const std::string& message) {
            handover.post(self, [finish, message] { finish(message, {}); });
        },
        [this, self, &handover, last_shown](const std::string& item, std::uint64_t received,
                                            std::optional<std::uint64_t> total) {
            // Whole per cent, rounded down: 251 of 1000 bytes gives 25, and so does 259, so the
            // second report is dropped by the exchange below. A missing or zero total gives -1,
            // which also avoids dividing by zero.
            const int shown = total && *total > 0 ? static_cast<int>(received * 100 / *total) : -1;
            if (last_shown->exchange(shown) == shown) {
                return;
            }
            handover.post(self,
                          [this, item, received, total] { _on_progress(item, received, total); });
        });
}

// Shows one progress report. A report that arrives after the install has ended finds installing
// cleared and is ignored.
void AddonPanel::_on_progress(const std::string& key, std::uint64_t received,
                              std::optional<std::uint64_t> total) {
    Row* target = row(key);
    if (target == nullptr || !target->installing) {
        return;
    }
    if (!total || *total == 0) {
        target->progress->setRange(0, 0);
        return;
    }
    target->progress->setRange(0, 100);
    // Received bytes are capped at the total, so 300 received of an announced 200 shows 100 and
    // not 150.
    target->progress->setValue(
        static_cast<int>(std::min<std::uint64_t>(received, *total) * 100 / *total));
}

// Installs the keys one after another: each success calls this again with the next index. For two
// keys, index 0 starts the first, its success starts index 1, and index 2 is past the end, so one
// refresh closes the run.
void AddonPanel::_install_chain(std::vector<std::string> keys, std::size_t next) {
    if (next >= keys.size()) {
        refresh_prereq_ui();
        return;
    }
    // Copied out before the vector is moved into the completion function, so the key does not
    // depend on a list that has been given away.
    const std::string key = keys[next];
    _install_prereq(key, false,
                    [this, keys = std::move(keys), next] { _install_chain(keys, next + 1); });
}

std::vector<PanelItem> AddonPanel::_items() const {
    std::vector<PanelItem> items;
    for (const Row& each : prereq_dialog_items) {
        items.push_back(each.item);
    }
    return items;
}

// An empty list does nothing, not even ask. Otherwise one warning covers the whole chain.
void AddonPanel::_install_keys(std::vector<std::string> keys) {
    if (!keys.empty()) {
        _show_xp_warning([this, keys = std::move(keys)] { _install_chain(keys, 0); });
    }
}

// The list of keys is fixed at the click; what changes while the warning is open or the chain runs
// does not alter it.
void AddonPanel::install_all_prereqs() {
    _install_keys(missing_keys(_items()));
}

void AddonPanel::update_all_prereqs() {
    _install_keys(updatable_keys(_items()));
}

// Clears old failures and asks for the remote versions again. The button stays disabled until the
// answer is posted back, so a second check cannot be started from it meanwhile.
void AddonPanel::refresh_plugins() {
    for (Row& each : prereq_dialog_items) {
        each.failed = false;
    }
    _refresh->setEnabled(false);
    _refresh->setText("Checking...");
    const QPointer<QObject> self(this);
    _session.port().prerequisites().refresh_remote_versions(
        [this, self, &handover = _session.handover()] {
            handover.post(self, [this] {
                _refresh->setText("Refresh");
                _refresh->setEnabled(!_xplane_blocks());
                refresh_prereq_ui();
            });
        });
}

void AddonPanel::toggle_auto_update_plugins() {
    _session.settings_writer().set("AutoUpdatePlugins", _auto_update->isChecked() ? 1 : 0);
}

// The worker reads the atomic switch instead of the box, since widgets belong to the panel's
// thread. It is updated before the list is redrawn, so both go by the new state.
void AddonPanel::toggle_skunkcrafts() {
    _session.settings_writer().set("SkunkcraftsUpdater", _skunk_box->isChecked() ? 1 : 0);
    _work->skunk_enabled = _skunk_box->isChecked();
    // Switched off, the list empties now rather than after the refresh's file look-ups.
    refresh_skunkcrafts_ui(_last_folder);
    refresh_prereq_ui();
}

// Depending on the platform's picker, the user selects either an executable or a folder;
// use_xplane_choice() works out the X-Plane folder from it. An absent folder field gives an empty
// start path.
void AddonPanel::browse_xplane_path() {
    const XplanePicker picker = xplane_picker(current_platform());
    const QString start = _folder_field != nullptr ? _folder_field->text() : QString();
    choose_path(this, picker.picks_executable ? QFileDialog::ExistingFile : QFileDialog::Directory,
                QFileDialog::AcceptOpen, qstr(picker.title), start, qstr(picker.file_types),
                [this](const QString& chosen) { use_xplane_choice(chosen.toStdU16String()); });
}

// Accepts the picked path only if it is classified as valid; an ignored choice ends silently and
// an invalid one with a message, both leaving the setting untouched. A valid one is saved, flushed
// to disk on a worker, and then the panel looks at the new folder.
void AddonPanel::use_xplane_choice(const fs::path& chosen) {
    const XplaneChoice choice = classify_xplane_choice(xplane_picker(current_platform()), chosen);
    switch (choice.choice) {
        case FolderChoice::ignore:
            return;
        case FolderChoice::invalid:
            show_message(
                this, QMessageBox::Critical, "Error",
                "Selected folder does not look like a valid X-Plane installation.\n(Missing "
                "Resources/plugins)");
            return;
        case FolderChoice::valid:
            break;
    }
    const fs::path& folder = choice.folder;
    const std::string text = folder.string();
    _session.settings_writer().set("XPlanePath", text);
    if (_folder_field != nullptr) {
        _folder_field->setText(qstr(text));
    }
    show_message(this, QMessageBox::Information, "Path Saved",
                 qstr("X-Plane path saved:\n" + text));
    core::log("X-Plane Path Modified - Restart logic may apply");
    // The refresh reads the setting back: it has to be on disk first.
    _session.handover().run(
        this, [work = _work] { work->settings_writer.flush(); },
        [this] {
            // Both calls are needed: if the panel is already enabled, the first returns without
            // refreshing. If it was off, the first starts a refresh itself and the second merely
            // queues one more pass.
            set_plugin_panel_state(true);
            refresh_prereq_ui();
        });
}

}  // namespace panelora::ui
