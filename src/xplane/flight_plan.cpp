/*
 * Reads the X-Crafts flight-plan log into a list of route records and keeps the last result while
 * the file is unchanged. parse_xcrafts_log checks the file's time and size against the caller's
 * cache, loads the text and passes it to parse_flight_plan. That function goes through the lines
 * once, gathering waypoints and special points separately, and then joins them: a special point
 * has no coordinates of its own, so its place is interpolated on the leg between two waypoints.
 */
#include "xplane/flight_plan.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "core/formats/text.hpp"
#include "core/formats/utf8.hpp"
#include "core/formats/wire_json.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::xplane {

namespace fs = std::filesystem;

namespace {

// A finite number: "nan" and "inf" read as numbers, but no client could read them back.
std::optional<double> to_number(std::string_view token) {
    // std::from_chars takes a minus sign but refuses a leading plus, so the plus is removed first.
    if (!token.empty() && token.front() == '+') {
        token.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must be used up: "12.5" is read, "12.5ft" is refused. A value too large for
    // a double is reported as an error and refused as well.
    if (error != std::errc{} || end != token.data() + token.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// As strict as to_number, but without the plus sign handling: "12.0" and "+12" are both refused,
// as is a number that overflows.
std::optional<long long> to_integer(std::string_view token) {
    long long value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc{} || end != token.data() + token.size()) {
        return std::nullopt;
    }
    return value;
}

// `len` is the length of the leg that ends at this waypoint, so it has no use for placing points
// on the first one.
struct Waypoint {
    long long seq;
    std::string ident;
    double lat, lon, alt, len;
};

// `reference` is the seq of the waypoint that ends the point's leg, and `distance` is measured
// back from that waypoint.
struct SpecialPoint {
    std::string type;
    long long reference;
    double distance;
    double alt;
};

// The token after `marker`, if both are there.
std::optional<std::string_view> after(const std::vector<std::string_view>& tokens,
                                      std::string_view marker) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] == marker) {
            return tokens[i + 1];
        }
    }
    return std::nullopt;
}

// The type and a readable reference waypoint are required. Distance and altitude may be missing
// and are then 0, but one that is there and unreadable drops the whole point, rather than placing
// it wrongly.
std::optional<SpecialPoint> read_special(const std::vector<std::string_view>& tokens) {
    const auto reference = after(tokens, "waypoint:");
    if (tokens.size() < 2 || !reference) {
        return std::nullopt;
    }
    SpecialPoint point{std::string(tokens[1]), 0, 0.0, 0.0};
    const auto number = to_integer(*reference);
    if (!number) {
        return std::nullopt;
    }
    point.reference = *number;
    // The label is accepted with or without its colon; the form with the colon wins if both occur.
    auto distance = after(tokens, "Distance:");
    if (!distance) {
        distance = after(tokens, "Distance");
    }
    if (distance) {
        const auto value = to_number(*distance);
        if (!value) {
            return std::nullopt;
        }
        point.distance = *value;
    }
    if (const auto altitude = after(tokens, "Altitude:")) {
        const auto value = to_number(*altitude);
        if (!value) {
            return std::nullopt;
        }
        point.alt = *value;
    }
    return point;
}

// Sequence number, identifier and altitude are taken from the front of the line, latitude and
// longitude from its end, so the number of columns between them may vary.
std::optional<Waypoint> read_waypoint(const std::vector<std::string_view>& tokens) {
    if (tokens.size() < 5) {
        return std::nullopt;
    }
    const auto seq = to_integer(tokens[0]);
    const auto alt = to_number(tokens[4]);
    const auto lat = to_number(tokens[tokens.size() - 2]);
    const auto lon = to_number(tokens[tokens.size() - 1]);
    if (!seq || !alt || !lat || !lon) {
        return std::nullopt;
    }
    double len = 0.0;
    if (tokens.size() > 10) {
        // An unreadable length becomes 0 and keeps the waypoint. Special points of that leg then
        // fall on the previous waypoint.
        len = to_number(tokens[9]).value_or(0.0);
    }
    return Waypoint{*seq, std::string(tokens[2]), *lat, *lon, *alt, len};
}

}  // namespace

Json parse_flight_plan(std::string_view log_text) {
    // Owns the text that `rest` and the line views point into, so it has to live until parsing
    // ends. The points copy their names into strings of their own.
    const std::string text = core::drop_invalid_utf8(log_text);
    std::string_view rest = text;
    const auto header = rest.find("FLIGHT PLAN WAYPOINTS");
    if (header == std::string_view::npos) {
        return Json::array();
    }
    rest.remove_prefix(header);
    // Skips the rest of the heading line. If no newline follows, nothing is left and the plan is
    // empty.
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') == std::string_view::npos
                                                 ? rest.size()
                                                 : rest.find('\n') + 1));

    std::vector<Waypoint> waypoints;
    std::multimap<long long, SpecialPoint> specials;  // by reference waypoint, in file order
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = core::trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        const auto tokens = core::words(line);
        // Special points are only collected here and joined later, so their line may stand before
        // or after that of the waypoint they refer to.
        if (line.starts_with(">>>")) {
            if (auto point = read_special(tokens)) {
                specials.emplace(point->reference, std::move(*point));
            }
        } else if (core::all_digits(tokens.front())) {
            if (auto waypoint = read_waypoint(tokens)) {
                waypoints.push_back(std::move(*waypoint));
            }
        }
    }

    Json plan = Json::array();
    for (std::size_t i = 0; i < waypoints.size(); ++i) {
        const Waypoint& waypoint = waypoints[i];
        // The first waypoint has no leg leading to it, so special points that refer to it are left
        // out, as are those whose reference matches no waypoint.
        if (i > 0) {
            const Waypoint& previous = waypoints[i - 1];
            const auto [first, last] = specials.equal_range(waypoint.seq);
            // Special points go into the plan ahead of the waypoint that ends their leg. Several
            // on one leg keep the order of the file; they are not sorted by distance.
            for (auto it = first; it != last; ++it) {
                const SpecialPoint& point = it->second;
                // With a leg of 40 and a distance of 10, from_previous is 30 and the fraction
                // 0.75, three quarters of the way to the waypoint. A distance longer than the leg
                // is clamped, which puts the point on the previous waypoint.
                const double from_previous = std::max(0.0, waypoint.len - point.distance);
                // Legs of 0.1 or less are not divided by, which rules out a division by zero;
                // their points take the previous waypoint's position.
                const double fraction = waypoint.len > 0.1 ? from_previous / waypoint.len : 0.0;
                Json record;
                record["ident"] = point.type;
                record["lat"] = previous.lat + (waypoint.lat - previous.lat) * fraction;
                record["lon"] = previous.lon + (waypoint.lon - previous.lon) * fraction;
                // A "TOD" point takes the altitude of the waypoint before it, whatever its own
                // line says; the other types use their own.
                record["alt"] = point.type == "TOD" ? previous.alt : point.alt;
                record["type"] = point.type;
                plan.push_back(std::move(record));
            }
        }
        Json record;
        record["seq"] = waypoint.seq;
        record["ident"] = waypoint.ident;
        record["lat"] = waypoint.lat;
        record["lon"] = waypoint.lon;
        record["alt"] = waypoint.alt;
        record["len"] = waypoint.len;
        record["type"] = "WPT";
        plan.push_back(std::move(record));
    }
    // Placing a point between two far-off coordinates can still overflow.
    return core::remove_nans(plan);
}

std::optional<Json> parse_xcrafts_log(const core::Config& config, FlightPlanCache& cache,
                                      const fs::path& xp_path) {
    const fs::path log = xp_path / config.XCRAFTS_LOG_FILENAME;
    std::error_code error;
    // The error_code form reports failure as false instead of throwing, so a log that cannot be
    // examined counts as no log. The file calls inside the try block do throw and end in the
    // catch.
    if (!fs::is_regular_file(log, error)) {
        return std::nullopt;
    }
    try {
        const auto size = fs::file_size(log);
        const double mtime =
            std::chrono::duration<double>(fs::last_write_time(log).time_since_epoch()).count();
        // Exact comparison of the times is enough, because both come from the same conversion of
        // the file's timestamp.
        if (cache.plan && mtime == cache.mtime && static_cast<std::int64_t>(size) == cache.size) {
            return cache.plan;
        }
        core::log("X-Crafts Log changed: reloading (Size: ", size, ")");
        cache.mtime = mtime;
        cache.size = static_cast<std::int64_t>(size);
        // Checked before the buffer is allocated, since the buffer is as large as the file. A log
        // of exactly the limit is still read.
        if (size > MAX_FLIGHT_PLAN_LOG_BYTES) {
            throw std::runtime_error("the log is larger than " +
                                     std::to_string(MAX_FLIGHT_PLAN_LOG_BYTES) + " bytes");
        }
        // Binary mode keeps the bytes as they are on disk, so the count read can match the file
        // size on Windows too.
        std::ifstream in(log, std::ios::binary);
        std::string text(static_cast<std::size_t>(size), '\0');
        in.read(text.data(), static_cast<std::streamsize>(size));
        // Cuts the buffer to what was really read, in case the file shrank after its size was
        // taken; otherwise zero bytes would trail the text.
        text.resize(static_cast<std::size_t>(in.gcount()));
        Json plan = parse_flight_plan(text);
        cache.plan = plan;
        return plan;
    } catch (const std::exception& failure) {
        core::log("X-Crafts Log Parse Error: ", failure.what());
        return Json::array();
    }
}

}  // namespace panelora::xplane
