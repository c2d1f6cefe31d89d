#include "ui/export/export_presenter.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/fake_plugin.hpp"
#include "support/fake_xplane.hpp"
#include "support/ftp_server.hpp"
#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::ExportProgressWindow;

constexpr const char* PASSWORD = "s3cret-Pass_1234";

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

QMessageBox* box_titled(QWidget& parent, const QString& title) {
    for (QMessageBox* box : message_boxes(parent)) {
        if (box->windowTitle() == title) {
            return box;
        }
    }
    return nullptr;
}

// The export window over a real texture link to a fake plugin, a fake X-Plane and a local FTP
// server, its hand-over queue drained as the main window drains it.
class ExportWindowTest : public testing::Test {
  protected:
    ExportWindowTest() {
        config.XPLANE_PORT = xplane.port();
        config.deployment.FTP_HOST = "127.0.0.1";
        config.deployment.FTP_USER = "maker";
        config.deployment.FTP_PASS = PASSWORD;
        QObject::connect(&drain, &QTimer::timeout, [this] { ui::drain_gui_queue(queue, {}); });
        drain.start(10);
        link.start();
        EXPECT_TRUE(eventually([&] { return link.connected(); }));
    }
    ~ExportWindowTest() override {
        exporter.reset();
        link.stop();
        workers.stop(std::chrono::milliseconds(100));
    }

    ui::ExportWindow& open_exporter(std::uint16_t ftp_port,
                                    std::chrono::milliseconds fetch_listen = 300ms) {
        layouts::ExportOptions options;
        options.working_dir = work.path();
        options.resolve_xplane_path = [this] { return std::optional(xplane_folder.path()); };
        options.open_folder = [](const fs::path&) {};
        options.fetch_listen = fetch_listen;
        options.fetch_silence = fetch_listen;
        options.ftp_port = ftp_port;
        exporter = std::make_unique<ui::ExportWindow>(
            ui::ExportWindowDeps{parent, config, state, workers, queue, link, std::move(options)});
        return *exporter;
    }

    bool status_becomes(const std::string& text) {
        return pump_until(
            [&] {
                const ExportProgressWindow* window = exporter->progress_window();
                return window != nullptr && window->lbl_status->text().toStdString() == text;
            },
            20s);
    }

    QMessageBox* wait_for_box(const QString& title) {
        QMessageBox* box = nullptr;
        pump_until([&] { return (box = box_titled(parent, title)) != nullptr; }, 30s);
        return box;
    }

    // Answers the plugin's part of the scan: one texture, so large that its upload takes a while
    // on a slow server (noise, which no compressor shrinks).
    void send_one_large_picture() {
        std::string noise(std::size_t{2} << 20, '\0');
        std::mt19937 generator(7);
        std::generate(noise.begin(), noise.end(),
                      [&] { return static_cast<char>(generator() & 0xff); });
        plugin.send_raw(FakePlugin::gallery_start(1));
        plugin.send_frame(12, noise);
    }

    TempDir work;
    TempDir xplane_folder;
    TempDir ftp_root;
    FakeXplane xplane;
    FakePlugin plugin{
        Json{{"aircraft", "Aerobask_E55P_G1000"}, {"status", "ready"}, {"windows", Json::array()}}};
    LocalFtpServer ftp{ftp_root.path(), "maker", PASSWORD};
    core::State state;
    core::Config config;
    core::WorkerPool workers{{.threads = 2, .queue_limit = 16}};
    ui::GuiQueue queue;
    QWidget parent;
    QTimer drain;
    streaming::PaneloraReceiver link{
        state,
        streaming::ReceiverOptions{"127.0.0.1", plugin.port(), [] { return true; }, 0.05, 0.05}};
    std::unique_ptr<ui::ExportWindow> exporter;
};

TEST_F(ExportWindowTest, TheWindowAsDrawnAndWhatItSaysWithoutThePlugin) {
    ui::ExportWindow& exporting = open_exporter(ftp.port());
    exporting.show_progress();
    ExportProgressWindow* window = exporting.progress_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Export Aircraft");
    EXPECT_EQ(window->size(), QSize(400, 250));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->lbl_title->text(), "Exporting Aircraft...");
    EXPECT_EQ(window->lbl_title->font().family(), "Arial");
    EXPECT_EQ(window->lbl_title->font().pointSize(), 18);
    EXPECT_TRUE(window->lbl_title->font().bold());
    EXPECT_EQ(window->lbl_status->text(), "Status: Initializing...");
    EXPECT_EQ(window->lbl_status->font().pointSize(), 14);
    EXPECT_EQ(window->progress->width(), 300);
    EXPECT_EQ(window->progress->value(), 0);
    EXPECT_EQ(window->btn_cancel->text(), "Cancel");
    EXPECT_EQ(window->btn_cancel->objectName(), "Danger");  // the theme's red button

    // Shown again while open: the same window, to the front, its bar back at 0.
    exporting.set_progress(0.5);
    exporting.set_status("Status: Zipping...");
    EXPECT_EQ(window->progress->value(), 500);
    exporting.show_progress();
    EXPECT_EQ(exporting.progress_window(), window);
    EXPECT_EQ(window->progress->value(), 0);
    EXPECT_EQ(window->lbl_status->text(), "Status: Zipping...");
    exporting.close_progress();
    EXPECT_EQ(exporting.progress_window(), nullptr);

    link.stop();
    exporting.start_export();
    QMessageBox* box = wait_for_box("Error");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Not connected to X-Plane Plugin.");
    EXPECT_EQ(exporting.progress_window(), nullptr);
}

TEST_F(ExportWindowTest, TheWindowFollowsTheExportAndThePackageReachesTheServer) {
    test::write_file(xplane_folder / "Resources" / "DataRefs.txt",
                     "sim/cockpit/radios/com1_freq_hz\tint\n");
    xplane.answer_rref({{"sim/cockpit/radios/com1_freq_hz", 12345.0f}});
    test::write_file(ftp_root / "Aerobask_E55P.zip", "an older upload");
    ui::ExportWindow& exporting = open_exporter(ftp.port());
    exporting.start_export();
    ASSERT_TRUE(status_becomes("Status: Requesting Texture Scan..."));
    ExportProgressWindow* window = exporting.progress_window();
    std::vector<int> bar;
    const auto watch_bar = [&](ExportProgressWindow* shown) {
        bar.clear();
        QObject::connect(shown->progress, &QProgressBar::valueChanged, shown,
                         [&](int value) { bar.push_back(value); });
    };
    watch_bar(window);

    ASSERT_TRUE(plugin.wait_for_line("G+"));
    plugin.send_raw(FakePlugin::gallery_start(3));
    ASSERT_TRUE(status_becomes("Status: Receiving Textures (0/3)..."));
    plugin.send_frame(12, "image-12");
    ASSERT_TRUE(status_becomes("Status: Receiving Textures (1/3)..."));
    plugin.send_frame(18, "image-18");
    ASSERT_TRUE(status_becomes("Status: Receiving Textures (2/3)..."));
    plugin.send_frame(22, "image-22");

    QMessageBox* question = wait_for_box("Export Complete");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(),
              "Do you want to send the instrument textures to the developer via direct upload?");
    EXPECT_EQ(exporting.progress_window(), nullptr) << "the window closes for the question";
    EXPECT_EQ(bar, (std::vector<int>{333, 667, 1000}));

    question->button(QMessageBox::Yes)->click();
    window = exporting.progress_window();
    ASSERT_NE(window, nullptr) << "the window is back for the upload";
    watch_bar(window);
    ASSERT_TRUE(status_becomes("Status: Upload Complete!"));
    QMessageBox* done = wait_for_box("Export Successful");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(),
              "Aircraft exported and uploaded successfully!\n\nFile: Aerobask_E55P.zip");
    EXPECT_EQ(exporting.progress_window(), nullptr);
    EXPECT_EQ(bar, (std::vector<int>{100, 300, 1000}));

    EXPECT_TRUE(read_file(ftp_root / "Aerobask_E55P.zip") == read_file(work / "Aerobask_E55P.zip"))
        << "the package replaced the older one on the server";
    EXPECT_EQ(folder_entries(ftp_root.path()), std::vector<std::string>{"Aerobask_E55P.zip"});
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{"Aerobask_E55P.zip"})
        << "no scratch folder is left";
}

TEST_F(ExportWindowTest, CancelMidWayLeavesNoScratchFolderAndNoPartialUpload) {
    // X-Plane never answers and the fetch would listen for a minute: the processing sits in it.
    test::write_file(xplane_folder / "Resources" / "DataRefs.txt", "sim/silent/value float\n");
    const LocalFtpServer slow(ftp_root.path(), "maker", PASSWORD, 64 * 1024);
    test::write_file(ftp_root / "Aerobask_E55P.zip", "an older upload");
    ui::ExportWindow& exporting = open_exporter(slow.port(), 1min);

    // While processing, with the button.
    exporting.start_export();
    ASSERT_TRUE(plugin.wait_for_line("G+"));
    plugin.send_raw(FakePlugin::gallery_start(1));
    plugin.send_frame(12, "image-12");
    ASSERT_TRUE(status_becomes("Status: Fetching Values (0/1)..."));
    ASSERT_EQ(folder_entries(work.path()).size(), 1U) << "the scratch folder";
    QTest::mouseClick(exporting.progress_window()->btn_cancel, Qt::LeftButton);
    EXPECT_EQ(exporting.progress_window(), nullptr);
    ASSERT_TRUE(pump_until([&] { return exporting.manager()->idle(); }, 30s));
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{})
        << "neither the scratch folder nor an archive is left";
    EXPECT_TRUE(message_boxes(parent).empty()) << "no question follows";

    // While uploading, by closing the window.
    test::write_file(xplane_folder / "Resources" / "DataRefs.txt", "");
    exporting.start_export();
    send_one_large_picture();
    QMessageBox* question = wait_for_box("Export Complete");
    ASSERT_NE(question, nullptr);
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(pump_until(
        [&] {
            const auto names = folder_entries(ftp_root.path());
            return names.size() == 2 && fs::file_size(ftp_root / names[1]) > 0;
        },
        30s))
        << "a partial file grows on the server";
    ASSERT_NE(exporting.progress_window(), nullptr);
    exporting.progress_window()->close();
    ASSERT_TRUE(pump_until([&] { return exporting.manager()->idle(); }, 30s));
    EXPECT_EQ(folder_entries(ftp_root.path()), std::vector<std::string>{"Aerobask_E55P.zip"});
    EXPECT_TRUE(read_file(ftp_root / "Aerobask_E55P.zip") == "an older upload");
    EXPECT_TRUE(message_boxes(parent).empty()) << "a cancel is no failure";
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{"Aerobask_E55P.zip"})
        << "the archive stays for a manual send";
}

}  // namespace
}  // namespace panelora::test
