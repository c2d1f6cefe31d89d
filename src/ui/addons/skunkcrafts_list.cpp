// The add-on panel's Skunkcrafts list.
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/addons/addon_panel.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/main_window_rules.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

namespace {

QString skunk_button_style(const std::string& background, const std::string& text) {
    return qstr("QPushButton { background-color: " + background + "; color: " + text +
                "; padding: 3px 8px; } QPushButton:disabled { background-color: #3b4650; "
                "color: #8a939b; }");
}

}  // namespace

addons::SkunkItems AddonPanel::fetch_skunk_items_synced(const fs::path& xp_path) {
    return _scan_cache.fetch(xp_path);
}

void AddonPanel::_clear_skunk_rows() {
    for (auto& [id, entry] : skunk_wrapper_items) {
        entry.row->deleteLater();
    }
    skunk_wrapper_items.clear();
    // Headings are rows too: everything between the note, the busy bar and the final stretch.
    while (_skunk_layout->count() > 3) {
        QLayoutItem* item = _skunk_layout->itemAt(2);
        QWidget* widget = item->widget();
        if (widget == nullptr) {
            break;
        }
        _skunk_layout->removeWidget(widget);
        widget->deleteLater();
    }
    lbl_skunk_note->hide();
    _skunk_busy->hide();
}

void AddonPanel::refresh_skunkcrafts_ui(const std::optional<fs::path>& xp_path) {
    if (!var_skunk->isChecked()) {
        _clear_skunk_rows();
        return;
    }
    if (!xp_path || _is_scanning_skunk.load()) {
        return;
    }
    _is_scanning_skunk = true;
    _clear_skunk_rows();
    lbl_skunk_note->setText("Scanning for aircraft, plugins & scenery...");
    lbl_skunk_note->setStyleSheet("color: #ffa500; font-style: italic;");
    lbl_skunk_note->show();
    _skunk_busy->show();
    const fs::path& folder = *xp_path;
    const bool posted = _tasks.post(
        [this, folder] {
            try {
                auto found = fetch_skunk_items_synced(folder);
                _post([this, found = std::move(found)] { _render_skunkcrafts_list(found); });
            } catch (const std::exception& error) {
                core::log("Skunkcrafts scan failed: ", error.what());
            }
            _is_scanning_skunk = false;
        },
        [this] { _is_scanning_skunk = false; });
    if (!posted) {
        _is_scanning_skunk = false;
    }
}

void AddonPanel::_render_skunkcrafts_list(const addons::SkunkItems& all_items) {
    _clear_skunk_rows();
    if (!var_skunk->isChecked()) {
        return;  // switched off while the scan ran
    }
    if (all_items.plugins.empty() && all_items.aircraft.empty() && all_items.scenery.empty()) {
        lbl_skunk_note->setText("No plugin/scenery/aircraft supporting Skunkcraft detected");
        lbl_skunk_note->setStyleSheet("color: #9aa4ae; font-style: italic;");
        lbl_skunk_note->show();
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
        const bool aircraft = list == &all_items.aircraft;
        heading->setStyleSheet(qstr(std::string("color: #9aa4ae; font-weight: bold;") +
                                    (aircraft ? " margin-top: 8px;" : "")));
        _skunk_layout->insertWidget(_skunk_layout->count() - 1, heading);
        for (const addons::SkunkItem& item : *list) {
            if (!is_managed_plugin_name(item.name)) {
                _add_skunk_row(item);
            }
        }
    }
}

void AddonPanel::_add_skunk_row(const addons::SkunkItem& item) {
    QWidget* parent = _skunk_layout->parentWidget();
    SkunkRow entry{.data = item, .dl_url = std::nullopt};
    entry.row = make_child<QFrame>(parent);
    entry.row->setObjectName("SkunkRow");
    entry.row->setStyleSheet("QFrame#SkunkRow { background-color: #333333; border-radius: 5px; }");
    auto* layout = make_child<QHBoxLayout>(entry.row);
    layout->setContentsMargins(6, 4, 6, 4);
    auto* texts = make_child<QVBoxLayout>();
    auto* name = make_child<QLabel>(qstr(item.name), entry.row);
    name->setStyleSheet("color: #ffffff; font-weight: bold;");
    name->setWordWrap(true);
    entry.lbl_ver = make_child<QLabel>(entry.row);
    entry.lbl_ver->setStyleSheet(qstr(std::string("color: ") + GREEN + ";"));
    texts->addWidget(name);
    texts->addWidget(entry.lbl_ver);
    layout->addLayout(texts, 1);

    auto* right = make_child<QVBoxLayout>();
    auto* buttons = make_child<QHBoxLayout>();
    buttons->setSpacing(3);
    if (item.has_beta) {
        entry.btn_beta = make_child<QPushButton>("Beta", entry.row);
        const std::string id = item.id;
        connect(entry.btn_beta, &QPushButton::clicked, this, [this, id] {
            const auto found = skunk_wrapper_items.find(id);
            if (found != skunk_wrapper_items.end()) {
                toggle_skunk_beta(id, !found->second.data.is_beta);
            }
        });
        buttons->addWidget(entry.btn_beta);
    }
    entry.btn_update = make_child<QPushButton>("Update", entry.row);
    entry.btn_update->setStyleSheet(skunk_button_style(ORANGE, "#000000"));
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
    entry.lbl_status->setStyleSheet("color: #9aa4ae;");
    entry.lbl_status->setAlignment(Qt::AlignRight);
    right->addWidget(entry.lbl_status);
    layout->addLayout(right);
    _skunk_layout->insertWidget(_skunk_layout->count() - 1, entry.row);
    skunk_wrapper_items[item.id] = std::move(entry);
    update_skunk_labels(item.id);
    check_skunk_update_async(item.id, item);
}

void AddonPanel::check_skunk_update_async(const std::string& pid, const addons::SkunkItem& p_data) {
    _tasks.post([this, pid, p_data](const std::stop_token& stop) {
        addons::UpdateCheck check = _skunk.with_stop(stop).check_for_update(p_data);
        _post([this, pid, check = std::move(check)] { update_skunk_item_ui(pid, check); });
    });
}

void AddonPanel::update_skunk_item_ui(const std::string& pid, const addons::UpdateCheck& check) {
    const auto found = skunk_wrapper_items.find(pid);
    if (found == skunk_wrapper_items.end()) {
        return;
    }
    SkunkRow& entry = found->second;
    update_skunk_labels(pid);
    entry.dl_url = check.dl_url;
    const SkunkRowView view = skunk_row_view(check);
    entry.lbl_status->setText(qstr(view.status));
    entry.lbl_status->setStyleSheet(qstr("color: " + view.status_colour + ";"));
    if (view.button) {
        entry.btn_update->setText(qstr(*view.button));
        entry.btn_update->setStyleSheet(
            skunk_button_style(view.button_background, view.button_text_colour));
        entry.btn_update->setEnabled(!_xplane_blocks());
        entry.btn_update->show();
    } else {
        entry.btn_update->hide();
    }
}

void AddonPanel::update_skunk_labels(const std::string& pid) {
    const auto found = skunk_wrapper_items.find(pid);
    if (found == skunk_wrapper_items.end()) {
        return;
    }
    SkunkRow& entry = found->second;
    entry.lbl_ver->setText(qstr("Installed: " + skunk_version_display(entry.data.local_version)));
    if (entry.btn_beta == nullptr) {
        return;
    }
    if (!entry.data.has_beta) {
        entry.btn_beta->hide();
        return;
    }
    if (entry.data.is_beta) {
        entry.btn_beta->setText("BETA ACTIVE");
        entry.btn_beta->setStyleSheet(skunk_button_style("#1976d2", "#ffffff"));
    } else {
        entry.btn_beta->setText("Go Beta?");
        entry.btn_beta->setStyleSheet(skunk_button_style("#424242", "#cccccc"));
    }
    entry.btn_beta->setEnabled(!_xplane_blocks());
    entry.btn_beta->show();
}

void AddonPanel::toggle_skunk_beta(const std::string& pid, bool enable_beta) {
    const auto found = skunk_wrapper_items.find(pid);
    if (found == skunk_wrapper_items.end()) {
        return;
    }
    addons::SkunkItem record = found->second.data;
    _tasks.post([this, pid, record = std::move(record), enable_beta] {
        core::log("Toggling Beta for ", record.name, " to ", enable_beta ? "True" : "False", "...");
        _skunk.toggle_beta(record.path, enable_beta);
        _scan_cache.invalidate();
        auto fresh = _skunk._process_plugin_folder(record.path, record.category);
        if (!fresh) {
            return;
        }
        _post([this, pid, fresh = std::move(*fresh)]() mutable {
            const auto row_found = skunk_wrapper_items.find(pid);
            if (row_found == skunk_wrapper_items.end()) {
                return;
            }
            check_skunk_update_async(pid, fresh);
            row_found->second.data = std::move(fresh);
            update_skunk_labels(pid);
        });
    });
}

void AddonPanel::perform_skunk_update(const addons::SkunkItem& p_data,
                                      const std::optional<std::string>& dl_url) {
    if (!dl_url) {
        show_message(this, QMessageBox::Critical, "Error", "No download URL available.");
        return;
    }
    const std::string& url = *dl_url;
    _tasks.post([this, p_data, url](const std::stop_token& stop) {
        core::log("Starting update for ", p_data.name, "...");
        try {
            if (_skunk.with_stop(stop).update_plugin(p_data, url)) {
                _scan_cache.invalidate();
                _post([this, name = p_data.name] {
                    show_message(this, QMessageBox::Information, "Success",
                                 qstr("Updated " + name + " successfully!"));
                    refresh_prereq_ui();
                });
                return;
            }
            _post([this, name = p_data.name, url] {
                show_message(this, QMessageBox::Critical, "Update Failed",
                             qstr("Could not update " + name + ".\nOpening in browser..."));
                if (_deps.open_url) {
                    _deps.open_url(url);
                }
            });
        } catch (const std::exception& error) {
            // A malformed manifest stops the update; its reason is already in the log.
            core::debug("Skunkcrafts update stopped: ", error.what());
        }
    });
}

}  // namespace panelora::ui
