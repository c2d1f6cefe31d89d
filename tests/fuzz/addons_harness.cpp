// The add-on manager's documents: updater configurations and lists, and the repository catalogue
// with the version files and tracking table read beside it.
#include <string>

#include "addons/plugin_manager.hpp"
#include "addons/skunkcrafts.hpp"
#include "addons/skunkcrafts_config.hpp"
#include "core/configuration/config.hpp"
#include "fuzz/harness_checks.hpp"
#include "support/temp_dir.hpp"

namespace panelora::fuzz {

namespace fs = std::filesystem;

namespace {

// One folder for the whole run; every input overwrites the same files in it.
const test::TempDir& scratch() {
    static const test::TempDir dir;
    return dir;
}

void write_input(const fs::path& file, Input input) {
    test::write_file(file, std::string(as_text(input)));
}

long long read_lists(std::string_view text) {
    long long entries = 0;
    try {
        for (const addons::ListedFile& file : addons::parse_sizes_list(text)) {
            require_contained(file.relative);
            ++entries;
        }
    } catch (const std::invalid_argument&) {
        // a size that is no number: the whole list is refused, as documented
    }
    for (const fs::path& path : addons::parse_once_list(text)) {
        require_contained(path);
        ++entries;
    }
    const std::string encoded = addons::percent_encode_path(text);
    require(encoded.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~/%") ==
                std::string::npos,
            "a percent-encoded path keeps a character URLs cannot hold");
    (void)addons::normalise_module_base(text);
    if (const auto archive =
            addons::github_archive_location(text, "code.example", "raw.code.example")) {
        require(archive->url.starts_with("https://code.example/"),
                "an archive location on another host");
    }
    return entries;
}

}  // namespace

long long feed_skunkcrafts(Input input) {
    const std::string_view text = as_text(input);
    long long entries = static_cast<long long>(addons::parse_cfg_text(text).size());
    entries += read_lists(text);

    const fs::path cfg = scratch() / std::string(addons::STABLE_CFG);
    write_input(cfg, input);
    if (const auto config = addons::parse_cfg(cfg)) {
        entries += static_cast<long long>(config->size());
    }
    // Switching the "disabled" line back and forth settles: the file does not grow with every
    // switch, and the second rewrite to the same state changes nothing.
    if (addons::set_cfg_disabled(cfg, true) && addons::set_cfg_disabled(cfg, false)) {
        const std::string once = test::read_file(cfg);
        require(addons::set_cfg_disabled(cfg, true) && addons::set_cfg_disabled(cfg, false),
                "a rewritten configuration cannot be rewritten again");
        require(test::read_file(cfg) == once,
                "switching the disabled line back and forth changed the file");
    }
    return entries;
}

long long feed_plugin_catalogue(Input input) {
    const std::string_view text = as_text(input);
    const addons::RepoCatalogue catalogue = addons::parse_plugin_catalogue(text);
    (void)addons::sges_config_version(text);
    (void)addons::simload_version(text);
    (void)addons::changelog_version(text);

    // The same bytes as the tracking table of installed versions: read, then updated and read back.
    const fs::path folder = scratch() / "appdata";
    write_input(folder / std::string(addons::PLUGINS_JSON_FILE), input);
    const core::Config config;
    addons::PluginManager manager(config, folder);
    for (const std::string_view key :
         {addons::PANELORA_BRIDGE, addons::FLYWITHLUA, addons::SGES, addons::SIMLOAD_MGR}) {
        (void)manager.get_local_version(key);
    }
    manager.set_installed_version(std::string(addons::SGES), "2.5.1");
    const addons::PluginManager reloaded(config, folder);
    require(reloaded.get_local_version(addons::SGES) == "2.5.1",
            "an installed version did not read back");
    return static_cast<long long>(catalogue.size());
}

}  // namespace panelora::fuzz
