#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace panelora::ui {

class ServerGUI;

// "Server Settings": the WebSocket port and, on Windows, the firewall check at start-up. Modal
// over the main window; a new port takes effect at the next start.
//
// Threads: UI thread only; the settings are stored through the main window's writer.
class SettingsDialog : public QDialog {
  public:
    static constexpr int WIDTH = 400;
    static constexpr int HEIGHT = 280;

    explicit SettingsDialog(ServerGUI& main_window);

    // Fills the fields from the stored settings, centres the dialog over the main window and
    // shows it without blocking the caller.
    void open_over_main_window();
    // The "Save" button.
    void save_settings();

    QLineEdit* entry_port = nullptr;
    QCheckBox* var_firewall = nullptr;  // Windows only
    QPushButton* btn_save = nullptr;
    QPushButton* btn_cancel = nullptr;

  private:
    ServerGUI& _main;
};

}  // namespace panelora::ui
