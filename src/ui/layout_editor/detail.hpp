#pragma once

#include <QImage>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ui/textures/texture_rules.hpp"

// What the layout editor's parts share; included by its own source files only.

namespace panelora::ui::editor_detail {

inline constexpr const char* TAG = "[LayoutEditor] ";

// A picture, full size, as the canvas draws it. Any thread.
struct DecodedPicture {
    QImage image;
    std::string error;
};

inline DecodedPicture decode_picture(std::string_view bytes) {
    DecodedImage decoded = decode_for_display(bytes, [](int width, int height) {
        return PixelSize{width, height};
    });
    return {std::move(decoded.image), decoded.error};
}

// The plugin's "Aircraft" folder, made when `create` asks for it; none without the plugin.
inline std::optional<std::filesystem::path> aircraft_folder(
    const std::function<std::optional<std::filesystem::path>()>& plugin_dir, bool create) {
    const auto plugin = plugin_dir ? plugin_dir() : std::nullopt;
    if (!plugin) {
        return std::nullopt;
    }
    const std::filesystem::path folder = *plugin / "Aircraft";
    std::error_code error;
    if (create) {
        std::filesystem::create_directories(folder, error);
    }
    if (!std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    return folder;
}

}  // namespace panelora::ui::editor_detail
