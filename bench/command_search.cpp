// The command search field's filter at each key press, over a catalogue of 10,000 command names
// shaped like X-Plane's ("sim/<system>/<action>_<n>" and aircraft prefixes), and over the
// compiled-in command catalogue itself.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "ui/viewer/command_filter.hpp"

namespace {

// The divisors 1, 7 and 3 make prefix, system and action change at different paces, so
// neighbouring names differ in shape. The index at the end keeps every name unique: i = 99 picks
// prefix 3, system 14 % 8 = 6 and action 33 % 6 = 3, giving "FJS/Q4XP/flight_controls/up_99".
std::vector<std::string> synthetic_names(std::size_t count) {
    constexpr std::array<const char*, 6> prefixes = {"sim/",      "laminar/B738/", "toliss_airbus/",
                                                     "FJS/Q4XP/", "XCrafts/ERJ/",  "A333/"};
    constexpr std::array<const char*, 8> systems = {
        "autopilot/", "lights/", "electrical/",      "engines/",
        "fuel/",      "radios/", "flight_controls/", "annunciator/"};
    constexpr std::array<const char*, 6> actions = {"toggle", "on", "off", "up", "down", "push"};
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(std::string(prefixes[i % prefixes.size()]) +
                        systems[i / 7 % systems.size()] + actions[i / 3 % actions.size()] + "_" +
                        std::to_string(i));
    }
    return names;
}

// Built on the first call and shared by the benchmarks after it. Callers fetch it before their
// timed loop, so the construction never counts as search time.
const panelora::ui::CommandFilter& synthetic_filter() {
    static const panelora::ui::CommandFilter filter(synthetic_names(10'000));
    return filter;
}

void key_press(benchmark::State& state, const panelora::ui::CommandFilter& filter,
               const char* query) {
    // Kept outside the loop so that the last iteration's hit count can be reported after the
    // timing ends.
    std::size_t matches = 0;
    for (auto _ : state) {
        const auto hits = filter.filter(query);
        matches = hits.size();
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["names"] = static_cast<double>(filter.size());
    state.counters["matches"] = static_cast<double>(matches);
}

void synthetic(benchmark::State& state, const char* query) {
    key_press(state, synthetic_filter(), query);
}

void catalogue(benchmark::State& state, const char* query) {
    key_press(state, panelora::ui::catalogue_command_filter(), query);
}

// A user typing a name letter by letter: each longer prefix is one key press.
void typing_a_query(benchmark::State& state) {
    const panelora::ui::CommandFilter& filter = synthetic_filter();
    const std::string typed = "lights/toggle_99";
    for (auto _ : state) {
        // One iteration covers all 16 prefixes, so the reported time is for the whole word; divide
        // it by the "key_presses" counter for the mean per key.
        for (std::size_t length = 1; length <= typed.size(); ++length) {
            benchmark::DoNotOptimize(filter.filter(std::string_view(typed).substr(0, length)));
        }
    }
    state.counters["key_presses"] = static_cast<double>(typed.size());
}

void building_the_index(benchmark::State& state) {
    const std::vector<std::string> names = synthetic_names(10'000);
    for (auto _ : state) {
        // The names are made once, untimed, and passed as an lvalue so they survive for the next
        // iteration. The filter's destruction falls inside the timed body too.
        panelora::ui::CommandFilter filter(names);
        benchmark::DoNotOptimize(filter.size());
    }
}

BENCHMARK_CAPTURE(synthetic, empty_field, "")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(synthetic, one_letter_stops_at_limit, "s")->Unit(benchmark::kMicrosecond);
// In lower case this text occurs in just two of the 10,000 names, those numbered 9919 and 9920.
BENCHMARK_CAPTURE(synthetic, few_hits, "LIGHTS/TOGGLE_99")->Unit(benchmark::kMicrosecond);
// No synthetic name contains a "z".
BENCHMARK_CAPTURE(synthetic, no_hit, "zzqq")->Unit(benchmark::kMicrosecond);
BENCHMARK(typing_a_query)->Unit(benchmark::kMicrosecond);
BENCHMARK(building_the_index)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(catalogue, gear, "gear")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(catalogue, no_hit, "zzqq")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
