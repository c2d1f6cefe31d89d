#include "core/runtime/analytics.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <random>
#include <stop_token>
#include <utility>

#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"
#include "core/platform/files.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::core {
namespace {

namespace fs = std::filesystem;

constexpr const char* CLIENT_ID_FILE = "analytics_client_id.txt";
// A client id is 36 characters; anything far longer is not one and is not read whole.
constexpr std::size_t CLIENT_ID_READ_LIMIT = 4096;
// The answer is ignored, so there is no reason to accept a big one.
constexpr std::uint64_t RESPONSE_LIMIT = 64 * 1024;

std::string new_uuid4() {
    std::random_device entropy;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(entropy());
        for (std::size_t k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(bytes[i]));
        text += hex;
    }
    return text;
}

// The trimmed content of the client id file; empty when it is missing, unreadable, blank or
// implausibly large.
std::string read_client_id(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::string content(CLIENT_ID_READ_LIMIT + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad()) {
        return {};
    }
    content.resize(static_cast<std::size_t>(in.gcount()));
    if (content.size() > CLIENT_ID_READ_LIMIT) {
        return {};
    }
    return std::string(trim(content));
}

std::string percent_encoded(std::string_view value) {
    std::string encoded;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned>(byte));
            encoded += escape;
        }
    }
    return encoded;
}

std::string request_url(const AnalyticsSettings& settings) {
    const char separator = settings.endpoint.find('?') == std::string::npos ? '?' : '&';
    return settings.endpoint + separator +
           "measurement_id=" + percent_encoded(settings.measurement_id) +
           "&api_secret=" + percent_encoded(settings.api_secret);
}

// Runs on a worker. The URL carries the API secret, so no line here ever holds it: the client's
// error texts never quote a query.
AnalyticsOutcome _send_request(HttpOptions options, const std::string& url, const std::string& body,
                               std::stop_token stop) {
    options.stop = std::move(stop);
    const HttpResult result = HttpClient(options).post_json(url, body);
    if (result.outcome == HttpOutcome::transport_error ||
        result.outcome == HttpOutcome::http_error) {
        log("Analytics Error: ", result.error);
    }
    return result.ok() ? AnalyticsOutcome::sent : AnalyticsOutcome::failed;
}

std::shared_future<AnalyticsOutcome> settled(AnalyticsOutcome outcome) {
    std::promise<AnalyticsOutcome> promise;
    promise.set_value(outcome);
    return promise.get_future().share();
}

}  // namespace

fs::path default_analytics_data_dir() {
    constexpr const char* FOLDER = "Panelora";
#if defined(_WIN32)
    std::error_code error;
    return environment_path("APPDATA").value_or(fs::current_path(error)) / FOLDER;
#elif defined(__APPLE__)
    return home_dir() / "Library" / "Application Support" / FOLDER;
#else
    return home_dir() / ".config" / FOLDER;
#endif
}

AnalyticsSettings analytics_settings_from(const Config& config) {
    AnalyticsSettings settings;
    settings.endpoint = config.ANALYTICS_ENDPOINT;
    settings.measurement_id = config.deployment.MEASUREMENT_ID;
    settings.api_secret = config.deployment.API_SECRET;
    settings.http = http_options_from(config);
    settings.data_dir = default_analytics_data_dir();
    return settings;
}

std::string analytics_request_body(const std::string& client_id, const std::string& event_name,
                                   const Json& params) {
    Json event_params = params.is_object() ? params : Json::object();
    if (!event_params.empty() && !event_params.contains("engagement_time_msec")) {
        event_params["engagement_time_msec"] = 100;
    }
    const Json body = {{"client_id", client_id},
                       {"events", Json::array({{{"name", event_name}, {"params", event_params}}})}};
    return to_compact_json(body);
}

Analytics::Analytics(AnalyticsSettings settings, WorkerPool& workers)
    : _settings(std::move(settings)), _workers(workers) {
    _settings.http.max_body_bytes = RESPONSE_LIMIT;
    _enabled = !_settings.measurement_id.empty() && !_settings.api_secret.empty() &&
               !_settings.endpoint.empty();
    if (!_enabled) {
        log("[Analytics] Usage reporting is off: MEASUREMENT_ID and API_SECRET are not both set.");
        return;
    }
    _client_id = _get_or_create_client_id();
}

std::string Analytics::_get_or_create_client_id() const {
    const fs::path file = _settings.data_dir / CLIENT_ID_FILE;
    if (std::string known = read_client_id(file); !known.empty()) {
        return known;
    }
    std::string created = new_uuid4();
    std::error_code ignored;
    fs::create_directories(_settings.data_dir, ignored);
    try {
        replace_file(file, created);
    } catch (const std::exception&) {
        // Without the file every start reports as a new installation; nothing worse.
    }
    return created;
}

std::shared_future<AnalyticsOutcome> Analytics::log_event(const std::string& event_name,
                                                          const Json& params) {
    if (!_enabled) {
        return settled(AnalyticsOutcome::not_sent);
    }
    // Shared by the task and its drop; whichever runs answers.
    auto outcome = std::make_shared<std::promise<AnalyticsOutcome>>();
    std::shared_future<AnalyticsOutcome> answer = outcome->get_future().share();
    ++*_pending;
    const bool accepted = _workers.post(
        [pending = _pending, outcome, options = _settings.http, url = request_url(_settings),
         body = analytics_request_body(_client_id, event_name, params)](std::stop_token stop) {
            AnalyticsOutcome result = AnalyticsOutcome::failed;
            try {
                result = _send_request(options, url, body, std::move(stop));
            } catch (...) {
                // A failure outside the request itself ends the event without a line.
            }
            outcome->set_value(result);
            --*pending;
        },
        [pending = _pending, outcome] {
            outcome->set_value(AnalyticsOutcome::not_sent);
            --*pending;
        });
    if (!accepted) {
        --*_pending;
        log("[Analytics] The event ", event_name,
            " was not sent: the workers are busy or stopping.");
        return settled(AnalyticsOutcome::not_sent);
    }
    return answer;
}

}  // namespace panelora::core
