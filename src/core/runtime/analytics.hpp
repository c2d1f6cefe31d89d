#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "core/configuration/config.hpp"
#include "core/formats/json.hpp"
#include "core/net/http_client.hpp"
#include "core/runtime/worker_pool.hpp"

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

enum class AnalyticsOutcome {
    sent,      // the collector accepted it
    failed,    // the request failed ("Analytics Error: {e}" was logged)
    not_sent,  // reporting is off, no worker took it, or the program ended first
};

// Reports usage events anonymously, under a random client id kept in the data folder. Reporting
// is on only when the deployment supplies both the measurement id and the API secret.
//
// Threads: log_event() may be called from any thread. Every event is sent by a task of the worker
// pool that holds copies of all it needs, so destroying the reporter leaves no task pointing into
// it; the pool's stop cuts a request in flight short. The one thing such a task shares is the
// installed log capture, which must outlive the pool's threads.
class Analytics {
  public:
    // Reads or creates the client id when reporting is on; otherwise logs once that it is off.
    Analytics(AnalyticsSettings settings, WorkerPool& workers);

    bool enabled() const { return _enabled; }
    // Empty when reporting is off.
    const std::string& client_id() const { return _client_id; }

    // Hands the event to the worker pool and returns at once; the outcome is ready once the event
    // was sent, failed or will not be sent, so a caller may wait for it as long as it can afford.
    // A network failure or an error status logs "Analytics Error: {e}"; a pool that does not take
    // the event, one line. Does nothing while reporting is off.
    std::shared_future<AnalyticsOutcome> log_event(const std::string& event_name,
                                                   const Json& params = Json::object());

    // Events of this reporter not yet sent, failed or given up.
    int pending_events() const { return _pending->load(); }

  private:
    std::string _get_or_create_client_id() const;

    AnalyticsSettings _settings;
    WorkerPool& _workers;
    bool _enabled = false;
    std::string _client_id;
    std::shared_ptr<std::atomic<int>> _pending = std::make_shared<std::atomic<int>>(0);
};

}  // namespace panelora::core
