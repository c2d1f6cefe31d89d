#include "ui/main_window/tool_windows.hpp"

#include <QMessageBox>
#include <algorithm>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/database_viewer/database_viewer.hpp"
#include "ui/export/export_presenter.hpp"
#include "ui/layout_editor/layout_editor.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/textures/cockpit_texture_dialog.hpp"
#include "ui/textures/gallery_window.hpp"
#include "ui/viewer/desktop_viewer.hpp"

namespace panelora::ui {

namespace {

template <typename Window>
Window* bring_to_front(Window* window) {
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace

ToolWindows::ToolWindows(DesktopSession& session, QWidget& parent)
    : QObject(&parent),
      _session(session),
      _parent(parent),
      _export(std::make_unique<ExportWindow>(session, parent)) {}

ToolWindows::~ToolWindows() {
    close_all();
}

TextureSelector* ToolWindows::gallery() const {
    return _gallery.data();
}

DatabaseViewerDialog* ToolWindows::database_viewer() const {
    return _database.data();
}

LayoutEditor* ToolWindows::layout_editor() const {
    return _editor.data();
}

DesktopViewer* ToolWindows::open_viewer(int window_id, const std::string& name,
                                        std::optional<long long> texture) {
    std::erase_if(_viewers, [](const QPointer<DesktopViewer>& viewer) { return viewer.isNull(); });
    auto* viewer = make_child<DesktopViewer>(_session, &_parent, window_id, name, texture);
    _viewers.emplace_back(viewer);
    return viewer;
}

std::vector<DesktopViewer*> ToolWindows::viewers() const {
    std::vector<DesktopViewer*> open;
    for (const QPointer<DesktopViewer>& viewer : _viewers) {
        if (!viewer.isNull()) {
            open.push_back(viewer.data());
        }
    }
    return open;
}

TextureSelector* ToolWindows::open_gallery() {
    if (!viewers().empty()) {
        show_message(&_parent, QMessageBox::Critical, "Conflict",
                     "Cannot open Texture Viewer while a Desktop Viewer is active.\nThis causes a "
                     "conflict. Please close all Desktop Viewers first.");
        return nullptr;
    }
    if (_gallery.isNull()) {
        _gallery = make_child<TextureSelector>(_session, &_parent);
        _gallery->setAttribute(Qt::WA_DeleteOnClose);
    }
    return bring_to_front(_gallery.data());
}

DatabaseViewerDialog* ToolWindows::open_database_viewer() {
    if (_database.isNull()) {
        _database = make_child<DatabaseViewerDialog>(_session, &_parent);
    }
    return bring_to_front(_database.data());
}

LayoutEditor* ToolWindows::open_layout_editor() {
    if (!_editor.isNull()) {
        const std::string loaded = _session.port().link().aircraft_name();
        if (loaded.empty() || loaded == _editor->aircraft()) {
            return bring_to_front(_editor.data());
        }
        // Another aircraft is loaded now: its panels are not this editor's to show or store.
        core::log("[LayoutEditor] The aircraft changed (", _editor->aircraft(), " -> ", loaded,
                  "); opening the editor for ", loaded);
        delete _editor.data();
    }
    _editor = make_child<LayoutEditor>(_session, &_parent);
    return _editor.data();
}

void ToolWindows::start_export() {
    _export->start_export();
}

void ToolWindows::open_manual_panel() {
    core::log("[ServerGUI] Opening Manual Panel Selector...");
    if (!_manual_chooser.isNull()) {
        bring_to_front(_manual_chooser.data());
        return;
    }
    _manual_chooser = make_child<TextureSelectionDialog>(_session, &_parent);
    _manual_chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(_manual_chooser, &QDialog::finished, this,
            [this, chooser = _manual_chooser.data()](int) {
                const auto& chosen = chooser->result();
                if (!chosen || chosen->id <= 0) {
                    return;
                }
                const int id = chosen->id;
                core::log("[ServerGUI] Manual Texture Selected: ", id, " (", chosen->width, "x",
                          chosen->height, ")");
                // The viewer asks the plugin to stream the texture once it holds the link.
                open_viewer(id, "Manual Panel (ID " + std::to_string(id) + ")", id);
            });
    _manual_chooser->open();
}

void ToolWindows::close_all() {
    for (const QPointer<DesktopViewer>& viewer : _viewers) {
        delete viewer.data();
    }
    _viewers.clear();
    delete _gallery.data();
    delete _manual_chooser.data();
    delete _editor.data();
    delete _database.data();
    if (_export) {
        _export->shutdown();  // gives the link back, cuts its fetch or upload short
    }
}

}  // namespace panelora::ui
