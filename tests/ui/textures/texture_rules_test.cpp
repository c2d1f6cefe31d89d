/*
 * Checks the rules behind the gallery windows without opening one: how a picture shrinks into its
 * box, how sizes and foreign names are written, and how encoded bytes become a small image or an
 * error. The decoder takes the sizing rule as a function, so the last test runs both together.
 */
#include "ui/textures/texture_rules.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "ui/texture_images.hpp"

namespace panelora::ui {
namespace {

using test::encoded_image;

TEST(TextureGalleryTest, PreviewsAndThumbnailsShrinkToFitAndNeverGrow) {
    struct Case {
        int width, height;
        PixelSize preview;
    };
    // 2000x100 shrinks by 850/2000 = 0.425, which makes the height 42.5, given as 42. A side of
    // zero stays zero, and the other still shrinks to its limit.
    const std::vector<Case> cases = {
        {4096, 4096, {580, 580}}, {400, 300, {400, 300}}, {1700, 1160, {850, 580}},
        {2000, 100, {850, 42}},   {850, 580, {850, 580}}, {0, 1000, {0, 580}},
        {100, 0, {100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(preview_size(c.width, c.height), c.preview);
    }
    // The tighter side decides: the width here, the height in the next line, where 200/600 makes
    // 150 into 50.
    EXPECT_EQ(fit_within(300, 150, 150, 150), (PixelSize{150, 75}));
    EXPECT_EQ(fit_within(150, 600, 200, 200), (PixelSize{50, 200}));
    EXPECT_EQ(fit_within(40, 40, 150, 150), (PixelSize{40, 40}));
}

TEST(TextureGalleryTest, TextsOfTheInformationBarAndOfNamesFromOutside) {
    // 1536 / 1024 = 1.5. The unit stays KB even for a whole megabyte.
    EXPECT_EQ(preview_info_text(7, 640, 480, 1536),
              "Texture ID: 7  |  Dimensions: 640x480  |  Size: 1.5 KB");
    EXPECT_EQ(preview_info_text(4711, 2048, 1024, 1'048'576),
              "Texture ID: 4711  |  Dimensions: 2048x1024  |  Size: 1024.0 KB");
    EXPECT_EQ(plain_button_text("panel.png"), "panel.png");
    EXPECT_EQ(plain_button_text("R&D <b>x</b>.png"), "R&&D <b>x</b>.png");
    // Each control character, 7F included, gets its own U+FFFD. The literal is split because a "b"
    // or "c" right after \xBD would be read as part of the escape.
    EXPECT_EQ(plain_button_text("a\nb\tc\x7f.png"), QString::fromUtf8("a\xEF\xBF\xBD"
                                                                      "b\xEF\xBF\xBD"
                                                                      "c\xEF\xBF\xBD.png"));
    EXPECT_EQ(plain_button_text("Écran.png"), QString::fromUtf8("Écran.png"));
}

TEST(TextureGalleryTest, DecodingShrinksGoodImagesAndRefusesBrokenOnes) {
    const auto thumbnail = [](int width, int height) {
        return fit_within(width, height, 150, 150);
    };
    const std::string png = encoded_image(300, 150, ".png");
    const DecodedImage decoded = decode_for_display(png, thumbnail);
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    EXPECT_EQ(decoded.width, 300);
    EXPECT_EQ(decoded.height, 150);
    EXPECT_EQ(decoded.image.size(), QSize(150, 75));
    // The picture survives the shrinking: the red block of the left half stays red.
    EXPECT_EQ(decoded.image.pixelColor(20, 37), QColor(220, 30, 30));

    const DecodedImage small = decode_for_display(encoded_image(40, 20, ".jpg"), thumbnail);
    ASSERT_TRUE(small.ok()) << small.error;
    EXPECT_EQ(small.image.size(), QSize(40, 20));
    // A sliver still shows as one pixel across.
    const DecodedImage sliver = decode_for_display(encoded_image(3000, 2, ".png"), thumbnail);
    ASSERT_TRUE(sliver.ok()) << sliver.error;
    // 2 x 150/3000 would be a height of 0.1, so it is raised to 1.
    EXPECT_EQ(sliver.image.size(), QSize(150, 1));

    struct Broken {
        const char* what;
        std::string bytes;
    };
    const std::vector<Broken> broken = {
        {"a heartbeat", ""},
        {"text", "this is not an image"},
        {"a cut-off PNG", png.substr(0, png.size() / 2)},
        {"a PNG too large to decode", test::png_header(20000, 20000)},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.what);
        const DecodedImage failed = decode_for_display(b.bytes, thumbnail);
        EXPECT_FALSE(failed.ok());
        // Half a PNG must not come back as a partly drawn picture.
        EXPECT_TRUE(failed.image.isNull());
    }
}

}  // namespace
}  // namespace panelora::ui
