#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace panelora::ui {

class DesktopSession;
class ServerGUI;

// "Server Settings": the WebSocket port and, on Windows, the firewall check at start-up. Modal
// over the main window; a new port takes effect at the next start.
//
// Threads: UI thread only; the settings are stored through the session's writer.
class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 400;

    SettingsDialog(DesktopSession& session, ServerGUI& main_window);

    // Fills the fields from the stored settings, centres the dialog over the main window and
    // shows it without blocking the caller.
    void open_over_main_window();
    // The "Save" button.
    void save_settings();

  private:
    DesktopSession& _session;
    ServerGUI& _main;
    QLineEdit* _port = nullptr;
    QCheckBox* _firewall = nullptr;  // Windows only
};

}  // namespace panelora::ui
