// The add-on panel's Skunkcrafts list.
#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/addons/addon_panel.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

// Removes rows and headings and hides both the note and the busy bar, so a caller that wants
// either must show it afterwards. deleteLater keeps the widgets alive until control is back in the
// event loop, as a signal handler of one of them may still be running.
void AddonPanel::_clear_skunk_rows() {
    for (auto& [id, entry] : skunk_wrapper_items) {
        entry.row->deleteLater();
    }
    // Results of checks and beta switches still on their way look their id up in this map, so they
    // are dropped unless a new row has taken the same id.
    skunk_wrapper_items.clear();
    // Headings are rows too: everything between the note, the busy bar and the final stretch.
    while (_skunk_layout->count() > 3) {
        // Indexes 0 and 1 hold the note and the busy bar. Each removal moves the next widget up to
        // 2, so the index never changes. Rows already scheduled by the loop above pass here too; a
        // second deleteLater does no harm.
        QLayoutItem* item = _skunk_layout->itemAt(2);
        QWidget* widget = item->widget();
        // An item without a widget would not be removed below, and the loop would never end.
        if (widget == nullptr) {
            break;
        }
        _skunk_layout->removeWidget(widget);
        widget->deleteLater();
    }
    _skunk_note->hide();
    _skunk_busy->hide();
}

// Starts a scan of the folder on a worker and renders its result back on the UI thread. With the
// option off it only empties the list.
void AddonPanel::refresh_skunkcrafts_ui(const std::optional<fs::path>& xp_path) {
    if (!_skunk_box->isChecked()) {
        _clear_skunk_rows();
        return;
    }
    // Without a folder the rows stay as they are. A request during a scan is dropped, not queued.
    if (!xp_path || _scanning_skunk) {
        return;
    }
    // Must be reset on every way out, in the result callback or after a failed hand-over; left
    // set, it would block all later scans.
    _scanning_skunk = true;
    _clear_skunk_rows();
    _skunk_note->setText("Scanning for aircraft, plugins & scenery...");
    _skunk_note->setStyleSheet("color: #ffa500; font-style: italic;");
    _skunk_note->show();
    _skunk_busy->show();
    // An empty optional means the scan threw, which clears the list without a word. A scan that
    // found nothing returns empty lists instead, and the renderer says so in the note.
    const bool posted = _session.handover().run(
        this,
        [&port = _session.port(), folder = *xp_path]() -> std::optional<addons::SkunkItems> {
            try {
                return port.skunk_scans().fetch(folder);
            } catch (const std::exception& error) {
                core::log("Skunkcrafts scan failed: ", error.what());
                return std::nullopt;
            }
        },
        [this](const std::optional<addons::SkunkItems>& found) {
            _scanning_skunk = false;
            if (found) {
                _render_skunkcrafts_list(*found);
            } else {
                _clear_skunk_rows();
            }
        });
    if (!posted) {
        _scanning_skunk = false;
    }
}

void AddonPanel::_render_skunkcrafts_list(const addons::SkunkItems& all_items) {
    // Also takes away the scanning note and the busy bar that refresh_skunkcrafts_ui put up.
    _clear_skunk_rows();
    if (!_skunk_box->isChecked()) {
        return;  // switched off while the scan ran
    }
    if (all_items.plugins.empty() && all_items.aircraft.empty() && all_items.scenery.empty()) {
        _skunk_note->setText("No plugin/scenery/aircraft supporting Skunkcraft detected");
        _skunk_note->setStyleSheet("color: #9aa4ae; font-style: italic;");
        _skunk_note->show();
        return;
    }
    const std::pair<const char*, const std::vector<addons::SkunkItem>*> lists[] = {
        {"— Skunkcrafts Updater Plugins —", &all_items.plugins},
        {"— Skunkcrafts Updater Aircraft —", &all_items.aircraft},
        {"— Skunkcrafts Updater Scenery —", &all_items.scenery},
    };
    for (const auto& [title, list] : lists) {
        if (list->empty()) {
            continue;
        }
        auto* heading = make_child<QLabel>(QString::fromUtf8(title), _skunk_layout->parentWidget());
        // Lists are told apart by address, since the loop variable points at the very vectors in
        // all_items.
        const bool aircraft = list == &all_items.aircraft;
        heading->setStyleSheet(qstr(std::string("color: #9aa4ae; font-weight: bold;") +
                                    (aircraft ? " margin-top: 8px;" : "")));
        // The last layout item is the stretch, so inserting at count() - 1 puts the heading just
        // before it. With only note, busy bar and stretch present, the heading goes in at index 2.
        _skunk_layout->insertWidget(_skunk_layout->count() - 1, heading);
        for (const addons::SkunkItem& item : *list) {
            // Add-ons of these names already have a row among the required ones.
            if (!is_managed_plugin_name(item.name)) {
                _add_skunk_row(item);
            }
        }
    }
}

// Builds the widgets first, files the entry under the item's id, then fills the labels and starts
// the version check, both of which work by id.
void AddonPanel::_add_skunk_row(const addons::SkunkItem& item) {
    QWidget* parent = _skunk_layout->parentWidget();
    SkunkRow entry{.data = item, .dl_url = std::nullopt};
    entry.row = make_child<QFrame>(parent);
    entry.row->setObjectName(qstr("SkunkRow:" + item.name));
    set_role(*entry.row, "SkunkRow");
    entry.row->setStyleSheet(
        "QFrame[role=\"SkunkRow\"] { background-color: #333333; border-radius: 5px; }");
    auto* layout = make_child<QHBoxLayout>(entry.row);
    layout->setContentsMargins(6, 4, 6, 4);
    auto* texts = make_child<QVBoxLayout>();
    auto* name = make_child<QLabel>(qstr(item.name), entry.row);
    name->setStyleSheet("color: #ffffff; font-weight: bold;");
    name->setWordWrap(true);
    entry.lbl_ver = make_child<QLabel>(entry.row);
    entry.lbl_ver->setObjectName("SkunkVersion");
    entry.lbl_ver->setStyleSheet(qstr(std::string("color: ") + GREEN + ";"));
    texts->addWidget(name);
    texts->addWidget(entry.lbl_ver);
    layout->addLayout(texts, 1);

    auto* right = make_child<QVBoxLayout>();
    auto* buttons = make_child<QHBoxLayout>();
    buttons->setSpacing(3);
    if (item.has_beta) {
        entry.btn_beta = make_button(entry.row, "SkunkBeta", "Beta");
        // The handler keeps the id rather than the item. The lookup at click time sees data
        // replaced by an earlier beta switch and ignores a row that has gone.
        const std::string id = item.id;
        connect(entry.btn_beta, &QPushButton::clicked, this, [this, id] {
            const auto found = skunk_wrapper_items.find(id);
            if (found != skunk_wrapper_items.end()) {
                toggle_skunk_beta(id, !found->second.data.is_beta);
            }
        });
        buttons->addWidget(entry.btn_beta);
    }
    entry.btn_update = make_button(entry.row, "SkunkUpdate", "Update");
    entry.btn_update->setStyleSheet(_button_style(ORANGE, "#000000", true));
    // Stays disabled until a check has delivered its result; before that there is no download
    // address to use.
    entry.btn_update->setEnabled(false);
    const std::string id = item.id;
    connect(entry.btn_update, &QPushButton::clicked, this, [this, id] {
        const auto found = skunk_wrapper_items.find(id);
        if (found != skunk_wrapper_items.end()) {
            perform_skunk_update(found->second.data, found->second.dl_url);
        }
    });
    buttons->addWidget(entry.btn_update);
    right->addLayout(buttons);
    entry.lbl_status = make_child<QLabel>("Check pending...", entry.row);
    entry.lbl_status->setObjectName("SkunkStatus");
    entry.lbl_status->setStyleSheet("color: #9aa4ae;");
    entry.lbl_status->setAlignment(Qt::AlignRight);
    right->addWidget(entry.lbl_status);
    layout->addLayout(right);
    // Before the stretch again, which keeps rows in the order they are added, below their heading.
    _skunk_layout->insertWidget(_skunk_layout->count() - 1, entry.row);
    // Has to come before the next two calls: update_skunk_labels finds the row only through the
    // map. The local entry is moved from and must not be used after this.
    skunk_wrapper_items[item.id] = std::move(entry);
    update_skunk_labels(item.id);
    check_skunk_update_async(item.id, item);
}

// The worker gets its own copy of the item, and the result comes back with the id alone, because
// the row may be cleared or rebuilt while the check runs. The stop token is passed on so that the
// check can be told to end early.
void AddonPanel::check_skunk_update_async(const std::string& pid, const addons::SkunkItem& p_data) {
    _session.handover().run(
        this,
        [&port = _session.port(), p_data](const std::stop_token& stop) {
            return port.skunkcrafts().with_stop(stop).check_for_update(p_data);
        },
        [this, pid](const addons::UpdateCheck& check) { update_skunk_item_ui(pid, check); });
}

// Applies a finished check to its row; a result whose row has gone is ignored.
void AddonPanel::update_skunk_item_ui(const std::string& pid, const addons::UpdateCheck& check) {
    const auto found = skunk_wrapper_items.find(pid);
    if (found == skunk_wrapper_items.end()) {
        return;
    }
    SkunkRow& entry = found->second;
    update_skunk_labels(pid);
    // Overwritten even when the check brought no address, so the button never works with one from
    // an earlier check.
    entry.dl_url = check.dl_url;
    const SkunkRowView view = skunk_row_view(check);
    entry.lbl_status->setText(qstr(view.status));
    entry.lbl_status->setStyleSheet(qstr("color: " + view.status_colour + ";"));
    // Only a failed check comes without a button text. The button is then hidden, and a later
    // successful check shows it again.
    if (view.button) {
        entry.btn_update->setText(qstr(*view.button));
        entry.btn_update->setStyleSheet(
            _button_style(view.button_background, view.button_text_colour, true));
        // Until the panel has been enabled or disabled for the first time, nothing counts as
        // blocking and the button is usable.
        entry.btn_update->setEnabled(!_xplane_blocks());
        entry.btn_update->show();
    } else {
        entry.btn_update->hide();
    }
}

// Shows the installed version and the beta state from the row's stored data. It runs when the row
// is built, after each check and after a beta switch, so the data must be replaced before the
// call.
void AddonPanel::update_skunk_labels(const std::string& pid) {
    const auto found = skunk_wrapper_items.find(pid);
    if (found == skunk_wrapper_items.end()) {
        return;
    }
    SkunkRow& entry = found->second;
    entry.lbl_ver->setText(qstr("Installed: " + skunk_version_display(entry.data.local_version)));
    // The button exists only if the add-on had a beta channel when the row was built.
    if (entry.btn_beta == nullptr) {
        return;
    }
    // Reached when a beta switch has replaced the data and the fresh item no longer offers a beta
    // channel.
    if (!entry.data.has_beta) {
        entry.btn_beta->hide();
        return;
    }
    if (entry.data.is_beta) {
        entry.btn_beta->setText("BETA ACTIVE");
        entry.btn_beta->setStyleSheet(_button_style("#1976d2", "#ffffff", true));
    } else {
        entry.btn_beta->setText("Go Beta?");
        entry.btn_beta->setStyleSheet(_button_style("#424242", "#cccccc", true));
    }
    entry.btn_beta->setEnabled(!_xplane_blocks());
    entry.btn_beta->show();
}

// Switches the channel on a worker, reads the add-on's folder again and puts the fresh item into
// the existing row, without a new scan of the whole X-Plane folder.
void AddonPanel::toggle_skunk_beta(const std::string& pid, bool enable_beta) {
    const auto found = skunk_wrapper_items.find(pid);
    if (found == skunk_wrapper_items.end()) {
        return;
    }
    // A copy, since the row and its data may be gone before the worker is done.
    addons::SkunkItem record = found->second.data;
    _session.handover().run(
        this,
        [&port = _session.port(), record = std::move(record), enable_beta] {
            core::log("Toggling Beta for ", record.name, " to ", enable_beta ? "True" : "False",
                      "...");
            // The order counts: the folder is read after the switch so that the returned item
            // reflects it, and the stored scan is dropped so that the next one does not bring back
            // the old channel.
            port.skunkcrafts().toggle_beta(record.path, enable_beta);
            port.skunk_scans().invalidate();
            return port.skunkcrafts()._process_plugin_folder(record.path, record.category);
        },
        [this, pid](const std::optional<addons::SkunkItem>& fresh) {
            const auto row_found = skunk_wrapper_items.find(pid);
            // If the folder gave no item, the row keeps its old data and labels.
            if (!fresh || row_found == skunk_wrapper_items.end()) {
                return;
            }
            // The address and status shown belong to the former channel, so a new check is needed.
            // It takes its own copy of the item, which is why it may start before the row is
            // updated.
            check_skunk_update_async(pid, *fresh);
            addons::SkunkItem copy = *fresh;  // moved in: its tables cannot be copied over
            row_found->second.data = std::move(copy);
            update_skunk_labels(pid);
        });
}

// Runs the update on a worker and reports the outcome in a message box. The address comes from the
// row's last check, and without one nothing is started.
void AddonPanel::perform_skunk_update(const addons::SkunkItem& p_data,
                                      const std::optional<std::string>& dl_url) {
    if (!dl_url) {
        show_message(this, QMessageBox::Critical, "Error", "No download URL available.");
        return;
    }
    // Each outcome has its own ending: updated reports success and refreshes the panel, failed
    // opens the address in the browser, and stopped shows nothing.
    enum class Outcome { updated, failed, stopped };
    // Both arguments may refer into a row's entry, which a new scan can erase during the download,
    // so the two lambdas hold copies.
    _session.handover().run(
        this,
        [&port = _session.port(), p_data, url = *dl_url](const std::stop_token& stop) {
            core::log("Starting update for ", p_data.name, "...");
            try {
                if (port.skunkcrafts().with_stop(stop).update_plugin(p_data, url)) {
                    // Done on the worker before success is reported, so that a scan started
                    // afterwards does not show the version from before the update.
                    port.skunk_scans().invalidate();
                    return Outcome::updated;
                }
                return Outcome::failed;
            } catch (const std::exception& error) {
                // A malformed manifest stops the update; its reason is already in the log.
                core::debug("Skunkcrafts update stopped: ", error.what());
                return Outcome::stopped;
            }
        },
        [this, name = p_data.name, url = *dl_url](Outcome outcome) {
            if (outcome == Outcome::updated) {
                show_message(this, QMessageBox::Information, "Success",
                             qstr("Updated " + name + " successfully!"));
                refresh_prereq_ui();
            } else if (outcome == Outcome::failed) {
                show_message(this, QMessageBox::Critical, "Update Failed",
                             qstr("Could not update " + name + ".\nOpening in browser..."));
                // The add-on's remote folder, where the user can fetch it by hand.
                QDesktopServices::openUrl(QUrl(qstr(url)));
            }
        });
}

}  // namespace panelora::ui
