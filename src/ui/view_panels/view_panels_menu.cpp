/*
 * Starts X-Plane and shows a popup menu of its windows and the related tools, with the look-ups
 * kept off the UI thread. Launching and opening the menu both gather facts in a job posted to the
 * hand-over, then act in the callback that receives the result. The menu may take several rounds:
 * when the link has to be started, it is held and the look-up repeats on timers until the step
 * function decides to show something. The pending flag, the retry count and the hold carry the
 * state between rounds, and hiding the menu releases the hold.
 */
#include "ui/view_panels/view_panels_menu.hpp"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/main_window/tool_windows.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

// Starts the program without waiting for it, so true means that it was started, not that it kept
// running. The error text is written on failure alone; a caller that passes in an empty string can
// test it afterwards instead of the result.
bool start_detached(const LaunchCommand& command, std::string& error) {
    QStringList arguments;
    for (const std::string& argument : command.arguments) {
        arguments.push_back(qstr(argument));
    }
    if (QProcess::startDetached(qstr(command.program.string()), arguments,
                                qstr(command.folder.string()))) {
        return true;
    }
    error = "the program could not be started";
    return false;
}

// The widget becomes the Qt parent and so deletes this object. The session and the tools are kept
// as references and must outlive it.
ViewTools::ViewTools(DesktopSession& session, ToolWindows& tools, QWidget& parent)
    : QObject(&parent), _session(session), _tools(tools), _parent(parent) {}

ViewTools::~ViewTools() = default;

// Null until the first menu has been built.
QMenu* ViewTools::menu() const {
    return _menu.data();
}

void ViewTools::launch_xplane() {
    // The job captures the port and a copy of the debug flag but not this object, so the worker
    // does not depend on its lifetime. Finding the folder and starting the program both happen
    // there; only the plan and a failure text come back.
    _session.handover().run(
        this,
        [&port = _session.port(), debug_mode = _session.state().DEBUG_MODE.load()] {
            const core::SimulatorProbes& probes = port.probes();
            // A probe that was not supplied counts as X-Plane not running, since calling an empty
            // std::function would throw.
            const bool running = probes.xplane_running && probes.xplane_running();
            std::optional<fs::path> folder;
            if (!running) {
                try {
                    folder = port.installation().resolve_xplane_path();
                } catch (const std::exception&) {
                    // A search that throws is treated like one that found nothing, so the plan is
                    // still made and can report it.
                    folder.reset();
                }
            }
            const XplaneLaunch plan =
                plan_xplane_launch(current_platform(), running, debug_mode, folder);
            std::string error;
            // Only these two kinds start anything. For the others the error stays empty and the
            // callback goes by the kind alone.
            if (plan.kind == XplaneLaunch::Kind::start ||
                plan.kind == XplaneLaunch::Kind::open_bundle) {
                core::log(plan.kind == XplaneLaunch::Kind::open_bundle ? "Launching X-Plane (Mac): "
                                                                       : "Launching X-Plane: ",
                          plan.path.string());
                start_detached(launch_command(plan), error);
            }
            return std::make_pair(plan, error);
        },
        [this](const std::pair<XplaneLaunch, std::string>& done) {
            _on_launch_plan(done.first, done.second);
        });
}

// Turns the finished plan into a log line, a question or a message. The failure text matters only
// for the two starting kinds, whose launch has already been tried in the job.
void ViewTools::_on_launch_plan(const XplaneLaunch& plan, const std::string& failure) {
    using Kind = XplaneLaunch::Kind;
    switch (plan.kind) {
        case Kind::already_running:
            core::log("X-Plane is already running.");
            return;
        case Kind::ask_kill:
            ask_yes_no(&_parent, "Kill X-Plane",
                       "X-Plane is running.\nDo you want to kill the process?", [this](bool yes) {
                           if (!yes) {
                               return;
                           }
                           // Runs as a job because execute() blocks until taskkill has ended. Its
                           // result is the exit code, or a negative value when taskkill could not
                           // be started or crashed, so those cases are logged as failures too.
                           _session.handover().run([] {
                               const int code =
                                   QProcess::execute("taskkill", {"/F", "/IM", "X-Plane.exe"});
                               if (code == 0) {
                                   core::log("[Debug] X-Plane process killed.");
                               } else {
                                   core::log("[Debug] Failed to kill X-Plane: taskkill ended with ",
                                             code);
                               }
                           });
                       });
            return;
        case Kind::no_folder:
            show_message(&_parent, QMessageBox::Critical, "Error",
                         "X-Plane directory not found. Please configure it in the server "
                         "settings.");
            return;
        case Kind::no_executable:
            show_message(&_parent, QMessageBox::Critical, "Error",
                         qstr("Could not find X-Plane executable at:\n" + plan.path.string()));
            return;
        case Kind::open_bundle:
        case Kind::start:
            // A successful start needs no message here; the job has already logged the launch.
            if (!failure.empty()) {
                show_message(&_parent, QMessageBox::Critical, "Error",
                             qstr("Failed to launch X-Plane: " + failure));
            }
            return;
    }
}

void ViewTools::open_view_menu() {
    if (_menu_pending) {
        return;  // the look under way shows the menu
    }
    _menu_pending = true;
    // A handful of look-ups: on the quick lane, so that installs and scans never hold them up.
    const bool posted = _session.handover().run(
        this,
        [&session = _session] {
            service::DesktopPort& port = session.port();
            core::State& state = session.state();
            ViewMenuFacts facts;
            const core::SimulatorProbes& probes = port.probes();
            facts.xplane_running = probes.xplane_running && probes.xplane_running();
            facts.link_running = port.link().running();
            facts.windows = port.link().windows();
            facts.texture_name = port.link().texture_name();
            facts.admin_machine = session.is_admin_machine();
            // A manual panel is looked for only when X-Plane runs but the link lists no windows.
            // In other cases, or without a plugin folder, the fact keeps its default.
            if (facts.xplane_running && facts.windows.empty()) {
                if (const auto plugin_dir = port.installation().get_rez_plugin_dir()) {
                    // The name from the link, the last plugin info and the current aircraft data
                    // are all handed over, and the helper settles which aircraft is checked.
                    const std::string aircraft = manual_panel_aircraft(
                        port.link().aircraft_name(), state.LAST_PLUGIN_INFO.get(),
                        state.CURRENT_AIRCRAFT_DATA.get().name);
                    facts.manual_panel_detected = manual_panel_configured(*plugin_dir, aircraft);
                }
            }
            return facts;
        },
        [this](const ViewMenuFacts& facts) { _on_facts(facts); }, core::Lane::quick);
    // No callback will follow a refused job. Left set, the flag would make every later call return
    // at the top, and the menu could not be opened again.
    if (!posted) {
        _menu_pending = false;
    }
}

void ViewTools::_on_facts(const ViewMenuFacts& facts) {
    // Cleared before the step is chosen, so that the timed call to open_view_menu() gets past its
    // guard.
    _menu_pending = false;
    switch (next_view_menu_step(facts, _retries)) {
        case ViewMenuStep::show_not_running:
            _hold.reset();  // nothing to show from a closed X-Plane
            [[fallthrough]];
        case ViewMenuStep::show:
            // The next opening starts counting afresh, whatever this one needed.
            _retries = 0;
            _show_menu(facts);
            return;
        case ViewMenuStep::start_link_and_retry:
            core::debug(
                "[DEBUG] Opening view menu but receiver not running. Starting on-demand...");
            // Kept in a member so that the link stays held through the waits between rounds;
            // _show_menu() finds it set and takes no second one.
            _hold = _session.port().link().hold();
            // The count tells the step function how far the waiting has got: the next look passes
            // 1, and if that one ends in a retry, the look after it passes 2.
            _retries = 1;
            core::debug("[DEBUG] Waiting for receiver to start, retry ", _retries, "...");
            // With this object as the timer's context, a call still waiting is dropped when the
            // object is destroyed.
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
        // Deferred because the old menu may still be handling an event or emitting a signal when a
        // new one replaces it.
        _menu->deleteLater();
    }
    _menu = make_child<QMenu>(&_parent);
    _menu->setObjectName("ViewPanelsMenu");
    // The hold is already there if the link was started for this menu. With X-Plane closed none is
    // taken, as there is nothing to receive.
    if (facts.xplane_running && !_hold) {
        _hold = _session.port().link().hold();
    }
    // The link is held while the menu is up; a window it opens takes its own hold at once, and
    // the grace period bridges the moment between the two.
    connect(_menu, &QMenu::aboutToHide, this, [this] { _hold.reset(); });
    const ViewMenuRoles roles{.debug_mode = _session.state().DEBUG_MODE,
                              .admin_machine = facts.admin_machine};
    // An empty action gives a greyed-out entry with no connection, which is how notes appear among
    // the commands.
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
                add(entry.label, [this] { _tools.open_gallery(); });
                break;
            case Kind::export_aircraft:
                add(entry.label, [this] { _tools.start_export(); });
                break;
            case Kind::layout_editor:
                add(entry.label, [this] { _tools.open_layout_editor(); });
                break;
            case Kind::database_viewer:
                add(entry.label, [this] { _tools.open_database_viewer(); });
                break;
            case Kind::manual_panel:
                add(entry.label, [this] { _tools.open_manual_panel(); });
                break;
            case Kind::window:
                // The id and name are copied because the click comes after this function has
                // returned, when the loop's entry can no longer be relied on.
                add(entry.label, [this, id = entry.window_id, name = entry.window_name] {
                    open_viewer_and_switch(id, name);
                });
                break;
        }
    }
    // popup() returns at once, unlike exec(), so the menu is still up when this function ends.
    // That is why the hold is released by a signal and not at the end of the scope.
    _menu->popup(QCursor::pos());
}

void ViewTools::open_viewer_and_switch(int window_id, const std::string& name) {
    core::log("Server View: Switching to Window ", window_id, " (", name, ")");
    _tools.open_viewer(window_id, name);
}

}  // namespace panelora::ui
