#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace panelora::ui {

class DatabaseViewerDialog;
class DesktopSession;
class DesktopViewer;
class ExportWindow;
class LayoutEditor;
class TextureSelectionDialog;
class TextureSelector;

// The one owner of the desktop's secondary windows: it opens them (one database viewer, one
// layout editor, one gallery at a time; as many viewers as wanted), raises an open one instead of
// opening a second, and closes them all, first of everything, when the desktop ends.
//
// Threads: the UI thread.
class ToolWindows : public QObject {
    Q_OBJECT

  public:
    // `parent` is the main window: the tool windows are its children and open over it.
    ToolWindows(DesktopSession& session, QWidget& parent);
    // close_all().
    ~ToolWindows() override;
    ToolWindows(const ToolWindows&) = delete;
    ToolWindows& operator=(const ToolWindows&) = delete;

    // A viewer of one of the plugin's windows; with `texture`, of a texture the plugin is asked
    // to stream (an aircraft without a 2D panel).
    DesktopViewer* open_viewer(int window_id, const std::string& name,
                               std::optional<long long> texture = std::nullopt);
    std::vector<DesktopViewer*> viewers() const;
    // "Show Texture": refused with "Conflict" while a viewer is open (null then).
    TextureSelector* open_gallery();
    DatabaseViewerDialog* open_database_viewer();
    // The editor of the aircraft the plugin reports now: an open editor of that aircraft comes
    // to the front; one of another aircraft is closed first, never raised as if it were this one.
    LayoutEditor* open_layout_editor();
    void start_export();
    // "Open Manual Panel...": the cockpit chooser, then a viewer of the chosen texture.
    void open_manual_panel();
    // Every tool window, the database viewer included, and the export's work.
    void close_all();

    TextureSelector* gallery() const;
    DatabaseViewerDialog* database_viewer() const;
    LayoutEditor* layout_editor() const;
    ExportWindow& export_window() { return *_export; }

  private:
    DesktopSession& _session;
    QWidget& _parent;
    std::vector<QPointer<DesktopViewer>> _viewers;
    QPointer<TextureSelector> _gallery;
    QPointer<DatabaseViewerDialog> _database;
    QPointer<LayoutEditor> _editor;
    QPointer<TextureSelectionDialog> _manual_chooser;
    std::unique_ptr<ExportWindow> _export;
};

}  // namespace panelora::ui
