#include "layouts/aircraft_repo.hpp"

#include <stdexcept>
#include <string_view>

#include "core/formats/json_reader.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::layouts {

namespace {

// A non-empty text member, or nothing.
std::optional<std::string> non_empty_text(const Json& entry, const char* name) {
    // A member of another type, such as a number, counts as absent. The type test has to come
    // before get_ref, which throws on a value that is not a string.
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_string() ||
        found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

struct Counters {
    int added = 0;
    int updated = 0;
    int up_to_date = 0;

    // Counts of zero are left out: 2 added, 0 updated and 5 up to date give "2 added, 5 up to
    // date".
    std::string summary() const {
        std::string text;
        const auto add = [&text](int count, const char* what) {
            if (count > 0) {
                text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
            }
        };
        add(added, "added");
        add(updated, "updated");
        add(up_to_date, "up to date");
        return text.empty() ? "no changes" : text;
    }
};

}  // namespace

RepoSyncResult apply_aircraft_repo(const DatabaseManager& db_manager, std::string_view document) {
    try {
        Json entries;
        try {
            entries = core::read_json(document);
        } catch (const core::JsonReadError&) {
            core::log("[AircraftRepo] Error: Failed to decode JSON response.");
            return {false, "Invalid JSON"};
        }
        if (!entries.is_array()) {
            core::log("[AircraftRepo] Error: Expected a list of aircraft objects.");
            return {false, "Invalid JSON format"};
        }

        Counters counters;
        for (const Json& entry : entries) {
            if (!entry.is_object()) {
                throw std::runtime_error("repository entry is not an object: " +
                                         std::string(entry.type_name()));
            }
            auto aircraft_id = non_empty_text(entry, "aircraft");
            if (!aircraft_id) {
                aircraft_id = non_empty_text(entry, "id");
            }
            if (!aircraft_id) {
                continue;
            }
            const auto remote_date = non_empty_text(entry, "last_modified");
            auto local_date = db_manager.get_last_modified(*aircraft_id);
            if (local_date && local_date->empty()) {
                local_date.reset();
            }
            // The dates share one fixed-width UTC form, so text order is time order.
            if (local_date && (!remote_date || *remote_date <= *local_date)) {
                ++counters.up_to_date;
                continue;
            }
            if (db_manager.save_layout(*aircraft_id, entry)) {
                ++(local_date ? counters.updated : counters.added);
            }
        }
        const std::string summary = counters.summary();
        core::log("[AircraftRepo] Sync complete: ", summary, ".");
        return {true, summary};
    } catch (const std::exception& error) {
        core::log("[AircraftRepo] Unexpected error: ", error.what());
        return {false, error.what()};
    }
}

RepoSyncResult fetch_and_update_aircraft_repo(const DatabaseManager& db_manager,
                                              const core::HttpClient& http,
                                              const std::string& repo_url) {
    core::log("[AircraftRepo] Fetching aircraft data from repository...");
    if (repo_url.empty()) {
        core::log(
            "[AircraftRepo] AIRCRAFT_REPO_URL is not set in the deployment file; nothing to "
            "fetch.");
        return {false, "Repository not configured"};
    }
    try {
        const core::HttpResult response = http.get(repo_url);
        if (!response.ok()) {
            core::log("[AircraftRepo] Network error fetching repository.");
            return {false, "Network error"};
        }
        // The body is passed as a view, which stays valid because `response` lives until this call
        // has returned.
        return apply_aircraft_repo(db_manager, response.body);
    } catch (const std::exception& error) {
        core::log("[AircraftRepo] Unexpected error: ", error.what());
        return {false, error.what()};
    }
}

}  // namespace panelora::layouts
