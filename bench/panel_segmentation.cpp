// The panel search behind "xtexture_autoscan" on a large panel texture.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "core/runtime/logger.hpp"
#include "streaming/segmentation.hpp"

namespace {

// A 4096 x 4096 texture with a cockpit's worth of displays: a row of six large screens, a row
// of small ones, and a few dark gaps inside screens that the closing has to bridge.
cv::Mat texture(bool transparent) {
    cv::Mat image(4096, 4096, CV_8UC4,
                  transparent ? cv::Scalar(0, 0, 0, 0) : cv::Scalar(2, 2, 2, 255));
    for (int i = 0; i < 6; ++i) {
        const cv::Rect screen(40 + i * 670, 60, 620, 820);
        image(screen).setTo(cv::Scalar(60, 140, 200, 255));
        image(cv::Rect(screen.x + 300, screen.y, 12, screen.height))
            .setTo(cv::Scalar(0, 0, 0, transparent ? 0 : 255));
    }
    for (int i = 0; i < 20; ++i) {
        image(cv::Rect(40 + i * 200, 1100 + (i % 3) * 20, 160, 120))
            .setTo(cv::Scalar(200, 200, 200, 255));
    }
    image(cv::Rect(100, 2000, 3800, 1900)).setTo(cv::Scalar(30, 30, 30, 255));
    return image;
}

void find_panels(benchmark::State& state, bool transparent) {
    cv::setNumThreads(1);  // one core, as the target says
    const cv::Mat image = texture(transparent);
    std::size_t found = 0;
    for (auto _ : state) {
        found = panelora::streaming::find_panels(image).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["panels"] = static_cast<double>(found);
}

BENCHMARK_CAPTURE(find_panels, rgba_4096_transparent, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(find_panels, rgba_4096_opaque, false)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The search logs which mask it uses on every call; keep that out of the figures.
    panelora::core::QueueLogger quiet({});
    const panelora::core::LogCaptureInstallation installed(quiet);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
