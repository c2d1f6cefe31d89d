#pragma once

#include <filesystem>

class QWidget;

namespace panelora::ui {

// Gives a window the application's icon (icon.ico on Windows, icon.png), and makes icon.png the
// default of windows created later. A broken icon file logs
// "[UI] Warning: Could not apply window icon: {e}" unless `quiet`.
void apply_window_icon(QWidget& window, const std::filesystem::path& resource_dir,
                       bool quiet = false);

}  // namespace panelora::ui
