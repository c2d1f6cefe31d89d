/*
 * Answers the clients' commands for aircraft layouts and for the shared touch layout. The handlers
 * registered at the bottom take their inputs from the message with member(), work on files or on
 * the layout database found in the command's context, and answer through reply(). Each answer
 * carries a "type" that tells the client which command it belongs to. The repository update is the
 * one handler that suspends; the others do their file and database work before they return
 * control. The database pointer may be null, and each handler that uses it decides for itself
 * whether that means an answer or silence.
 */
#include "service/handlers/layout_commands.hpp"

#include <stdexcept>
#include <string>

#include "core/formats/json_reader.hpp"
#include "core/formats/text.hpp"
#include "core/formats/wire_json.hpp"
#include "core/platform/files.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"
#include "layouts/database_manager.hpp"
#include "service/handlers/message_fields.hpp"
#include "xplane/aircraft_datarefs.hpp"

namespace panelora::service {

namespace fs = std::filesystem;
using boost::asio::awaitable;

namespace {

// Written in order or the connection fails; never skipped like a broadcast.
void reply(const core::ConnectionPtr& client, const Json& message) {
    client->send_reply(core::share_bytes(core::to_wire_json(message)));
}

// Null, false, zero and empty texts, objects and lists all mean "nothing given".
bool is_empty_value(const Json* value) {
    if (value == nullptr || value->is_null())
        return true;
    if (value->is_boolean())
        return !value->get<bool>();
    // Compared as a double, so 0, 0.0 and -0.0 all count as empty, while 0.5 does not.
    if (value->is_number())
        return value->get<double>() == 0;
    if (value->is_string() || value->is_object() || value->is_array())
        return value->empty();
    return false;
}

// An empty layout ends here without an answer, so a client that sends {} cannot replace the stored
// layout with nothing. In all other cases one "sync_status" goes out: the size limit, the
// conversion and the file write share one try block, so a failure in any of them becomes success
// false.
void save_global_layout(const LayoutCommandDeps& services, const Json& message,
                        const core::ConnectionPtr& client) {
    const Json* data = member(message, "data");
    if (is_empty_value(data)) {
        return;
    }
    try {
        // The whole text is made before the file is touched. A layout above the limit yields no
        // text, and the throw below then leaves the stored file as it was.
        const auto text = core::to_indented_json(*data, 2, services.max_global_layout_bytes);
        if (!text) {
            throw std::runtime_error("the layout takes more than " +
                                     std::to_string(services.max_global_layout_bytes) +
                                     " bytes as a file");
        }
        core::replace_file(services.global_layout_file, *text);
        core::debug("[DEBUG] Global layout saved to ", services.global_layout_file.string());
        reply(client, {{"type", "sync_status"}, {"success", true}});
    } catch (const std::exception& error) {
        core::log("[Error] Failed to save global layout: ", error.what());
        reply(client, {{"type", "sync_status"}, {"success", false}});
    }
}

// A missing file is no error: the client gets "global_layout_data" with null data and can start
// without a layout. A file that is too large, unreadable or not valid JSON is logged and gets no
// answer.
void load_global_layout(const LayoutCommandDeps& services, const core::ConnectionPtr& client) {
    Json data = nullptr;
    try {
        if (fs::exists(services.global_layout_file)) {
            data = core::read_json(
                core::read_file(services.global_layout_file, services.max_global_layout_bytes));
        }
    } catch (const std::exception& error) {
        core::log("[Error] Failed to load global layout: ", error.what());
        // No reply here, because null data would tell the client that no layout has been stored
        // yet.
        return;
    }
    reply(client, {{"type", "global_layout_data"}, {"data", data}});
}

// A missing, null or empty query ends without an answer; a query that is not text throws out of
// the handler.
void search_datarefs(const Json& message, const core::ConnectionPtr& client) {
    const Json* query_member = member(message, "query");
    const std::string query = query_member != nullptr ? query_member->get<std::string>() : "";
    if (query.empty()) {
        return;
    }
    core::debug("[DEBUG] Search Request: '", query, "'");
    core::debug("[DEBUG] Search Candidates Count: ", xplane::search_candidate_count());
    // Only the search sees the lower-case form. The reply repeats the query as it was typed, so
    // the client can match the results to what it asked for.
    const auto results = xplane::search_catalogue(core::to_lower(query));
    reply(client, {{"type", "search_results"}, {"query", query}, {"results", results}});
    core::debug("[DEBUG] Sent ", results.size(), " search results.");
}

// Both texts must already be in lower case. The match is by substring, so wanted "g10" finds
// "g1000 pfd". "g1000" is wider than its own letters and also finds any type with "garmin" in it,
// such as "garmin gns".
bool type_matches(const std::string& wanted, const std::string& layout_type) {
    return wanted == "all" || wanted == "any" ||
           (wanted == "g1000" &&
            (core::contains(layout_type, "g1000") || core::contains(layout_type, "garmin"))) ||
           core::contains(layout_type, wanted);
}

// Without a "type" the client gets the G1000 layouts. The type is stored inside the layout, so
// each listed aircraft's layout is fetched in full to read it. Without a database the client still
// gets an answer, with an empty list.
void get_compatible_aircraft(const Json& message, const core::ConnectionPtr& client,
                             const layouts::DatabaseManager* store) {
    const Json* type_member = member(message, "type");
    const std::string wanted =
        core::to_lower(type_member != nullptr ? type_member->get<std::string>() : "G1000");
    core::debug("[DEBUG] Fetching compatible aircraft for type: ", wanted);
    Json compatible = Json::array();
    if (store != nullptr) {
        for (const layouts::LayoutSummary& row : store->get_all_layouts()) {
            const auto layout = store->get_layout(row.aircraft_id);
            // Skips rows whose layout cannot be fetched or is not an object; value() below would
            // throw on anything else and lose the whole answer.
            if (!layout || !layout->is_object()) {
                continue;
            }
            // A layout without a type counts as "generic", so "all", "any" or a part of that word
            // finds it, but "g1000" does not.
            const Json type = layout->value("type", Json("generic"));
            // A type that is not text is compared in its JSON form: the list ["G1000","PFD"]
            // becomes one text that contains "g1000" once lowered. The reply still carries the
            // type as stored.
            const std::string type_text =
                type.is_string() ? type.get<std::string>() : core::to_compact_json(type);
            if (type_matches(wanted, core::to_lower(type_text))) {
                compatible.push_back({{"id", row.aircraft_id}, {"type", type}});
            }
        }
    }
    reply(client, {{"type", "compatible_aircraft"}, {"data", compatible}});
}

// A missing id or database ends without an answer. An unknown aircraft gets a failed
// "export_status", and so does every error raised while the file is written.
void export_aircraft(const LayoutCommandDeps& services, const Json& message,
                     const core::ConnectionPtr& client, const layouts::DatabaseManager* store) {
    const Json* id = member(message, "id");
    if (id == nullptr) {
        return;
    }
    const std::string aircraft_id = id->get<std::string>();
    core::debug("[DEBUG] Exporting aircraft layout: ", aircraft_id);
    if (store == nullptr) {
        return;
    }
    const auto layout = store->get_layout(aircraft_id);
    if (!layout) {
        reply(client,
              {{"type", "export_status"}, {"success", false}, {"message", "Layout not found"}});
        return;
    }
    try {
        // The id comes from the client and becomes a file name, so one holding path parts, such as
        // "../x", must be refused before it is joined to the export folder. The check stands
        // inside the try block so that the refusal reaches the client as the status message.
        if (!core::is_plain_file_name(aircraft_id)) {
            throw std::runtime_error("Invalid aircraft id for a file name: " + aircraft_id);
        }
        // The folder may not exist before the first export. An existing one is left alone, and a
        // failure throws into the catch below.
        fs::create_directories(services.export_dir);
        const std::string filename = aircraft_id + ".json";
        const fs::path filepath = services.export_dir / filename;
        core::replace_file(filepath, core::to_indented_json(*layout, 2));
        core::debug("[DEBUG] Exported to ", filepath.string());
        reply(client, {{"type", "export_status"},
                       {"success", true},
                       {"message", "Exported to Desktop/Panelora_Exports/" + filename},
                       {"path", filepath.string()}});
    } catch (const std::exception& error) {
        core::log("[Error] Export failed: ", error.what());
        reply(client, {{"type", "export_status"}, {"success", false}, {"message", error.what()}});
    }
}

}  // namespace

// A configured path wins outright, without a check that it exists or can be written; the search
// for a default place runs only when the setting is empty.
fs::path global_layout_file(const core::Config& config) {
    if (!config.GLOBAL_LAYOUT_FILE.empty()) {
        return core::path_from_utf8(config.GLOBAL_LAYOUT_FILE);
    }
    return default_global_layout_file(core::get_executable_dir(), core::app_data_dir(config));
}

fs::path default_global_layout_file(const fs::path& program_dir, const fs::path& user_data_dir) {
    constexpr const char* NAME = "touch_zones.json";
    // With an error code, a failed lookup counts as "no such file" and does not throw.
    std::error_code error;
    // An existing file decides first, even in a folder that cannot be written, and the write test
    // then does not run. Without the file, a writable program folder is still chosen.
    if (fs::exists(program_dir / NAME, error) || core::can_create_files_in(program_dir)) {
        return program_dir / NAME;
    }
    return user_data_dir / NAME;
}

// Only works out the path; export_aircraft creates the folder when it needs it.
fs::path layout_export_dir(const core::Config& config) {
    return config.LAYOUT_EXPORT_DIR.empty() ? core::home_dir() / "Desktop" / "Panelora_Exports"
                                            : core::path_from_utf8(config.LAYOUT_EXPORT_DIR);
}

// The handlers share one constant copy of the dependencies, which lives as long as any of them.
// Lambdas that are coroutines read their captures from the lambda object, so the router must keep
// a handler alive until its awaitable has finished. The message and the client come in by
// reference and must last as long.
void register_layout_commands(CommandRouter& router, LayoutCommandDeps services) {
    const auto shared = std::make_shared<const LayoutCommandDeps>(std::move(services));
    router.add_handler("save_global_layout",
                       [shared](const Json& message, const core::ConnectionPtr& client,
                                const CommandContext&) -> awaitable<void> {
                           save_global_layout(*shared, message, client);
                           // The work above is an ordinary call; the co_return is what makes the
                           // lambda a coroutine and gives it an awaitable to return.
                           co_return;
                       });
    router.add_handler("load_global_layout",
                       [shared](const Json&, const core::ConnectionPtr& client,
                                const CommandContext&) -> awaitable<void> {
                           load_global_layout(*shared, client);
                           co_return;
                       });
    router.add_handler("search_datarefs",
                       [](const Json& message, const core::ConnectionPtr& client,
                          const CommandContext&) -> awaitable<void> {
                           search_datarefs(message, client);
                           co_return;
                       });
    router.add_handler("get_compatible_aircraft",
                       [](const Json& message, const core::ConnectionPtr& client,
                          const CommandContext& ctx) -> awaitable<void> {
                           get_compatible_aircraft(message, client, ctx.db_manager);
                           co_return;
                       });
    router.add_handler("update_aircraft_repo",
                       [shared](const Json&, const core::ConnectionPtr& client,
                                const CommandContext& ctx) -> awaitable<void> {
                           core::debug("[DEBUG] Client requested Aircraft Repo Update");
                           // Starts as a failure, so that without a database this text is the
                           // answer. Otherwise the sync's own result replaces it, whether it
                           // succeeded or not.
                           layouts::RepoSyncResult result{false, "Database not initialized"};
                           if (ctx.db_manager != nullptr) {
                               result = co_await shared->sync_repository(*ctx.db_manager);
                           }
                           reply(client, {{"type", "repo_update_status"},
                                          {"success", result.success},
                                          {"message", result.message}});
                       });
    router.add_handler("export_aircraft",
                       [shared](const Json& message, const core::ConnectionPtr& client,
                                const CommandContext& ctx) -> awaitable<void> {
                           export_aircraft(*shared, message, client, ctx.db_manager);
                           co_return;
                       });
    router.add_handler(
        "delete_aircraft",
        [](const Json& message, const core::ConnectionPtr& client,
           const CommandContext& ctx) -> awaitable<void> {
            const Json* id = member(message, "id");
            if (id == nullptr) {
                co_return;
            }
            const std::string aircraft_id = id->get<std::string>();
            core::debug("[DEBUG] Deleting aircraft: ", aircraft_id);
            // Without a database the client hears nothing. Otherwise the reply repeats the id, so
            // that a client with several deletions under way can tell them apart.
            if (ctx.db_manager != nullptr) {
                const bool deleted = ctx.db_manager->delete_layout(aircraft_id);
                reply(client,
                      {{"type", "delete_status"}, {"success", deleted}, {"id", aircraft_id}});
            }
        });
    router.add_handler(
        "save_aircraft",
        [](const Json& message, const core::ConnectionPtr& client,
           const CommandContext& ctx) -> awaitable<void> {
            const Json* id = member(message, "id");
            const Json* data = member(message, "data");
            // Stricter than a test for missing members: an id of "" and data of {} or [] are
            // dropped as well, so an existing layout is not overwritten with an empty one.
            if (is_empty_value(id) || is_empty_value(data)) {
                co_return;
            }
            const std::string aircraft_id = id->get<std::string>();
            core::debug("[DEBUG] Saving aircraft: ", aircraft_id);
            if (ctx.db_manager != nullptr) {
                const bool saved = ctx.db_manager->save_layout(aircraft_id, *data);
                reply(client, {{"type", "save_status"}, {"success", saved}, {"id", aircraft_id}});
            }
        });
}

}  // namespace panelora::service
