#include "core/configuration/config.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/formats/json.hpp"
#include "core/formats/json_reader.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::core {

namespace {

struct TextMember {
    const char* name;
    std::string Deployment::*deployment_member = nullptr;
    std::string Config::*config_member = nullptr;
};

constexpr TextMember TEXT_MEMBERS[] = {
    {"UPDATE_JSON_URL", &Deployment::UPDATE_JSON_URL},
    {"DOWNLOAD_URL", &Deployment::DOWNLOAD_URL},
    {"AIRCRAFT_REPO_URL", &Deployment::AIRCRAFT_REPO_URL},
    {"PLUGINS_REPO_RAW_URL", &Deployment::PLUGINS_REPO_RAW_URL},
    {"SGES_ZIP_URL", &Deployment::SGES_ZIP_URL},
    {"SGES_CONFIG_URL", &Deployment::SGES_CONFIG_URL},
    {"SIMLOAD_MANAGER_ZIP_URL", &Deployment::SIMLOAD_MANAGER_ZIP_URL},
    {"SIMLOAD_MANAGER_VERSION_URL", &Deployment::SIMLOAD_MANAGER_VERSION_URL},
    {"FTP_HOST", &Deployment::FTP_HOST},
    {"FTP_USER", &Deployment::FTP_USER},
    {"FTP_PASS", &Deployment::FTP_PASS},
    {"FTP_DIRECTORY", &Deployment::FTP_DIRECTORY},
    {"WEBSITE_URL", &Deployment::WEBSITE_URL},
    {"GITHUB_WEB_HOST", &Deployment::GITHUB_WEB_HOST},
    {"GITHUB_RAW_HOST", &Deployment::GITHUB_RAW_HOST},
    {"XOR_KEY", &Deployment::XOR_KEY},
    {"MEASUREMENT_ID", &Deployment::MEASUREMENT_ID},
    {"API_SECRET", &Deployment::API_SECRET},
    {"REPO_EXPORT_DIR", &Deployment::REPO_EXPORT_DIR},
    {"AdminMachineId", &Deployment::AdminMachineId},
    {"DISCOVERY_ADDRESS", nullptr, &Config::DISCOVERY_ADDRESS},
    {"ANALYTICS_ENDPOINT", nullptr, &Config::ANALYTICS_ENDPOINT},
    {"CA_BUNDLE", nullptr, &Config::CA_BUNDLE},
    {"WS_BIND_ADDRESS", nullptr, &Config::WS_BIND_ADDRESS},
    {"WS_ALLOWED_ORIGINS", nullptr, &Config::WS_ALLOWED_ORIGINS},
};

// Ports an installation (or a test run beside other servers) may move.
struct PortMember {
    const char* name;
    std::uint16_t Config::*member;
};

constexpr PortMember PORT_MEMBERS[] = {
    {"XPLANE_PORT", &Config::XPLANE_PORT},
    {"MY_PORT", &Config::MY_PORT},
    {"DISCOVERY_BROADCAST_PORT", &Config::DISCOVERY_BROADCAST_PORT},
    {"UDP_TEXTURE_PORT", &Config::UDP_TEXTURE_PORT},
    {"PLUGIN_TEXTURE_PORT", &Config::PLUGIN_TEXTURE_PORT},
    {"SINGLE_INSTANCE_PORT", &Config::SINGLE_INSTANCE_PORT},
    {"WEBFMC_PORT", &Config::WEBFMC_PORT},
};

}  // namespace

std::filesystem::path app_data_dir(const Config& config) {
    return config.APP_DATA_DIR.empty() ? get_app_data_path() : path_from_utf8(config.APP_DATA_DIR);
}

std::optional<std::filesystem::path> find_deployment_file(
    const std::optional<std::filesystem::path>& explicit_path,
    const std::filesystem::path& executable_dir) {
    if (explicit_path) {
        return explicit_path;
    }
    if (const char* from_environment = std::getenv("PANELORA_CONFIG");
        from_environment != nullptr && *from_environment != '\0') {
        return std::filesystem::path(from_environment);
    }
    for (const std::filesystem::path& folder :
         {executable_dir, installed_config_dir(executable_dir)}) {
        if (folder.empty()) {
            continue;
        }
        std::filesystem::path candidate = folder / "deployment.json";
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_deployment_file(
    const std::optional<std::filesystem::path>& explicit_path) {
    return find_deployment_file(explicit_path, get_executable_dir());
}

bool load_deployment_file(const std::filesystem::path& file, Config& config) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log("[Config] Cannot read deployment file ", file.string());
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const Json document = try_read_json(text.str()).value_or(Json());
    if (!document.is_object()) {
        log("[Config] Deployment file ", file.string(), " is not a JSON object");
        return false;
    }
    for (const TextMember& member : TEXT_MEMBERS) {
        const auto found = document.find(member.name);
        // An empty text counts as absent, so the shipped file with every value empty keeps
        // the defaults.
        if (found == document.end() || found->is_null() ||
            (found->is_string() && found->get_ref<const std::string&>().empty())) {
            continue;
        }
        if (!found->is_string()) {
            log("[Config] Deployment value ", member.name, " must be a text; ignored");
            continue;
        }
        std::string& target = member.deployment_member != nullptr
                                  ? config.deployment.*member.deployment_member
                                  : config.*member.config_member;
        target = found->get<std::string>();
    }
    for (const PortMember& member : PORT_MEMBERS) {
        const auto found = document.find(member.name);
        if (found == document.end() || found->is_null()) {
            continue;
        }
        if (!found->is_number_unsigned() || found->get<std::uint64_t>() > 65535) {
            log("[Config] Deployment value ", member.name, " must be a port number; ignored");
            continue;
        }
        config.*member.member = found->get<std::uint16_t>();
    }
    return true;
}

}  // namespace panelora::core
