// Panel auto-segmentation end to end: a WebSocket client asks, the fake X-Plane sees the
// snapshot and reload commands, the fake plugin feeds the service's texture link, and the panel
// definition lands in a temporary plugin data folder.
#include "service/handlers/panel_autoscan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/formats/wire_json.hpp"
#include "support/fake_plugin.hpp"
#include "support/fake_xplane.hpp"
#include "support/log_capture.hpp"
#include "support/service_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/ws_client.hpp"

namespace panelora::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A transparent 1024 x 512 texture with two displays whose tops share a 50-pixel band.
cv::Mat texture() {
    // cv::Mat takes rows before columns, so (512, 1024) is 1024 wide and 512 high, while cv::Rect
    // takes x, y, width, height. Every pixel outside the two rectangles has alpha 0.
    cv::Mat image(512, 1024, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    image(cv::Rect(100, 100, 300, 200)).setTo(cv::Scalar(80, 200, 120, 255));
    image(cv::Rect(500, 120, 300, 200)).setTo(cv::Scalar(80, 200, 120, 255));
    return image;
}
// Each line gives left, bottom, right, top with y counted from the lower edge of the 512-pixel
// image. The first rectangle covers rows 100 to 300, so its line has 512 - 300 = 212 and 512 - 100
// = 412; the second covers 120 to 320, giving 192 and 392. No newline follows the last panel.
constexpr const char* TEXTURE_PANELS = "PANEL_1 100 212 400 412\nPANEL_2 500 192 800 392";

// Returns the encoded bytes as a string, the form in which the tests write them to disk or send
// them as a frame. A failed encoding marks the test as failed but does not stop it.
std::string encode(const cv::Mat& image, const char* extension,
                   const std::vector<int>& parameters = {}) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes, parameters));
    return {bytes.begin(), bytes.end()};
}

class PanelAutoscanTest : public ::testing::Test {
  protected:
    // The runner is built from configured(), which reads the ports of both fakes and the path of
    // the tree. The client comes last because it needs the port of the started service.
    PanelAutoscanTest() : runner(configured()) {
        runner.probes.xplane = true;
        runner.start();
        client = std::make_unique<test::WsTestClient>(runner.ws_port());
    }

    core::Config configured() {
        fs::create_directories(plugin_dir());
        core::Config config = test::loopback_config(xplane.port());
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.XPLANE_PATH_OVERRIDE = tree.path().string();
        // The first test writes its snapshot only after it has seen the snapshot command, so this
        // wait has to leave time for encoding and renaming.
        config.AUTOSCAN_SNAPSHOT_WAIT_SECONDS = 0.5;
        config.AUTOSCAN_RELOAD_PAUSE_SECONDS = 0.05;
        config.STATUS_INTERVAL_SECONDS = 60;
        return config;
    }

    fs::path plugin_dir() const { return tree / "Resources" / "plugins" / "PaneloraBridge"; }
    streaming::PaneloraReceiver& receiver() {
        return runner.service->components().display_streams().receiver();
    }

    // (Re)connects the service's texture link to the plugin, which now reports `aircraft`, with
    // window 1 wanted and `live_image` (when given) as its latest frame.
    void connect_link(const std::string& aircraft, const std::string& live_image = {}) {
        // Stopping first keeps the wait below from being satisfied by the previous link. The
        // header is set before the new start so that the new connection already reports the new
        // name.
        receiver().stop();
        Json header = test::FakePlugin::default_header();
        header["aircraft"] = aircraft;
        plugin.set_header(header);
        client->send_json({{"command", "stream_xtexture_start"}, {"window_id", 1}});
        // Being connected is not enough, as the name comes from the plugin's header. A failed
        // ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(eventually(
            [&] { return receiver().connected() && receiver().aircraft_name() == aircraft; }));
        if (!live_image.empty()) {
            send_live_image(live_image);
        }
    }

    // Returns once the receiver holds exactly these bytes, so a scan started afterwards cannot
    // miss the frame or use an older one.
    void send_live_image(const std::string& image) {
        plugin.send_frame(1, image);
        ASSERT_TRUE(eventually([&] {
            const auto last = receiver().last_image_data();
            return last && *last == image;
        }));
    }

    // The X-Plane commands of one "xtexture_autoscan": all up to a marker command sent after it
    // (the commands of one connection are handled in order).
    std::vector<std::string> autoscan() {
        client->send_json({{"command", "xtexture_autoscan"}});
        client->send_json({{"command", "execute_command"}, {"cmd", "marker/end"}});
        std::vector<std::string> commands;
        // Ends at the marker, or when five seconds pass without a command. In the second case the
        // test fails and gets the commands seen so far.
        while (const auto command = xplane.receive_command(5s)) {
            if (*command == "marker/end") {
                return commands;
            }
            commands.push_back(*command);
        }
        ADD_FAILURE() << "the marker never came";
        return commands;
    }

    // Every file in the X-Plane tree, relative to it.
    std::vector<std::string> files() const {
        // Directories are skipped, so the empty plugin folder made by the fixture still counts as
        // no files. generic_string() gives forward slashes on every platform.
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(tree.path())) {
            if (entry.is_regular_file()) {
                found.push_back(fs::relative(entry.path(), tree.path()).generic_string());
            }
        }
        return found;
    }

    test::CapturedLog log{/*debug_mode=*/true};
    test::FakeXplane xplane;
    test::FakePlugin plugin;
    test::TempDir tree;
    // Must stay below xplane, plugin and tree: members are built in declaration order, and
    // configured() uses all three. Destruction runs the other way, so the client and the runner go
    // before the fakes they talk to.
    test::ServiceRunner runner;
    std::unique_ptr<test::WsTestClient> client;
};

TEST_F(PanelAutoscanTest, TheSnapshotTheCommandAsksForBecomesThePanelDefinition) {
    // The blank live image contains no displays, so the expected panels can only come from the
    // snapshot.
    connect_link("B738", encode(cv::Mat(64, 64, CV_8UC4, cv::Scalar(0, 0, 0, 0)), ".png"));
    // Sent directly instead of through autoscan(), because the test has to act between the
    // snapshot and the reload command.
    client->send_json({{"command", "xtexture_autoscan"}});
    ASSERT_EQ(xplane.receive_command(5s), "PaneloraBridge/snapshot");
    // What the plugin does when X-Plane runs that command.
    test::write_file(plugin_dir() / "snapshot.part",
                     encode(texture(), ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}));
    // Renaming within one folder makes the complete file appear under its final name in one step,
    // so the service never finds a half-written one.
    fs::rename(plugin_dir() / "snapshot.part", plugin_dir() / "B738.tex2.webp");

    // The definition is read straight after this command arrives, so it has to be on disk before
    // the reload is requested.
    EXPECT_EQ(xplane.receive_command(5s), "REZ/load");
    EXPECT_EQ(test::read_file(plugin_dir() / "B738.tex2"),
              std::string("B738 1024 512 OVERRIDE\n") + TEXTURE_PANELS)
        << "the snapshot wins over the live image";
    EXPECT_FALSE(receiver().running()) << "the link is stopped before the plugin reloads";
    EXPECT_TRUE(
        log.contains("[DEBUG] Found Snapshot File: " + (plugin_dir() / "B738.tex2.webp").string()));
    EXPECT_TRUE(log.contains("[DEBUG] Processing Image Source: B738.tex2.webp"));
}

TEST_F(PanelAutoscanTest, TheLiveImageServesWithoutSnapshotAndAnExistingHeaderKeepsItsSize) {
    const std::string live = encode(texture(), ".png");
    // Names with blanks too: the header's size follows the name, whatever its words.
    for (const std::string aircraft : {"B738", "Cessna Skyhawk", "Boeing 737 800"}) {
        const fs::path definition = plugin_dir() / (aircraft + ".tex2");
        // The header says 2048 x 1024 although the image is 1024 x 512. The header line must
        // survive as it is, the old PANEL_1 line must go, and the new panels stay in image pixels
        // without scaling.
        test::write_file(definition, aircraft + " 2048 1024 OVERRIDE\nPANEL_1 0 0 10 10");
        // Each round needs a fresh connection, since the link reports one aircraft name at a time
        // and a successful scan stops it.
        connect_link(aircraft, live);
        EXPECT_THAT(autoscan(), ElementsAre("PaneloraBridge/snapshot", "REZ/load")) << aircraft;
        EXPECT_EQ(test::read_file(definition), aircraft + " 2048 1024 OVERRIDE\n" + TEXTURE_PANELS);
    }
    EXPECT_TRUE(log.contains("[DEBUG] Processing Image Source: Live Stream Data"));
    EXPECT_FALSE(log.contains("Found Snapshot File"));
}

TEST_F(PanelAutoscanTest, WithoutSnapshotOrLiveImageNothingIsWrittenAndTheLinkRuns) {
    connect_link("B738");
    // No REZ/load follows, because there is no new definition to load; for the same reason the
    // link is left running.
    EXPECT_THAT(autoscan(), ElementsAre("PaneloraBridge/snapshot"));
    EXPECT_TRUE(log.contains("[Error] No image source found (Snapshot file or Live Stream)."));
    EXPECT_THAT(files(), IsEmpty());
    EXPECT_TRUE(receiver().running());
}

TEST_F(PanelAutoscanTest, WithoutThePluginFolderTheAnalysisRunsButNothingIsWritten) {
    // The fixture has already created this folder, so it is removed before the scan looks for it.
    fs::remove_all(plugin_dir());
    connect_link("B738", encode(texture(), ".png"));
    EXPECT_THAT(autoscan(), ElementsAre("PaneloraBridge/snapshot"));
    EXPECT_TRUE(log.contains("[DEBUG] Processing Image Source: Live Stream Data"));
    EXPECT_TRUE(log.contains("[Error] Could not find Plugin directory."));
    EXPECT_THAT(files(), IsEmpty());
}

TEST_F(PanelAutoscanTest, AnAircraftNameThatIsNoPlainFileNameIsRefused) {
    // A snapshot one folder up, where "../B738" would find it.
    test::write_file(tree / "Resources" / "plugins" / "B738.tex2.webp",
                     encode(texture(), ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}));
    const std::string live = encode(texture(), ".png");
    // Covers parent folders, both kinds of slash, a drive prefix, a line break that would add a
    // panel line of its own, and the empty name.
    for (const std::string aircraft :
         {"../B738", "sub/B738", "..", "B738\\..\\x", "C:B738", "B738\nPANEL_9 0 0 1 1", ""}) {
        connect_link(aircraft, live);
        EXPECT_THAT(autoscan(), ElementsAre("PaneloraBridge/snapshot")) << aircraft;
        // The name is logged in its JSON form, so a line break shows up as an escape. As the
        // message contains the name, an earlier round cannot satisfy this check.
        EXPECT_TRUE(
            log.contains("[Error] Refusing aircraft name " + core::to_wire_json(Json(aircraft))))
            << aircraft;
    }
    // Only the file planted above remains, so none of the names led to a definition being written.
    EXPECT_THAT(files(), ElementsAre("Resources/plugins/B738.tex2.webp"));
    EXPECT_FALSE(log.contains("Found Snapshot File"));
}

TEST_F(PanelAutoscanTest, ALiveImageThatCannotBeDecodedFailsTheMessage) {
    std::string oversized = encode(texture(), ".png");
    // In a PNG, width and height follow the 8-byte signature and the chunk's 4-byte length and
    // 4-byte type, hence offset 16. Each is four bytes, high byte first: 0x000186a0 = 65536 +
    // 34304 + 160 = 100000. The explicit length 8 keeps the string from ending at its first zero
    // byte.
    oversized.replace(16, 8,
                      std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0", 8));  // IHDR: 100000 x 100000
    connect_link("B738", oversized);
    EXPECT_THAT(autoscan(), ElementsAre("PaneloraBridge/snapshot"));
    EXPECT_TRUE(log.contains(
        "Error processing command: cannot decode the live image: an image of 100000 x 100000 "
        "pixels is larger than allowed"));
    // The failed scan has not stopped the link, so the next image goes over the same connection.
    send_live_image("GIF89a not a panel");
    EXPECT_THAT(autoscan(), ElementsAre("PaneloraBridge/snapshot"));
    EXPECT_TRUE(log.contains(
        "Error processing command: cannot decode the live image: not a PNG, JPEG or WebP image"));
    EXPECT_THAT(files(), IsEmpty());
}

}  // namespace
}  // namespace panelora::service
