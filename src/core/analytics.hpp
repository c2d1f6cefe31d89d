#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "core/config.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"

namespace panelora::core {

struct AnalyticsSettings {
    // The collection endpoint; the measurement id and API secret are added as its query.
    std::string endpoint;
    std::string measurement_id;
    std::string api_secret;
    HttpOptions http;
    // Holds the client id file.
    std::filesystem::path data_dir;
};

// The analytics settings of `config`, with the client id kept in default_analytics_data_dir().
AnalyticsSettings analytics_settings_from(const Config& config);

// The per-user folder "Panelora" of the client id: ~/.config/Panelora on Linux,
// ~/Library/Application Support/Panelora on macOS, %APPDATA%\Panelora on Windows. It is not the
// application data folder of the settings.
std::filesystem::path default_analytics_data_dir();

// The request body: the client id and one event whose parameters gain "engagement_time_msec"
// 100 unless they are empty or already carry it.
std::string analytics_request_body(const std::string& client_id, const std::string& event_name,
                                   const Json& params);

// Reports usage events anonymously, under a random client id kept in the data folder. Reporting
// is on only when the deployment supplies both the measurement id and the API secret.
//
// Threads: log_event() may be called from any thread. Every event is sent by a detached thread
// of its own that holds copies of all it needs, so neither the start nor the end of the program
// waits for the network and destroying the reporter leaves no thread pointing into it. The one
// thing such a thread shares is the installed log capture, which must stay installed for the
// rest of the process (the program never tears it down) or until pending_events() is 0.
class Analytics {
  public:
    // Reads or creates the client id when reporting is on; otherwise logs once that it is off.
    explicit Analytics(AnalyticsSettings settings);

    bool enabled() const { return _enabled; }
    // Empty when reporting is off.
    const std::string& client_id() const { return _client_id; }

    // Starts sending the event and returns at once; the event is lost when the program ends
    // first. A network failure or an error status logs "Analytics Error: {e}". Does nothing
    // while reporting is off. Throws std::system_error only when no thread can be started.
    void log_event(const std::string& event_name, const Json& params = Json::object());

    // Events of this reporter whose thread has not finished yet.
    int pending_events() const { return _pending->load(); }

  private:
    std::string _get_or_create_client_id() const;

    AnalyticsSettings _settings;
    bool _enabled = false;
    std::string _client_id;
    std::shared_ptr<std::atomic<int>> _pending = std::make_shared<std::atomic<int>>(0);
};

}  // namespace panelora::core
