/*
 * Checks the viewer's decisions by calling its functions directly with literal values: the key a
 * title gives, the command a click finds, the file a click map lives in, the way an image is
 * fitted and the way a frame's bytes become images. The cases share no state and need no order.
 * Within the click map file case and the buffer reuse case the order of steps matters, since each
 * step builds on what the one before left on disk or in memory. Frames are made as PNG bytes in
 * memory, so no picture files are needed.
 */
#include "ui/viewer/viewer_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>

#include "core/platform/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace panelora::ui {
namespace {

namespace fs = std::filesystem;

TEST(DesktopViewerLogic, TheWindowKeyComesFromTheTitle) {
    // Letter case does not matter, and "Mid Left CDU" gives MID although it also contains "Left".
    // The key is read from the finished title, not from the bare name, so the title's fixed words
    // must not produce a key themselves: "PFD" has to stay without one.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"MCDU Left", "LEFT"},   {"left mfd", "LEFT"},  {"Right Display", "RIGHT"},
        {"Mid Left CDU", "MID"}, {"PFD", std::nullopt}, {"", std::nullopt}};
    for (const auto& [name, key] : cases) {
        EXPECT_EQ(window_key(viewer_title(name, false, 0)), key) << name;
    }
    // The rate is rounded to one decimal, not cut: 29.96 reads 30.0, not 29.9.
    EXPECT_EQ(viewer_title("ND", true, 29.96), "Desktop Viewer - ND - 30.0 FPS");
}

TEST(DesktopViewerLogic, ALearnedSpotIsHitAtItsBordersAndTheFirstMatchWins) {
    Json table = Json::object();
    // A learned spot reaches 0.02 to each side of the click, so 0.5 gives 0.48 to 0.52 on both
    // axes.
    const ClickRect rect = learned_rect(0.5, 0.5);
    EXPECT_EQ(rect_text(rect), "[0.48, 0.48, 0.52, 0.52]");
    add_mapping(table, "MID", rect, "sim/first");
    add_mapping(table, "MID", learned_rect(0.51, 0.5), "sim/second");  // overlaps the first
    // 0.52 is the right border of the first spot and lies inside the second (0.49 to 0.53), so the
    // order of adding decides.
    EXPECT_EQ(find_click(table, "MID", 0.52, 0.5), "sim/first");
    // Beyond the first spot's 0.52, this is the border of the second.
    EXPECT_EQ(find_click(table, "MID", 0.53, 0.5), "sim/second");
    EXPECT_EQ(find_click(table, "MID", 0.6, 0.5), std::nullopt);
    EXPECT_EQ(find_click(table, "LEFT", 0.5, 0.5), std::nullopt);

    // Entries a person broke by hand are passed over, the rest still work.
    Json edited = Json::parse(
        R"({"MID": [{"rect": [0.4, 0.4]}, "x", {"rect": [0, 0, 1, 1], "command": "sim/ok"}],
            "LEFT": 7})");
    // The third entry covers the whole image, so this hit shows that the search went on past a
    // rectangle of two numbers and an entry that is no object.
    EXPECT_EQ(find_click(edited, "MID", 0.5, 0.5), "sim/ok");
    EXPECT_EQ(mappings_of(edited, "MID").size(), 1U);
    // A key that holds a number instead of a list counts as a key without mappings.
    EXPECT_EQ(find_click(edited, "LEFT", 0.5, 0.5), std::nullopt);
}

TEST(DesktopViewerLogic, AircraftNamesGiveFilesInsideTheFolder) {
    const fs::path folder = "/data/mappings";
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"name", "B738"}}, "B738.json"},
        {Json{{"name", "TEMP"}}, "generic.json"},
        {Json{{"name", ""}}, "generic.json"},
        {Json{{"name", nullptr}}, "generic.json"},
        {Json{{"name", "../../etc/passwd"}}, "______etc_passwd.json"},
        {Json{{"name", ".."}}, "__.json"},
        {Json{{"name", "A:B\\C"}}, "A_B_C.json"},
    };
    // Characters that could form a path are replaced one for one: "../../" becomes six
    // underscores, and the slash before "passwd" one more. Names that are empty, null or "TEMP"
    // share the generic file.
    for (const auto& [info, file] : cases) {
        const fs::path path = click_map_file(folder, click_map_aircraft(info));
        EXPECT_EQ(path, folder / file) << info.dump();
        // States the rule itself, apart from the exact names: no aircraft name leads out of the
        // folder.
        EXPECT_EQ(path.parent_path(), folder);
    }
}

TEST(DesktopViewerLogic, ClickMapFilesSaveAtomicallyAndLeaveADamagedFileAlone) {
    const test::TempDir dir;
    // The test does not create this folder itself; the first save has to succeed all the same.
    const fs::path folder = dir / "mappings";
    ClickMapFiles files(folder);
    EXPECT_EQ(files.load("A320").kind, ClickMapLoad::Kind::missing);

    Json table = Json::object();
    add_mapping(table, "MID", learned_rect(0.5, 0.5), "sim/a");
    // The last argument ranks the saves: 2 here is newer than the 1 used further down, whatever
    // order the calls finish in.
    ASSERT_TRUE(files.save("A320", table, 2));
    EXPECT_EQ(
        core::read_file(folder / "A320.json"),
        "{\n    \"MID\": [\n        {\n            \"rect\": [\n                0.48,\n       "
        "         0.48,\n                0.52,\n                0.52\n            ],\n    "
        "        \"command\": \"sim/a\"\n        }\n    ]\n}");
    // An older table finishing its save late does not bring the old content back.
    ASSERT_TRUE(files.save("A320", Json::object(), 1));
    // The save ranked 1 came last and reported success, yet the file still holds the table ranked
    // 2. A caller therefore cannot take success to mean that its own table is on disk.
    EXPECT_EQ(files.load("A320").table, table);

    const std::string damaged = "{\"MID\": [ broken";
    core::replace_file(folder / "B738.json", damaged);
    test::CapturedLog log;
    // Loaded twice so that the count below can tell one report per file from one report per load.
    for (int look = 0; look < 2; ++look) {
        const ClickMapLoad loaded = files.load("B738");
        EXPECT_EQ(loaded.kind, ClickMapLoad::Kind::damaged);
        // A damaged file still yields an empty object, so the caller has a table it can look
        // clicks up in.
        EXPECT_EQ(loaded.table, Json::object());
    }
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& line) {
                                return line.find("[Viewer] Error loading mappings: ") !=
                                       std::string::npos;
                            }),
              1)
        << "reported once";
    // Loading must not rewrite the file, or the mappings still readable in it would be lost.
    EXPECT_EQ(core::read_file(folder / "B738.json"), damaged);

    core::replace_file(folder / "B738.json", "[1, 2]");  // JSON, but not a table
    EXPECT_EQ(files.load("B738").kind, ClickMapLoad::Kind::damaged);
}

TEST(DesktopViewerLogic, ImagesKeepTheirShapeOnTheCanvasAndClicksAreFractionsOfThem) {
    // The height limits the scale: 600 / 100 = 6 gives 600 by 600, and the 200 spare pixels of
    // width are split into 100 on each side.
    EXPECT_EQ(image_area({800, 600}, {100, 100}), QRect(100, 0, 600, 600));
    EXPECT_EQ(image_area({800, 600}, {800, 600}), QRect(0, 0, 800, 600));
    // Without an image the whole canvas is the area.
    EXPECT_EQ(image_area({800, 600}, {}), QRect(0, 0, 800, 600));
    EXPECT_EQ(window_size_for_image({1024, 1024}, {1920, 1050}), QSize(1024, 1024));
    // Too wide by 2048 to 1920, so both sides shrink by 0.9375 and 1024 becomes 960. With an empty
    // limit, as in the next check, the image's size is kept.
    EXPECT_EQ(window_size_for_image({2048, 1024}, {1920, 1050}), QSize(1920, 960));
    EXPECT_EQ(window_size_for_image({2048, 1024}, {}), QSize(2048, 1024));

    const QRect area(100, 0, 600, 600);
    // Measured from the area, not the canvas: (400 - 100) / 600 and 300 / 600 both give 0.5.
    const auto centre = click_fraction({400, 300}, area);
    ASSERT_TRUE(centre);
    EXPECT_DOUBLE_EQ(centre->x(), 0.5);
    EXPECT_DOUBLE_EQ(centre->y(), 0.5);
    EXPECT_EQ(click_fraction({50, 300}, area), std::nullopt) << "the black band beside";
    // An empty area gives no fraction, where a division by its width would have no meaning.
    EXPECT_EQ(click_fraction({400, 300}, QRect()), std::nullopt);

    // A window that is not full screen takes a new image's size; a full-screen one keeps its own.
    const FrameSizing windowed{{800, 600}, false, {0, 0}, {1920, 1050}};
    EXPECT_EQ(windowed.canvas_for({300, 200}), QSize(300, 200));
    const FrameSizing same{{800, 600}, false, {300, 200}, {1920, 1050}};
    // The third value is the size of the image before. It equals the new one here, so the window
    // keeps 800 by 600 instead of snapping back with each frame.
    EXPECT_EQ(same.canvas_for({300, 200}), QSize(800, 600));
    const FrameSizing full{{1920, 1080}, true, {0, 0}, {1920, 1050}};
    EXPECT_EQ(full.canvas_for({300, 200}), QSize(1920, 1080));
}

// PNG loses nothing, so the tests can compare exact colours after decoding.
std::string png_of(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(DesktopViewerLogic, FramesDecodeToPaintableImagesScaledForTheirArea) {
    QImage picture(40, 20, QImage::Format_RGB888);
    picture.fill(QColor(10, 200, 30));
    const std::string png = png_of(picture);

    const DecodedFrame same = decode_frame(png, {{40, 20}, false, {40, 20}, {}});
    ASSERT_FALSE(same.full.isNull()) << same.error;
    EXPECT_EQ(same.full.format(), QImage::Format_RGB32);
    // Three different channel values, so swapped red and blue would show.
    EXPECT_EQ(same.full.pixelColor(5, 5), QColor(10, 200, 30));
    EXPECT_EQ(same.scaled.cacheKey(), same.full.cacheKey()) << "shown at its own size: no copy";

    // 40 by 20 grows five times to fill the width of 200, which leaves a height of 100.
    const DecodedFrame full_screen = decode_frame(png, {{200, 200}, true, {40, 20}, {}});
    EXPECT_EQ(full_screen.scaled.size(), QSize(200, 100));
    EXPECT_EQ(full_screen.scaled.pixelColor(100, 50), QColor(10, 200, 30));

    QImage glass(8, 8, QImage::Format_ARGB32);
    glass.fill(QColor(255, 0, 0, 128));
    const DecodedFrame translucent = decode_frame(png_of(glass), {{8, 8}, false, {8, 8}, {}});
    // Transparency selects another format than the opaque RGB32 above, and the alpha value must
    // survive the conversion.
    EXPECT_EQ(translucent.full.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(translucent.full.pixelColor(1, 1).alpha(), 128);

    // Bytes that cannot be decoded give a null image and an error text for the caller to check.
    const DecodedFrame broken = decode_frame("\x89PNG not really", {{8, 8}, false, {}, {}});
    EXPECT_TRUE(broken.full.isNull());
    EXPECT_FALSE(broken.error.empty());
}

// The next frame is decoded into the buffers of the last one, unless an image is still shown or
// painted elsewhere: then it gets a buffer of its own and the shown image stays as it was.
TEST(DesktopViewerLogic, AFrameReusesTheLastFramesBuffersButNeverAnImageStillInUse) {
    const auto png_filled = [](QSize size, QColor colour) {
        QImage picture(size, QImage::Format_RGB888);
        picture.fill(colour);
        return png_of(picture);
    };
    // The canvas is half the image's size, so the scaled picture needs a buffer apart from the
    // full one.
    const FrameSizing half{{50, 50}, true, {100, 100}, {}};
    DecodedFrame first = decode_frame(png_filled({100, 100}, Qt::red), half);
    ASSERT_EQ(first.scaled.size(), QSize(50, 50));
    // constBits() does not detach, so these addresses identify the buffers themselves; bits()
    // could make a copy of a shared image first.
    const uchar* const full_buffer = first.full.constBits();
    const uchar* const scaled_buffer = first.scaled.constBits();
    const uchar* const decoded_buffer = first.decoded.data;

    // Moving hands over the last references, which is what allows the decoder to write into the
    // old memory.
    const DecodedFrame second =
        decode_frame(png_filled({100, 100}, Qt::blue), half,
                     {std::move(first.decoded), std::move(first.full), std::move(first.scaled)});
    EXPECT_EQ(second.decoded.data, decoded_buffer);
    EXPECT_EQ(second.full.constBits(), full_buffer);
    EXPECT_EQ(second.scaled.constBits(), scaled_buffer);
    EXPECT_EQ(second.scaled.pixelColor(25, 25), QColor(Qt::blue));

    const QImage still_shown = second.full;  // e.g. a rescale under way holds it
    // Here the images are copied, not moved: `second` keeps its references, so neither buffer may
    // be overwritten.
    DecodedFrame third = decode_frame(png_filled({100, 100}, Qt::green), half,
                                      {cv::Mat(), second.full, second.scaled});
    EXPECT_NE(third.full.constBits(), full_buffer);
    EXPECT_EQ(third.full.pixelColor(50, 50), QColor(Qt::green));
    EXPECT_EQ(still_shown.pixelColor(50, 50), QColor(Qt::blue));
    EXPECT_EQ(second.scaled.pixelColor(25, 25), QColor(Qt::blue));

    // A buffer of another size is not used for a frame of this size.
    const DecodedFrame other = decode_frame(png_filled({60, 30}, Qt::white), half,
                                            {std::move(third.decoded), std::move(third.full), {}});
    EXPECT_EQ(other.full.size(), QSize(60, 30));
    // The far corner, which would be wrong if the rows were laid out for the earlier 100 by 100
    // image.
    EXPECT_EQ(other.full.pixelColor(59, 29), QColor(Qt::white));
}

}  // namespace
}  // namespace panelora::ui
