/*
 * Gives a window its icon from the resource folder and makes the PNG the application's default
 * icon as well. A missing file is passed over without a word, while a PNG that cannot be read ends
 * in the log, unless `quiet` is set, and leaves the icons as they were.
 */
#include "ui/common/window_icon.hpp"

#include <QApplication>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "core/runtime/logger.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

void apply_window_icon(QWidget& window, const fs::path& resource_dir, bool quiet) {
    try {
        std::error_code error;
#if defined(_WIN32)
        const fs::path ico = resource_dir / "icon.ico";
        if (fs::exists(ico, error)) {
            window.setWindowIcon(QIcon(QString::fromStdString(ico.string())));
        }
#endif
        const fs::path png = resource_dir / "icon.png";
        // On Windows this comes second, so a readable PNG replaces the ICO set above.
        if (fs::exists(png, error)) {
            const QIcon icon(QString::fromStdString(png.string()));
            // A QIcon made from an unreadable file need not be null, so the list of sizes is
            // checked too.
            if (icon.isNull() || icon.availableSizes().isEmpty()) {
                throw std::runtime_error("cannot read " + png.string());
            }
            window.setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
        }
    } catch (const std::exception& error) {
        if (!quiet) {
            core::log("[UI] Warning: Could not apply window icon: ", error.what());
        }
    }
}

}  // namespace panelora::ui
