/*
 * Turns a picture of the aircraft's panel into the plugin's panel definition. The command asks the
 * plugin for a snapshot, waits, and loads the snapshot file or else the link's last live image.
 * The picture then goes to the analysis, which finds the panels, writes the definition file, stops
 * the link and has the plugin reload. File names are built from the aircraft name the link
 * reports, and only after that name has passed a check.
 */
#include "service/handlers/panel_autoscan.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/formats/wire_json.hpp"
#include "core/platform/files.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"
#include "core/runtime/sleep.hpp"
#include "streaming/image_decode.hpp"
#include "streaming/receiver.hpp"
#include "streaming/segmentation.hpp"

namespace panelora::service {

namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

constexpr const char* SNAPSHOT_COMMAND = "PaneloraBridge/snapshot";
constexpr const char* RELOAD_COMMAND = "REZ/load";
constexpr const char* LIVE_SOURCE_NAME = "Live Stream Data";
constexpr const char* UNKNOWN_AIRCRAFT = "Unknown";

// The aircraft name as the link reports it, refused (with a log line) when it would lead a file
// name out of the plugin's folder.
std::optional<std::string> file_name_base(const streaming::PaneloraReceiver* link) {
    // Without a link the name is empty and goes through the same check.
    std::string name = link != nullptr ? link->aircraft_name() : std::string();
    if (!core::is_plain_file_name(name)) {
        core::log("[Error] Refusing aircraft name ", core::to_wire_json(Json(name)),
                  " for files in the plugin folder: it is not a plain file name.");
        return std::nullopt;
    }
    return name;
}

// Only writes a log line, for when the link has no name yet or still reports "TEMP". File names do
// not come from here but from file_name_base.
void log_udp_aircraft_name(const core::State& state, const streaming::PaneloraReceiver* link) {
    const std::string link_name = link != nullptr ? link->aircraft_name() : std::string();
    if (!link_name.empty() && link_name != "TEMP") {
        return;
    }
    const std::string udp_name = state.CURRENT_AIRCRAFT_DATA.load()->name;
    if (!udp_name.empty() && udp_name != UNKNOWN_AIRCRAFT) {
        core::debug("[DEBUG] Using UDP Aircraft Name: ", udp_name);
    }
}

// The plugin's snapshot of the panel texture, decoded; empty when there is none or it is unusable.
cv::Mat load_snapshot(const fs::path& target_dir, const streaming::PaneloraReceiver* link,
                      std::string& source) {
    core::debug("[DEBUG] Scanning for snapshots in: ", target_dir.string());
    const auto aircraft = file_name_base(link);
    if (!aircraft) {
        return {};
    }
    // For an aircraft named "C172" this is "C172.tex2.webp", next to the "C172.tex2" that
    // segment_and_reload writes.
    const fs::path snapshot_file = target_dir / (*aircraft + ".tex2.webp");
    // A failed lookup counts as a missing file, so the caller goes on to the live image.
    std::error_code ignored;
    if (!fs::exists(snapshot_file, ignored)) {
        return {};
    }
    core::debug("[DEBUG] Found Snapshot File: ", snapshot_file.string());
    std::string error;
    cv::Mat image = streaming::read_image_file(snapshot_file, error);
    if (image.empty()) {
        core::log("[Warning] Failed to load snapshot: ", error);
        return {};
    }
    // Set only on success; after a failure the caller's text is unchanged and it names the live
    // stream instead.
    source = snapshot_file.filename().string();
    return image;
}

// From the analysis on: every failure ends here with one log line.
awaitable<void> segment_and_reload(AutoscanDeps services, streaming::PaneloraReceiver* link,
                                   const std::optional<fs::path>& target_dir,
                                   const cv::Mat& image) {
    try {
        const std::vector<streaming::Panel> panels = streaming::find_panels(image);
        if (panels.empty()) {
            core::debug("[DEBUG] No panels found.");
            co_return;
        }
        // Tested only now because a live image can be analysed without the plugin folder; only the
        // result needs a place to go.
        if (!target_dir) {
            core::log("[Error] Could not find Plugin directory.");
            co_return;
        }
        // The name is read again: the plugin may have switched aircraft during the snapshot wait.
        const auto aircraft = file_name_base(link);
        if (!aircraft) {
            co_return;
        }
        const fs::path tex_file = *target_dir / (*aircraft + ".tex2");
        std::optional<std::pair<int, int>> header_size;
        std::error_code ignored;
        if (fs::exists(tex_file, ignored)) {
            // Must be read before replace_file overwrites the file. Without an old file or a
            // readable size in it, both header values are passed on as nullopt.
            header_size = streaming::read_tex_header_size(tex_file, *aircraft);
        }
        const std::string content = streaming::generate_tex_content(
            *aircraft, image.cols, image.rows, panels,
            header_size ? std::optional(header_size->first) : std::nullopt,
            header_size ? std::optional(header_size->second) : std::nullopt);
        if (core::debug_logging_enabled()) {
            core::log_block("[DEBUG] Writing config to " + tex_file.string() + ":", content);
        }
        // The definition has to be in place before the reload makes the plugin read it. If the
        // write throws, the link keeps running and no reload is sent.
        core::replace_file(tex_file, content);

        core::debug("[DEBUG] Stopping Stream Receiver before Reload...");
        if (link != nullptr) {
            link->stop();
        }
        co_await core::sleep_for(services.config.AUTOSCAN_RELOAD_PAUSE_SECONDS);
        core::debug("[DEBUG] Sending Reload Command (REZ/load)...");
        services.xplane.send_xplane_command(RELOAD_COMMAND);
    } catch (const std::exception& error) {
        core::log("[Error] Auto-Segmentation failed: ", error.what());
    }
}

// Takes the dependencies by value, so the coroutine has its own copy across its waits. The link
// pointer is taken out of ctx before the first wait, and ctx is not used after that.
awaitable<void> cmd_xtexture_autoscan(AutoscanDeps services, const CommandContext& ctx) {
    core::debug("[DEBUG] Starting Auto-Segmentation...");
    streaming::PaneloraReceiver* const link = ctx.panelora_receiver;
    const std::optional<fs::path> target_dir = services.installation.get_rez_plugin_dir();

    core::debug("[DEBUG] Triggering Texture Refresh (REZ/png)...");
    services.xplane.send_xplane_command(SNAPSHOT_COMMAND);
    // Nothing reports when the snapshot is finished, so the configured wait has to cover the time
    // the plugin needs to write it.
    co_await core::sleep_for(services.config.AUTOSCAN_SNAPSHOT_WAIT_SECONDS);

    log_udp_aircraft_name(services.state, link);
    std::string source;
    cv::Mat image;
    if (target_dir) {
        image = load_snapshot(*target_dir, link, source);
    }
    if (image.empty()) {
        // The local handle holds on to the image bytes while they are decoded, even if the link
        // receives a newer image.
        const core::SharedBytes live = link != nullptr ? link->last_image_data() : nullptr;
        if (!live || live->empty()) {
            core::log("[Error] No image source found (Snapshot file or Live Stream).");
            co_return;
        }
        std::string error;
        image = streaming::decode_image(*live, error);
        if (image.empty()) {
            throw std::runtime_error("cannot decode the live image: " +
                                     error);  // fails the message
        }
        source = LIVE_SOURCE_NAME;
    }
    core::debug("[DEBUG] Processing Image Source: ", source);
    // Folder and image are passed by reference. They live in this coroutine, which stays suspended
    // here until the analysis and the reload are done.
    co_await segment_and_reload(services, link, target_dir, image);
}

}  // namespace

// The lambda is not a coroutine itself: it copies the dependencies into the coroutine it starts.
// They hold references, so the configuration, state, link and installation must outlive the
// router's handlers.
void register_autoscan_command(CommandRouter& router, AutoscanDeps services) {
    router.add_handler("xtexture_autoscan", [services](const Json&, const core::ConnectionPtr&,
                                                       const CommandContext& ctx) {
        return cmd_xtexture_autoscan(services, ctx);
    });
}

}  // namespace panelora::service
