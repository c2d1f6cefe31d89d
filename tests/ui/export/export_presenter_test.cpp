/*
 * Runs the aircraft export from its progress window to the finished package, with a fake plugin, a
 * fake X-Plane and a local FTP server at the other ends. The fixture sets the configuration first;
 * a test then calls open_exporter, which opens the desktop, waits for the texture link and builds
 * the export window over it. After that the test plays the plugin by sending frames and the user
 * by clicking, and pumps the event loop until a status text or a box title appears. Results are
 * read back from the working folder and the server's root folder.
 */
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
#include "support/ftp_server.hpp"
#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::ExportProgressWindow;

constexpr const char* PASSWORD = "s3cret-Pass_1234";

// Sorted because a directory iterator promises no order, while the tests compare whole lists and
// index into them. It does not descend, so a scratch folder counts as one entry whatever it holds.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Null means not shown yet, which lets wait_for_box poll it. The title must match exactly, and the
// first match wins.
QMessageBox* box_titled(QWidget& parent, const QString& title) {
    for (QMessageBox* box : message_boxes(parent)) {
        if (box->windowTitle() == title) {
            return box;
        }
    }
    return nullptr;
}

// The export window of the desktop, over its texture link to a fake plugin (held, as the View
// Panels menu holds it while its entry is chosen), a fake X-Plane and a local FTP server.
class ExportWindowTest : public DesktopFixture {
  protected:
    // The members below are already built when this body runs, so the plugin's port is known, and
    // the settings are in place before open_exporter opens the desktop.
    ExportWindowTest() {
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.PLUGIN_RECONNECT_SECONDS = 0.05;
        config.deployment.FTP_HOST = "127.0.0.1";
        config.deployment.FTP_USER = "maker";
        config.deployment.FTP_PASS = PASSWORD;
        probes.xplane = true;
    }
    ~ExportWindowTest() override {
        // The exporter goes before the hold, and both go while the plugin, the server, the folders
        // and the base fixture's desktop still exist.
        exporter.reset();
        menu_hold.reset();
    }

    // The fixture owns the returned window, and a second call would replace it. The default of 300
    // ms keeps short the tests in which X-Plane has little or nothing to answer.
    ui::ExportWindow& open_exporter(std::uint16_t ftp_port,
                                    std::chrono::milliseconds fetch_listen = 300ms) {
        open_window();
        menu_hold = port().link().hold();
        EXPECT_TRUE(pump_until([&] { return port().link().connected(); }));
        layouts::ExportOptions options;
        options.working_dir = work.path();
        // Captures the fixture, so the exporter must not outlive it; the destructor above sees to
        // that.
        options.resolve_xplane_path = [this] { return std::optional(xplane_folder.path()); };
        options.open_folder = [](const fs::path&) {};
        options.fetch_listen = fetch_listen;
        // Both time limits take the same value, so a test that passes one minute lengthens the two
        // together.
        options.fetch_silence = fetch_listen;
        options.ftp_port = ftp_port;
        exporter = std::make_unique<ui::ExportWindow>(session(), window(), std::move(options));
        return *exporter;
    }

    // An empty text stands for a closed window, so a wait can run on while the window goes away
    // and comes back.
    QString status() const {
        const ExportProgressWindow* shown = exporter->progress_window();
        return shown == nullptr ? QString() : child<QLabel>(*shown, "ExportStatus").text();
    }
    bool status_becomes(const std::string& text) {
        return pump_until([&] { return status().toStdString() == text; }, 20s);
    }

    // Searches under the desktop window, not the progress window, so a box is found after the
    // progress window has closed. Null after 30 seconds, which the callers assert on.
    QMessageBox* wait_for_box(const QString& title) {
        QMessageBox* box = nullptr;
        pump_until([&] { return (box = box_titled(window(), title)) != nullptr; }, 30s);
        return box;
    }

    // Answers the plugin's part of the scan: one texture, so large that its upload takes a while
    // on a slow server (noise, which no compressor shrinks).
    void send_one_large_picture() {
        // 2 << 20 is 2,097,152 bytes. The fixed seed gives the same bytes in each run.
        std::string noise(std::size_t{2} << 20, '\0');
        std::mt19937 generator(7);
        std::generate(noise.begin(), noise.end(),
                      [&] { return static_cast<char>(generator() & 0xff); });
        // Announces a gallery of one, so the single frame that follows completes the scan.
        plugin.send_raw(FakePlugin::gallery_start(1));
        plugin.send_frame(12, noise);
    }

    // Declaration order matters: the server takes the path of ftp_root, which must exist first,
    // and since destruction runs backwards the server and the plugin go before the folders.
    TempDir work;
    TempDir xplane_folder;
    TempDir ftp_root;
    FakePlugin plugin{
        Json{{"aircraft", "Aerobask_E55P_G1000"}, {"status", "ready"}, {"windows", Json::array()}}};
    LocalFtpServer ftp{ftp_root.path(), "maker", PASSWORD};
    std::unique_ptr<service::LinkHold> menu_hold;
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
    const auto& title = child<QLabel>(*window, "ExportTitle");
    const auto& bar = child<QProgressBar>(*window, "ExportProgress");
    const auto& cancel = child<QPushButton>(*window, "CancelButton");
    EXPECT_EQ(title.text(), "Exporting Aircraft...");
    EXPECT_EQ(title.font().family(), "Arial");
    EXPECT_EQ(title.font().pointSize(), 18);
    EXPECT_TRUE(title.font().bold());
    EXPECT_EQ(status(), "Status: Initializing...");
    EXPECT_EQ(child<QLabel>(*window, "ExportStatus").font().pointSize(), 14);
    EXPECT_EQ(bar.width(), 300);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(cancel.text(), "Cancel");
    EXPECT_EQ(cancel.property("role").toString(), "Danger");  // the theme's red button

    // Shown again while open: the same window, to the front, its bar back at 0.
    exporting.set_progress(0.5);
    exporting.set_status("Status: Zipping...");
    EXPECT_EQ(bar.value(), 500);
    exporting.show_progress();
    EXPECT_EQ(exporting.progress_window(), window);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(status(), "Status: Zipping...");
    exporting.close_progress();
    EXPECT_EQ(exporting.progress_window(), nullptr);

    // The hold is given up before the connection is dropped. While held, the link would try the
    // plugin again after 0.05 seconds and could be connected once more by the time start_export
    // looks.
    menu_hold.reset();
    probes.xplane = false;
    plugin.close_connection();
    ASSERT_TRUE(pump_until([&] { return !port().link().connected(); }));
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
    // valueChanged fires only when the value differs, so repeats are not recorded. The window is
    // the connection's context, so the recording ends with that window; the next one has to be
    // watched anew.
    const auto watch_bar = [&](ExportProgressWindow* shown) {
        bar.clear();
        QObject::connect(&child<QProgressBar>(*shown, "ExportProgress"),
                         &QProgressBar::valueChanged, shown,
                         [&](int value) { bar.push_back(value); });
    };
    watch_bar(window);

    ASSERT_TRUE(plugin.wait_for_line("G+"));
    plugin.send_raw(FakePlugin::gallery_start(3));
    // The next frame waits until the count of the previous one is shown; sent together, the frames
    // could run past a status before the test had seen it.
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
    // Thirds of 1000 are rounded, not cut: 2/3 gives 666.67 and so 667.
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
    // One name in the folder also shows that no temporary upload name was left beside the package.
    EXPECT_EQ(folder_entries(ftp_root.path()), std::vector<std::string>{"Aerobask_E55P.zip"});
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{"Aerobask_E55P.zip"})
        << "no scratch folder is left";
}

TEST_F(ExportWindowTest, CancelMidWayLeavesNoScratchFolderAndNoPartialUpload) {
    // X-Plane never answers and the fetch would listen for a minute: the processing sits in it.
    test::write_file(xplane_folder / "Resources" / "DataRefs.txt", "sim/silent/value float\n");
    // Serves the same root folder as the fixture's own server, which stays idle here because the
    // exporter is given this one's port.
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
    click(*exporting.progress_window(), "CancelButton");
    EXPECT_EQ(exporting.progress_window(), nullptr);
    // The window disappears at the click, but the work behind it ends later. The folder may be
    // checked only once the manager is idle.
    ASSERT_TRUE(pump_until([&] { return exporting.manager()->idle(); }, 30s));
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{})
        << "neither the scratch folder nor an archive is left";
    EXPECT_TRUE(message_boxes(window()).empty()) << "no question follows";

    // While uploading, by closing the window.
    test::write_file(xplane_folder / "Resources" / "DataRefs.txt", "");
    exporting.start_export();
    send_one_large_picture();
    QMessageBox* question = wait_for_box("Export Complete");
    ASSERT_NE(question, nullptr);
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(pump_until(
        [&] {
            // During the transfer the older package keeps its name and the new data grows under a
            // second one. The list is sorted, so names[1] is the entry that sorts last.
            const auto names = folder_entries(ftp_root.path());
            return names.size() == 2 && fs::file_size(ftp_root / names[1]) > 0;
        },
        30s))
        << "a partial file grows on the server";
    ASSERT_NE(exporting.progress_window(), nullptr);
    exporting.progress_window()->close();
    ASSERT_TRUE(pump_until([&] { return exporting.manager()->idle(); }, 30s));
    EXPECT_EQ(folder_entries(ftp_root.path()), std::vector<std::string>{"Aerobask_E55P.zip"});
    // The old content is intact because the cancelled transfer had not yet taken over the final
    // name.
    EXPECT_TRUE(read_file(ftp_root / "Aerobask_E55P.zip") == "an older upload");
    EXPECT_TRUE(message_boxes(window()).empty()) << "a cancel is no failure";
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{"Aerobask_E55P.zip"})
        << "the archive stays for a manual send";
}

}  // namespace
}  // namespace panelora::test
