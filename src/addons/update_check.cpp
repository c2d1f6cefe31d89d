/*
 * Asks a configured address for a small JSON document and compares the build number in it with the
 * program's own. run_update_check adds the logging around fetch_update_check, which makes the
 * request and hands its status, body or error text to evaluate_update_document. That last step
 * does no I/O, so it can be run on made-up answers. Network and document failures come back as a
 * kind with a log line.
 */
#include "addons/update_check.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "core/formats/json.hpp"
#include "core/formats/json_reader.hpp"
#include "core/net/http_client.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::addons {

namespace {

// The version document is a few dozen bytes; anything far larger is no version document.
constexpr std::uint64_t MAX_DOCUMENT_BYTES = 64 * 1024;
// Used for connecting, for stalls and for the whole request alike, so the total is the real bound.
constexpr auto CHECK_TIMEOUT = std::chrono::seconds(5);

// The build number of a version text, as digits without leading zeros; throws when the part
// after the last "." is no whole number.
std::string build_number(const std::string& version) {
    const auto dot = version.rfind('.');
    std::string part = dot == std::string::npos ? version : version.substr(dot + 1);
    // The empty part of "1.2." needs its own test: all_of accepts it, and size() - 1 below would
    // wrap around.
    if (part.empty() || !std::all_of(part.begin(), part.end(),
                                     [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        throw std::invalid_argument("invalid build number: '" + part + "'");
    }
    // Keeps at least one digit: "007" becomes "7" and "000" becomes "0".
    part.erase(0, std::min(part.find_first_not_of('0'), part.size() - 1));
    return part;
}

// Compares as text, so no length of number can overflow. It relies on build_number having removed
// leading zeros: "100" beats "99" by length, "45" beats "39" by digits.
bool greater_number(const std::string& left, const std::string& right) {
    return left.size() != right.size() ? left.size() > right.size() : left > right;
}

}  // namespace

UpdateCheckResult evaluate_update_document(long status, const std::string& body,
                                           const std::string& error,
                                           const std::string& our_version) {
    using Kind = UpdateCheckResult::Kind;
    if (status == 0) {
        return {Kind::failed, "", "Update check failed: " + error};
    }
    // The empty log line keeps run_update_check silent about such an answer.
    if (status != 200) {
        return {Kind::ignored, "", ""};
    }
    std::string latest;
    try {
        const Json document = core::read_json(body);
        if (!document.is_object()) {
            throw std::runtime_error("the version document is not a JSON object");
        }
        // A missing "version" counts as build 0, which is never newer than ours.
        const Json version = document.value("version", Json("0.0.0.0"));
        if (!version.is_string()) {
            throw std::runtime_error("\"version\" is not a text");
        }
        latest = version.get<std::string>();
    } catch (const std::exception& failure) {
        return {Kind::failed, "", std::string("Update check failed: ") + failure.what()};
    }
    try {
        if (greater_number(build_number(latest), build_number(our_version))) {
            return {Kind::update_available, latest, "Update available: " + latest};
        }
        return {Kind::up_to_date, "", "Server is up to date."};
    } catch (const std::exception& failure) {
        return {Kind::parse_failed, "", std::string("Version parsing failed: ") + failure.what()};
    }
}

UpdateCheckResult fetch_update_check(const core::Config& config, const std::stop_token& stop) {
    core::HttpOptions options;
    options.ca_bundle = config.CA_BUNDLE;
    options.user_agent = "Panelora-Server/" + config.VERSION;
    options.connect_timeout = CHECK_TIMEOUT;
    options.stall_timeout = CHECK_TIMEOUT;
    options.total_timeout = CHECK_TIMEOUT;
    options.max_body_bytes = MAX_DOCUMENT_BYTES;
    options.stop = stop;
    const core::HttpResult answer =
        core::HttpClient(std::move(options)).get(config.deployment.UPDATE_JSON_URL);
    // An HTTP error still carries a status, which the evaluation sorts out; any other outcome is
    // passed on as status 0 with its error text.
    switch (answer.outcome) {
        case core::HttpOutcome::ok:
        case core::HttpOutcome::http_error:
            return evaluate_update_document(answer.status, answer.body, "", config.VERSION);
        default:
            return evaluate_update_document(0, "", answer.error, config.VERSION);
    }
}

UpdateCheckResult run_update_check(const core::Config& config, const std::stop_token& stop) {
    // fetch_update_check does not test for an empty address itself, so its callers have to.
    if (config.deployment.UPDATE_JSON_URL.empty()) {
        core::log("UPDATE_JSON_URL is not set in the deployment file; no update check.");
        return {UpdateCheckResult::Kind::ignored, "", ""};
    }
    core::log("Checking for updates...");
    UpdateCheckResult result = fetch_update_check(config, stop);
    if (!result.log_line.empty()) {
        core::log(result.log_line);
    }
    return result;
}

}  // namespace panelora::addons
