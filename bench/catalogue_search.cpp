// One search over the whole dataref and command catalogue, as a client's "search_datarefs"
// triggers it.
#include <benchmark/benchmark.h>

#include "xplane/aircraft_datarefs.hpp"

namespace {

void search(benchmark::State& state, const char* query) {
    panelora::xplane::search_catalogue(query);  // builds the index once, outside the timing
    for (auto _ : state) {
        benchmark::DoNotOptimize(panelora::xplane::search_catalogue(query));
    }
    state.counters["candidates"] = static_cast<double>(panelora::xplane::search_candidate_count());
}

BENCHMARK_CAPTURE(search, two_words_few_hits, "gear handle")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(search, two_words_common_first, "autopilot heading")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(search, rare_word, "buzzer")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(search, no_hit, "zzqqxx yy")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(search, many_hits_stop_at_limit, "sim")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
