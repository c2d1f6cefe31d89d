#pragma once

#include <stop_token>
#include <string>

#include "core/configuration/config.hpp"

namespace panelora::addons {

// The application's update check: what the version document says against our version.
struct UpdateCheckResult {
    enum class Kind { update_available, up_to_date, parse_failed, failed, ignored };
    Kind kind = Kind::failed;
    std::string latest_version;  // for update_available
    std::string log_line;        // what the log gets (empty: nothing)
};
// `status` 200 with `body`, or a transport failure's text in `error` (status 0). Only the build
// numbers (after the last ".") count.
UpdateCheckResult evaluate_update_document(long status, const std::string& body,
                                           const std::string& error,
                                           const std::string& our_version);

// Fetches UPDATE_JSON_URL (5 s at most, a small document only) and evaluates it.
UpdateCheckResult fetch_update_check(const core::Config& config, const std::stop_token& stop);
// The whole check as both front ends run it on a worker: "Checking for updates...", the fetch,
// and the result's log line. Without UPDATE_JSON_URL it only says so.
UpdateCheckResult run_update_check(const core::Config& config, const std::stop_token& stop = {});

}  // namespace panelora::addons
