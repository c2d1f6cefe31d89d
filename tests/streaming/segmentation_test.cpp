/*
 * Checks how display areas are found in a texture image, how they are written as a definition
 * file, and how the size in such a file's header is read back. Images are painted in memory and
 * passed through find_panels; the result is compared as whole panels or as bare rectangles, in
 * order. Panels also go on into generate_tex_content, which turns rows counted from the top into
 * heights counted from the bottom.
 */
#include "streaming/segmentation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "support/temp_dir.hpp"

namespace panelora::streaming {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A panel reduced to its geometry, so the tables need no names or areas. GoogleMock compares with
// operator== and prints mismatches with operator<<.
struct Box {
    int x, y, w, h;
    bool operator==(const Box&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Box& box) {
        return out << "(" << box.x << ", " << box.y << ", " << box.w << " x " << box.h << ")";
    }
};

// Keeps the panels' order, so comparing the result checks the reading order too.
std::vector<Box> boxes(const std::vector<Panel>& panels) {
    std::vector<Box> found;
    for (const Panel& panel : panels) {
        found.push_back({panel.x, panel.y, panel.w, panel.h});
    }
    return found;
}

// Copying a cv::Mat copies only its header, so this paints into the caller's pixels; each caller
// here passes a fresh image. A rectangle that leaves the image makes OpenCV throw.
cv::Mat paint(cv::Mat image, const std::vector<Box>& rects, const cv::Scalar& colour) {
    for (const Box& rect : rects) {
        image(cv::Rect(rect.x, rect.y, rect.w, rect.h)).setTo(colour);
    }
    return image;
}

// A transparent texture with opaque displays on it.
cv::Mat transparent_texture(int width, int height, const std::vector<Box>& displays) {
    // cv::Mat takes rows before columns, hence height first.
    return paint(cv::Mat(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 0)), displays,
                 cv::Scalar(90, 160, 30, 255));
}

TEST(SegmentationTest, TwoDisplaysOnATransparentTextureBecomeThePluginsDefinition) {
    const cv::Mat texture =
        transparent_texture(4096, 2048, {{100, 100, 800, 600}, {1000, 120, 800, 600}});
    const std::vector<Panel> panels = find_panels(texture);
    EXPECT_THAT(panels, ElementsAre(Panel{"PANEL_1", 100, 100, 800, 600, 480000},
                                    Panel{"PANEL_2", 1000, 120, 800, 600, 480000}))
        << "both tops lie in band 2, so they form one row read from the left";

    // Each line holds left, bottom, right and top. For PANEL_1 the bottom is 2048 - 100 - 600 =
    // 1348 and the top 2048 - 100 = 1948.
    EXPECT_EQ(generate_tex_content("B738", 4096, 2048, panels),
              "B738 4096 2048 OVERRIDE\n"
              "PANEL_1 100 1348 900 1948\n"
              "PANEL_2 1000 1328 1800 1928");
    EXPECT_EQ(generate_tex_content("B738", 4096, 2048, panels, 2048, 1024),
              "B738 2048 1024 OVERRIDE\n"
              "PANEL_1 100 1348 900 1948\n"
              "PANEL_2 1000 1328 1800 1928")
        << "the header keeps an existing definition's size; panels stay in image pixels";
    EXPECT_EQ(generate_tex_content("B738", 4096, 2048, {}, 0, 0), "B738 4096 2048 OVERRIDE")
        << "an override of 0 means the image's size";
}

TEST(SegmentationTest, RegionsBecomePanelsBySizeAndAreReadInRowsOfFiftyPixelBands) {
    // The first two sizes each miss one limit: 39 x 250 has 9,750 pixels and fails by width alone,
    // 45 x 44 fails by area. In the case with two rows, tops 10 and 40 fall in band 0 and tops 160
    // and 170 in band 3, so x = 10 precedes x = 200 although its top is lower.
    const struct {
        const char* what;
        std::vector<Box> painted;
        std::vector<Box> panels;
    } cases[] = {
        {"39 px wide is too narrow", {{10, 10, 39, 250}}, {}},
        {"45 x 44 has only 1,980 pixels", {{10, 10, 45, 44}}, {}},
        {"40 x 50 has just enough", {{10, 10, 40, 50}}, {{10, 10, 40, 50}}},
        {"a 20 px gap is closed", {{10, 10, 100, 100}, {130, 10, 100, 100}}, {{10, 10, 220, 100}}},
        {"a 40 px gap separates",
         {{10, 10, 100, 100}, {150, 10, 100, 100}},
         {{10, 10, 100, 100}, {150, 10, 100, 100}}},
        {"a top at 51 is a row below a top at 49",
         {{10, 51, 100, 100}, {300, 49, 100, 100}},
         {{300, 49, 100, 100}, {10, 51, 100, 100}}},
        {"rows from top to bottom, each from the left",
         {{300, 160, 60, 60}, {200, 10, 60, 60}, {10, 170, 60, 60}, {10, 40, 60, 60}},
         {{10, 40, 60, 60}, {200, 10, 60, 60}, {10, 170, 60, 60}, {300, 160, 60, 60}}},
        {"a panel may touch the edges", {{0, 210, 100, 50}}, {{0, 210, 100, 50}}},
        {"a panel near the edges is not stretched to them",
         {{5, 3, 60, 60}, {430, 195, 60, 60}},
         {{5, 3, 60, 60}, {430, 195, 60, 60}}},
    };
    for (const auto& c : cases) {
        // The box at (430, 195) ends 10 px from the right and 5 px from the bottom of this image,
        // near enough to show a panel pulled out to the border.
        const cv::Mat image =
            paint(cv::Mat(260, 500, CV_8UC1, cv::Scalar(0)), c.painted, cv::Scalar(255));
        EXPECT_THAT(boxes(find_panels(image)), ElementsAreArray(c.panels)) << c.what;
    }
}

TEST(SegmentationTest, ContentIsTakenFromAlphaOnlyWhenTheImageHasTransparency) {
    const Box display{20, 20, 100, 80};
    const Box whole{0, 0, 300, 200};
    // The images are built so that the wrong rule gives another result. Alpha 249 everywhere is
    // above 10, so the whole image is content, where brightness would find only the display. With
    // OpenCV's grey weights, red 40 gives about 12 and blue 40 about 5, which is still background;
    // swapped channels would pick the other rectangle.
    const struct {
        const char* what;
        cv::Mat image;
        std::vector<Box> panels;
    } cases[] = {
        {"alpha above 10 is content, whatever the colour",
         paint(cv::Mat(200, 300, CV_8UC4, cv::Scalar(255, 255, 255, 10)), {display},
               cv::Scalar(0, 0, 0, 11)),
         {display}},
        {"one alpha below 250 makes the image transparent",
         paint(cv::Mat(200, 300, CV_8UC4, cv::Scalar(0, 0, 0, 249)), {display},
               cv::Scalar(200, 200, 200, 255)),
         {whole}},
        {"alpha of 250 everywhere is opaque: brightness decides",
         paint(cv::Mat(200, 300, CV_8UC4, cv::Scalar(0, 0, 0, 250)), {display},
               cv::Scalar(6, 6, 6, 250)),
         {display}},
        {"an opaque grey of 5 is background, 6 is content",
         paint(cv::Mat(200, 300, CV_8UC4, cv::Scalar(5, 5, 5, 255)), {display},
               cv::Scalar(6, 6, 6, 255)),
         {display}},
        {"colour images are weighed as OpenCV's BGR order says (dark red counts, dark blue not)",
         paint(paint(cv::Mat(200, 300, CV_8UC3, cv::Scalar(0, 0, 0)), {display},
                     cv::Scalar(0, 0, 40)),
               {{150, 20, 100, 80}}, cv::Scalar(40, 0, 0)),
         {display}},
        {"grey images by their values",
         paint(cv::Mat(200, 300, CV_8UC1, cv::Scalar(5)), {display}, cv::Scalar(6)),
         {display}},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(boxes(find_panels(c.image)), ElementsAreArray(c.panels)) << c.what;
    }
    EXPECT_THAT(find_panels(cv::Mat(200, 300, CV_32FC1, cv::Scalar(1.0))), IsEmpty())
        << "not an 8-bit image";
    EXPECT_THAT(find_panels(cv::Mat()), IsEmpty());
}

TEST(SegmentationTest, APanelOnTheBottomEdgeStartsAtZero) {
    // The panel ends at row 150 + 50 = 200, so its bottom is 0 and its top 200 - 150 = 50.
    const cv::Mat image =
        paint(cv::Mat(200, 300, CV_8UC1, cv::Scalar(0)), {{10, 150, 100, 50}}, cv::Scalar(255));
    EXPECT_EQ(generate_tex_content("B738", 300, 200, find_panels(image)),
              "B738 300 200 OVERRIDE\nPANEL_1 10 0 110 50");
    // Unclamped, the bottom would be 200 + 10 - 230 = -20 and the top 210.
    const Panel beyond{"PANEL_1", 5, -10, 20, 230, 4600};
    EXPECT_EQ(generate_tex_content("B738", 300, 200, {beyond}),
              "B738 300 200 OVERRIDE\nPANEL_1 5 0 25 200")
        << "edges outside the image are pulled back to it";
}

TEST(SegmentationTest, HeaderSizeIsReadAfterTheAircraftName) {
    // The aircraft's name may itself hold numbers: without skipping it, "Boeing 737 800" would
    // yield 737 x 800. A name that only begins the first word must not be cut off either, or
    // "B7380" would leave a 0 to be read as the width. Signs and values too large for an int give
    // no size.
    const struct {
        const char* line;
        const char* aircraft;
        std::optional<std::pair<int, int>> size;
    } cases[] = {
        {"B738 2048 1024 OVERRIDE", "B738", std::pair(2048, 1024)},
        {"B738 2048 1024", "B738", std::pair(2048, 1024)},
        {"B738\t2048 1024 OVERRIDE\r", "B738", std::pair(2048, 1024)},
        {"Cessna Skyhawk 2048 1024 OVERRIDE", "Cessna Skyhawk", std::pair(2048, 1024)},
        {"Boeing 737 800 2048 1024 OVERRIDE", "Boeing 737 800", std::pair(2048, 1024)},
        {"A320 4096 4096 OVERRIDE", "B738", std::pair(4096, 4096)},
        {"B7380 2048 1024 OVERRIDE", "B738", std::pair(2048, 1024)},
        {"B738 wide 1024 OVERRIDE", "B738", std::nullopt},
        {"B738 2048", "B738", std::nullopt},
        {"B738 -2048 1024 OVERRIDE", "B738", std::nullopt},
        {"B738 2048 +1024 OVERRIDE", "B738", std::nullopt},
        {"B738 99999999999 1024 OVERRIDE", "B738", std::nullopt},
        {"", "B738", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tex_header_size(c.line, c.aircraft), c.size) << c.line;
    }
}

TEST(SegmentationTest, HeaderSizeIsReadFromTheFilesFirstLine) {
    test::TempDir dir;
    test::write_file(dir / "B738.tex2", "B738 2048 1024 OVERRIDE\nPANEL_1 1 2 3 4");
    EXPECT_EQ(read_tex_header_size(dir / "B738.tex2", "B738"), std::pair(2048, 1024));
    // The name passed below matches the line exactly, so the refusal comes from the line's length
    // and not from its form.
    test::write_file(dir / "long.tex2", std::string(5000, 'x') + " 2048 1024 OVERRIDE\n");
    EXPECT_EQ(read_tex_header_size(dir / "long.tex2", std::string(5000, 'x')), std::nullopt);
    EXPECT_EQ(read_tex_header_size(dir / "missing.tex2", "B738"), std::nullopt);
}

}  // namespace
}  // namespace panelora::streaming
