// What a desktop viewer costs beside what decoding its frames costs anyway.
//
//   build/bin/desktop_viewer_load [--seconds 10] [--size 1024]
//
// The real main window over the real service on loopback, its texture link connected to a fake
// plugin that sends a size x size PNG display (four different pictures in turn, each a few
// hundred kilobytes) at 30 and then at 60 frames per second. For each rate, in the same run:
//   link only   - the frames arrive, no viewer is open;
//   viewer      - the same with a viewer of that display open;
//   decode only - the frames the viewer showed, decoded by the streaming decoder in a loop.
// The viewer's cost is the process's CPU time with the viewer less that without it; the ratio
// to "decode only" is what the viewer adds to the decoding itself. Last, the viewer open with
// no new frames: the process's CPU and the UI thread's, as shares of one core. Runs offscreen
// unless DISPLAY is set (then under that X server, e.g. xvfb-run).
#include <sys/resource.h>

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_desktop.hpp"
#include "core/runtime/logger.hpp"
#include "service/server/server.hpp"
#include "streaming/image_decode.hpp"
#include "support/fake_plugin.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/theme.hpp"
#include "ui/main_window/main_window.hpp"
#include "ui/offscreen_application.hpp"
#include "ui/viewer/desktop_viewer.hpp"

namespace {

using namespace panelora;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A display-like picture: a dark gradient, scales, text and a little sensor noise, so that it
// compresses as a real cockpit display does rather than as a flat colour.
std::string display_png(int size, int variant) {
    QImage image(size, size, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size);
    sky.setColorAt(0, QColor(20, 60 + variant * 20, 140));
    sky.setColorAt(0.5, QColor(40, 120, 200));
    sky.setColorAt(0.51, QColor(120, 80, 30));
    sky.setColorAt(1, QColor(60, 40, 10));
    painter.fillRect(image.rect(), sky);
    painter.setPen(QPen(Qt::white, 2));
    QFont font = painter.font();
    font.setPixelSize(size / 32);
    painter.setFont(font);
    for (int i = 0; i < 20; ++i) {
        const int y = size / 10 + i * size / 25 + variant * 3;
        painter.drawLine(size / 3, y, 2 * size / 3, y);
        painter.drawText(2 * size / 3 + 8, y + 6, QString::number((10 - i) * 5 + variant));
    }
    painter.setPen(QPen(Qt::green, 3));
    painter.drawText(20, size - 40,
                     QStringLiteral("ALT 3%1500  SPD 2%2").arg(variant).arg(variant));
    painter.end();
    QRandomGenerator random(static_cast<quint32>(variant + 1));
    for (int y = 0; y < size; y += 2) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size * 3; x += 7) {
            line[x] = static_cast<uchar>(line[x] ^ (random.generate() & 0x3U));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Sends the pictures in turn to one connection of the fake plugin at `fps`, on an absolute
// schedule, while it lives.
class Pacer {
  public:
    Pacer(test::FakePlugin& plugin, int connection, const std::vector<std::string>& frames, int fps)
        : _thread([&plugin, connection, &frames, fps, this] {
              const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
              auto next = Clock::now();
              std::size_t i = 0;
              while (!_stopping) {
                  plugin.send_to(connection, frames[i++ % frames.size()]);
                  ++sent;
                  next += period;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Pacer() {
        _stopping = true;
        _thread.join();
    }
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;
    std::atomic<long> sent{0};

  private:
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

void wait_ms(int ms) {
    QTest::qWait(ms);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    int size = 1024;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::stoi(argv[++i]);
        } else if (arg == "--size" && i + 1 < argc) {
            size = std::stoi(argv[++i]);
        } else {
            std::cerr << "usage: desktop_viewer_load [--seconds N] [--size N]\n";
            return 2;
        }
    }
    test::OffscreenApplication application(argc, argv,
                                           test::OffscreenApplication::When::without_display);
    ui::apply_dark_theme(application);

    std::vector<std::string> frames;
    for (int variant = 0; variant < 4; ++variant) {
        frames.push_back(display_png(size, variant));
    }
    std::vector<std::string> messages;
    for (const std::string& png : frames) {
        messages.push_back(test::FakePlugin::frame(1, png));
    }
    std::printf("%dx%d PNG frames of %zu-%zu bytes\n", size, size, frames[0].size(),
                frames[3].size());

    const test::TempDir dir;
    Json header = test::FakePlugin::default_header();
    header["windows"] = Json::array(
        {Json{{"id", 1}, {"name", "PFD"}, {"x", 0}, {"y", 0}, {"w", size}, {"h", size}}});
    test::FakePlugin plugin(header);
    core::Config config = test::loopback_config();
    config.APP_DATA_DIR = (dir / "appdata").string();
    config.PLUGIN_TEXTURE_PORT = plugin.port();
    bench::BenchDesktop desktop(std::move(config), dir.path(), /*xplane_running=*/true);
    core::State& state = desktop.state;
    ui::ServerGUI& window = desktop.window;
    window.show();

    // Held all along, as an open window would: the phases measure the viewer, not the link.
    const auto hold = desktop.port.link().hold();
    if (!plugin.wait_for_connections(1)) {
        std::cerr << "the link did not connect\n";
        return 1;
    }
    while (!desktop.port.link().connected()) {
        wait_ms(10);
    }
    const int connection = plugin.open_connections().back();
    state.hold_window(1);  // the link-only phase asks for the window as a viewer would
    hold->sync_subscriptions();

    const int measure_ms = seconds * 1000;
    for (const int fps : {30, 60}) {
        double link_only = 0;
        double with_viewer = 0;
        long long shown = 0;
        long sent = 0;
        {
            const Pacer pacer(plugin, connection, messages, fps);
            wait_ms(1000);
            const double start = process_cpu_seconds();
            wait_ms(measure_ms);
            link_only = process_cpu_seconds() - start;
        }
        wait_ms(500);
        {
            ui::DesktopViewer* viewer = desktop.tools.open_viewer(1, "PFD");
            const Pacer pacer(plugin, connection, messages, fps);
            wait_ms(1000);
            const long long shown_before = viewer->frames_shown();
            const long sent_before = pacer.sent;
            const double start = process_cpu_seconds();
            wait_ms(measure_ms);
            with_viewer = process_cpu_seconds() - start;
            shown = viewer->frames_shown() - shown_before;
            sent = pacer.sent - sent_before;
            viewer->close();
            wait_ms(200);
            state.hold_window(1);  // the viewer gave its hold back; the next phase needs one
            hold->sync_subscriptions();
        }
        double decode_only = 0;
        {
            const double start = process_cpu_seconds();
            std::string error;
            for (long long i = 0; i < shown; ++i) {
                const cv::Mat pixels =
                    streaming::decode_image(frames[static_cast<std::size_t>(i) % 4], error);
                if (pixels.empty()) {
                    std::cerr << "decode failed: " << error << "\n";
                    return 1;
                }
            }
            decode_only = process_cpu_seconds() - start;
        }
        const double viewer_cost = with_viewer - link_only;
        std::printf("%d fps: %ld frames sent, %lld shown in %d s\n", fps, sent, shown, seconds);
        std::printf(
            "  CPU link only %.2f s, with viewer %.2f s: viewer %.2f s (%.1f %% of a core)\n",
            link_only, with_viewer, viewer_cost, 100.0 * viewer_cost / seconds);
        std::printf("  decoding the %lld frames alone: %.2f s (%.2f ms each)\n", shown, decode_only,
                    shown > 0 ? 1000.0 * decode_only / static_cast<double>(shown) : 0.0);
        std::printf("  viewer / decode alone: %.2f\n",
                    decode_only > 0 ? viewer_cost / decode_only : 0.0);
    }

    // Idle: a viewer showing its last frame, no new ones.
    {
        ui::DesktopViewer* viewer = desktop.tools.open_viewer(1, "PFD");
        plugin.send_to(connection, messages[0]);
        while (viewer->frames_shown() == 0) {
            wait_ms(10);
        }
        wait_ms(1000);
        const long long paints = viewer->paints();
        const double process_start = process_cpu_seconds();
        const double ui_start = thread_cpu_seconds();
        const auto started = Clock::now();
        wait_ms(measure_ms);
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("idle viewer: process %.2f %% of a core, UI thread %.2f %%, %lld paints\n",
                    100.0 * (process_cpu_seconds() - process_start) / elapsed,
                    100.0 * (thread_cpu_seconds() - ui_start) / elapsed, viewer->paints() - paints);
        viewer->close();
        wait_ms(200);
    }
    {
        const double process_start = process_cpu_seconds();
        const double ui_start = thread_cpu_seconds();
        const auto started = Clock::now();
        wait_ms(measure_ms);
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("no viewer, for comparison: process %.2f %% of a core, UI thread %.2f %%\n",
                    100.0 * (process_cpu_seconds() - process_start) / elapsed,
                    100.0 * (thread_cpu_seconds() - ui_start) / elapsed);
    }
    return 0;
}
