#include "ui/view_panels/view_panels_menu.hpp"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/textures/cockpit_texture_dialog.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

namespace {

bool start_detached(const fs::path& program, const fs::path& folder, std::string& error) {
    if (QProcess::startDetached(qstr(program.string()), {}, qstr(folder.string()))) {
        return true;
    }
    error = "the program could not be started";
    return false;
}

bool ask_kill(QWidget* parent) {
    return QMessageBox::question(parent, "Kill X-Plane",
                                 "X-Plane is running.\nDo you want to kill the process?") ==
           QMessageBox::Yes;
}

}  // namespace

ViewTools::ViewTools(ViewToolsDeps deps)
    : QObject(&deps.parent),
      _deps(std::move(deps)),
      _gate(std::make_shared<GuiGate>(_deps.gui_queue)),
      _tasks(_deps.workers) {
    if (!_deps.start_process) {
        _deps.start_process = start_detached;
    }
    if (!_deps.confirm_kill) {
        _deps.confirm_kill = ask_kill;
    }
    if (!_deps.choose_manual_texture) {
        _deps.choose_manual_texture = [this]() -> std::optional<ManualTextureChoice> {
            TextureSelectionDialog dialog(
                {.receiver = _deps.link, .work = {_deps.gui_queue, _deps.workers}}, &_deps.parent);
            dialog.exec();
            const auto& chosen = dialog.result();
            if (!chosen) {
                return std::nullopt;
            }
            return ManualTextureChoice{chosen->id, chosen->width, chosen->height};
        };
    }
}

ViewTools::~ViewTools() {
    shutdown();
}

QMenu* ViewTools::menu() const {
    return _menu.data();
}

void ViewTools::shutdown() {
    delete _gallery.data();  // gives the link's callbacks back while the link is still there
    _gate->close();
    _tasks.close();
}

void ViewTools::launch_xplane() {
    const bool debug_mode = _deps.state.DEBUG_MODE;
    _tasks.post([this, debug_mode] {
        const bool running = _deps.xplane_running && _deps.xplane_running();
        std::optional<fs::path> folder;
        if (!running) {
            try {
                folder = _deps.installation.resolve_xplane_path();
            } catch (const std::exception&) {
                folder.reset();
            }
        }
        const XplaneLaunch plan =
            plan_xplane_launch(current_platform(), running, debug_mode, folder);
        if (plan.kind == XplaneLaunch::Kind::start ||
            plan.kind == XplaneLaunch::Kind::open_bundle) {
            const bool bundle = plan.kind == XplaneLaunch::Kind::open_bundle;
            core::log(bundle ? "Launching X-Plane (Mac): " : "Launching X-Plane: ",
                      plan.path.string());
            std::string error;
            const bool started =
                bundle ? _deps.start_process("open", plan.path, error)
                       : _deps.start_process(plan.path, plan.path.parent_path(), error);
            if (!started) {
                _post([this, error] {
                    show_message(&_deps.parent, QMessageBox::Critical, "Error",
                                 qstr("Failed to launch X-Plane: " + error));
                });
            }
            return;
        }
        _post([this, plan] { _on_launch_plan(plan); });
    });
}

void ViewTools::_on_launch_plan(const XplaneLaunch& plan) {
    using Kind = XplaneLaunch::Kind;
    switch (plan.kind) {
        case Kind::already_running:
            core::log("X-Plane is already running.");
            return;
        case Kind::ask_kill:
            if (_deps.confirm_kill(&_deps.parent)) {
                _tasks.post([] {
                    const int code = QProcess::execute("taskkill", {"/F", "/IM", "X-Plane.exe"});
                    if (code == 0) {
                        core::log("[Debug] X-Plane process killed.");
                    } else {
                        core::log("[Debug] Failed to kill X-Plane: taskkill ended with ", code);
                    }
                });
            }
            return;
        case Kind::no_folder:
            show_message(&_deps.parent, QMessageBox::Critical, "Error",
                         "X-Plane directory not found. Please configure it in the server "
                         "settings.");
            return;
        case Kind::no_executable:
            show_message(&_deps.parent, QMessageBox::Critical, "Error",
                         qstr("Could not find X-Plane executable at:\n" + plan.path.string()));
            return;
        case Kind::open_bundle:
        case Kind::start:
            return;  // started on the worker
    }
}

ViewMenuFacts ViewTools::_gather_facts() const {
    ViewMenuFacts facts;
    facts.xplane_running = _deps.xplane_running && _deps.xplane_running();
    facts.link_running = _deps.link.running();
    facts.windows = _deps.link.windows();
    facts.texture_name = _deps.link.texture_name();
    if (facts.xplane_running && facts.windows.empty()) {
        const auto plugin_dir = _deps.installation.get_rez_plugin_dir();
        if (plugin_dir) {
            const std::string aircraft = manual_panel_aircraft(
                _deps.link.aircraft_name(), _deps.state.LAST_PLUGIN_INFO.get(),
                _deps.state.CURRENT_AIRCRAFT_DATA.get().name);
            facts.manual_panel_detected = manual_panel_configured(*plugin_dir, aircraft);
        }
    }
    return facts;
}

void ViewTools::open_view_menu() {
    if (_menu_pending) {
        return;  // the look under way shows the menu
    }
    _menu_pending = true;
    const bool posted = _tasks.post([this] {
        ViewMenuFacts facts = _gather_facts();
        _post([this, facts = std::move(facts)] { _on_facts(facts); });
    });
    if (!posted) {
        _menu_pending = false;
    }
}

void ViewTools::_on_facts(const ViewMenuFacts& facts) {
    _menu_pending = false;
    switch (next_view_menu_step(facts, _retries)) {
        case ViewMenuStep::show_not_running:
        case ViewMenuStep::show:
            _retries = 0;
            _show_menu(facts);
            return;
        case ViewMenuStep::start_link_and_retry:
            core::debug(
                "[DEBUG] Opening view menu but receiver not running. Starting on-demand...");
            _deps.link.start();
            _retries = 1;
            core::debug("[DEBUG] Waiting for receiver to start, retry ", _retries, "...");
            QTimer::singleShot(VIEW_MENU_FIRST_RETRY_MS, this, [this] { open_view_menu(); });
            return;
        case ViewMenuStep::retry:
            ++_retries;
            core::debug("[DEBUG] No windows yet, scheduling retry ", _retries, "...");
            QTimer::singleShot(VIEW_MENU_RETRY_MS, this, [this] { open_view_menu(); });
            return;
    }
}

void ViewTools::_show_menu(const ViewMenuFacts& facts) {
    using Kind = ViewMenuEntry::Kind;
    if (_menu) {
        _menu->deleteLater();
    }
    _menu = make_child<QMenu>(&_deps.parent);
    const ViewMenuRoles roles{.debug_mode = _deps.state.DEBUG_MODE,
                              .admin_machine = _deps.admin_machine && _deps.admin_machine()};
    const auto add = [this](const std::string& label, const std::function<void()>& action) {
        QAction* entry = _menu->addAction(qstr(menu_label(label)));
        entry->setEnabled(static_cast<bool>(action));
        if (action) {
            connect(entry, &QAction::triggered, this, action);
        }
    };
    for (const ViewMenuEntry& entry : view_menu_entries(facts, roles)) {
        switch (entry.kind) {
            case Kind::separator:
                _menu->addSeparator();
                break;
            case Kind::note:
                add(entry.label, {});
                break;
            case Kind::show_texture:
                add(entry.label, [this] { open_texture_selector(); });
                break;
            case Kind::export_aircraft:
                add(entry.label, _deps.start_export);
                break;
            case Kind::layout_editor:
                add(entry.label, _deps.open_layout_editor);
                break;
            case Kind::database_viewer:
                add(entry.label, _deps.open_database_viewer);
                break;
            case Kind::manual_panel:
                add(entry.label, [this] { open_manual_panel(); });
                break;
            case Kind::window:
                add(entry.label, [this, id = entry.window_id, name = entry.window_name] {
                    open_viewer_and_switch(id, name);
                });
                break;
        }
    }
    _menu->popup(QCursor::pos());
}

void ViewTools::open_viewer_and_switch(int window_id, const std::string& name) {
    core::log("Server View: Switching to Window ", window_id, " (", name, ")");
    _deps.link.set_window(window_id);
    if (_deps.open_desktop_viewer) {
        _deps.open_desktop_viewer(window_id, name);
    }
}

void ViewTools::open_manual_panel() {
    core::log("[ServerGUI] Opening Manual Panel Selector...");
    const std::optional<ManualTextureChoice> choice = _deps.choose_manual_texture();
    if (!choice || choice->id <= 0) {
        return;
    }
    const int id = choice->id;
    core::log("[ServerGUI] Manual Texture Selected: ", id, " (", choice->width, "x", choice->height,
              ")");
    std::string override_line = "O";
    override_line += std::to_string(id);
    _tasks.post([this, line = std::move(override_line)] { _deps.link.send_command(line); });
    QTimer::singleShot(500, this, [this, id] {
        open_viewer_and_switch(id, "Manual Panel (ID " + std::to_string(id) + ")");
    });
}

void ViewTools::open_texture_selector() {
    if (_deps.desktop_viewer_open()) {
        show_message(&_deps.parent, QMessageBox::Critical, "Conflict",
                     "Cannot open Texture Viewer while a Desktop Viewer is active.\nThis causes a "
                     "conflict. Please close all Desktop Viewers first.");
        return;
    }
    if (!_gallery) {
        _gallery = make_child<TextureSelector>(
            TextureDialogDeps{.receiver = _deps.link, .work = {_deps.gui_queue, _deps.workers}},
            &_deps.parent);
        _gallery->setAttribute(Qt::WA_DeleteOnClose);
    }
    _gallery->show();
    _gallery->raise();
    _gallery->activateWindow();
}

}  // namespace panelora::ui
