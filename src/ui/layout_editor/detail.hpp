#pragma once

#include <QImage>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/layout_editor/layout_editor.hpp"
#include "ui/main_window/desktop_session.hpp"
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

namespace panelora::ui {

template <typename Work, typename Done>
void LayoutEditor::_on_worker(Work&& work, Done&& done) {
    ++_pending;
    const bool posted = _session.handover().run(
        this, std::forward<Work>(work),
        [this, done = std::forward<Done>(done)](const auto& result) mutable {
            --_pending;
            done(result);
        });
    if (!posted) {
        --_pending;
        core::log(editor_detail::TAG, "The request could not be started: the workers are busy.");
    }
}

}  // namespace panelora::ui
