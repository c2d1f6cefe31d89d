/*
 * Checks image decoding with two kinds of input. Pictures encoded by OpenCV show that PNG, JPEG
 * and WebP come back as 8-bit pixels of the right size and, where the format is lossless, with the
 * same values. Headers built by hand declare huge sizes with no pixel data behind them, so the
 * expected error must come from reading the header. The last test repeats the basics through files
 * and adds a limit on file length.
 */
#include "streaming/image_decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/temp_dir.hpp"

namespace panelora::streaming {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

std::string encode(const cv::Mat& image, const char* extension,
                   const std::vector<int>& parameters = {}) {
    std::vector<unsigned char> bytes;
    // A build of OpenCV without the codec shows up here as a named failure, instead of as a
    // puzzling decode error later.
    if (!cv::imencode(extension, image, bytes, parameters)) {
        ADD_FAILURE() << "cannot encode " << extension;
    }
    return {bytes.begin(), bytes.end()};
}

// Writes the lowest `count` bytes of the value, highest first: 60000 in 2 bytes is EA 60. A count
// above 4 would shift a 32-bit value too far. `shift` must be signed, because the loop ends when
// it falls below 0.
std::string big_endian(std::uint32_t value, int count) {
    std::string bytes;
    for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((value >> shift) & 0xFFU);
    }
    return bytes;
}

// The same with the lowest byte first, as WebP stores its numbers: 99999 in 3 bytes is 9F 86 01.
std::string little_endian(std::uint32_t value, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFFU);
    }
    return bytes;
}

std::string png_header(std::uint32_t width, std::uint32_t height) {
    // The s suffix keeps the NULs inside the literals. The result is the 33 bytes of signature and
    // IHDR chunk, with zeros in place of a computed checksum and no image data after it.
    return "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s + big_endian(width, 4) + big_endian(height, 4) +
           "\x08\x06\0\0\0\0\0\0\0"s;
}

std::string webp(const std::string& chunk, const std::string& payload) {
    // The RIFF length counts what follows its own field: "WEBP", the chunk name, the chunk length
    // and the payload, so 12 bytes more than the payload.
    return "RIFF" + little_endian(static_cast<std::uint32_t>(12 + payload.size()), 4) + "WEBP" +
           chunk + little_endian(static_cast<std::uint32_t>(payload.size()), 4) + payload;
}

// A small picture with some structure, so that a codec that mangles it shows.
cv::Mat picture(int type) {
    // cv::Mat takes rows first, so this is 64 wide and 32 high. The off-centre rectangle and its
    // unequal channel values would reveal a flipped image or swapped colours.
    cv::Mat image(32, 64, type, cv::Scalar::all(0));
    image(cv::Rect(8, 4, 20, 12)).setTo(cv::Scalar(10, 200, 90, 255));
    return image;
}

TEST(ImageDecodeTest, TheThreeFormatsDecodeToEightBitPixelsOfTheirDeclaredSize) {
    // `exact` marks the lossless rows. Multiplying by 257 spreads 8-bit values over 16 bits: 200
    // becomes 51400, whose high byte is 200 again. A WebP quality above 100 makes OpenCV encode
    // losslessly.
    const struct {
        const char* what;
        std::string bytes;
        int channels;
        bool exact;
    } cases[] = {
        {"PNG with alpha", encode(picture(CV_8UC4), ".png"), 4, true},
        {"grey PNG", encode(picture(CV_8UC1), ".png"), 1, true},
        {"16-bit PNG", encode(picture(CV_16UC3) * 257, ".png"), 3, true},
        {"JPEG", encode(picture(CV_8UC3), ".jpg"), 3, false},
        {"progressive JPEG", encode(picture(CV_8UC3), ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 3,
         false},
        {"lossless WebP with alpha (VP8L)",
         encode(picture(CV_8UC4), ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}), 4, true},
        {"lossy WebP with alpha (VP8X)",
         encode(picture(CV_8UC4), ".webp", {cv::IMWRITE_WEBP_QUALITY, 90}), 4, false},
        {"lossy WebP (VP8)", encode(picture(CV_8UC3), ".webp", {cv::IMWRITE_WEBP_QUALITY, 90}), 3,
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(declared_image_size(c.bytes), (ImageSize{64, 32})) << c.what;
        std::string error;
        const cv::Mat image = decode_image(c.bytes, error);
        // ASSERT stops the test here, since the checks below make no sense on an empty image.
        ASSERT_FALSE(image.empty()) << c.what << ": " << error;
        EXPECT_EQ(image.type(), CV_MAKETYPE(CV_8U, c.channels)) << c.what;
        EXPECT_EQ(image.size(), cv::Size(64, 32)) << c.what;
        if (c.exact) {
            // The expected picture is built anew in 8 bits, also for the 16-bit row. NORM_INF is
            // the largest single difference, so 0 means identical pixels.
            cv::Mat expected = picture(CV_MAKETYPE(CV_8U, c.channels));
            EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0) << c.what;
        }
    }
}

TEST(ImageDecodeTest, ImagesTooLargeOrOfOtherFormatsAreRefusedBeforeDecoding) {
    const std::string real_png = encode(picture(CV_8UC4), ".png");
    // VP8L and VP8X store each side minus one, so 16383 reads as 16384 and 99999 as 100000, while
    // VP8 stores the size itself. The JPEG row makes the parser step over a segment and an extra
    // FF fill byte to reach the frame header. Cutting the PNG at 20 bytes loses its height; at 33
    // the header is whole, so the failure comes from decoding.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"PNG sides", png_header(100000, 100000),
         "an image of 100000 x 100000 pixels is larger than allowed"},
        {"PNG pixels", png_header(9000, 9000),
         "an image of 9000 x 9000 pixels is larger than allowed"},
        {"PNG without pixels", png_header(0, 10), "the image declares no pixels"},
        {"JPEG after an APP0 segment",
         "\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xFF\xC2\x00\x11\x08"s +
             big_endian(60000, 2) + big_endian(60000, 2) + std::string(10, '\x01'),
         "an image of 60000 x 60000 pixels is larger than allowed"},
        {"lossless WebP", webp("VP8L", "\x2f"s.append(little_endian(16383U | 16383U << 14U, 4))),
         "an image of 16384 x 16384 pixels is larger than allowed"},
        {"extended WebP",
         webp("VP8X", std::string(4, '\0') + little_endian(99999, 3) + little_endian(0, 3)),
         "an image of 100000 x 1 pixels is larger than allowed"},
        {"lossy WebP",
         webp("VP8 ", "\0\0\0\x9d\x01\x2a"s + little_endian(16383, 2) + little_endian(9000, 2)),
         "an image of 16383 x 9000 pixels is larger than allowed"},
        {"GIF", "GIF89a\x40\x00\x20\x00"s, "not a PNG, JPEG or WebP image"},
        {"JPEG without a frame header", "\xFF\xD8\xFF\xDA\x00\x08"s + std::string(20, '\0'),
         "not a PNG, JPEG or WebP image"},
        {"PNG cut short", real_png.substr(0, 20), "not a PNG, JPEG or WebP image"},
        {"PNG with a broken body", real_png.substr(0, 33) + std::string(200, '\x55'),
         "the image could not be decoded"},
        {"nothing", "", "not a PNG, JPEG or WebP image"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(decode_image(c.bytes, error).empty()) << c.what;
        // The text is compared in full, so a refusal for the wrong reason fails too.
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(ImageDecodeTest, FilesAreReadUpToALimit) {
    test::TempDir dir;
    test::write_file(dir / "panel.png", encode(picture(CV_8UC4), ".png"));
    std::string error;
    EXPECT_EQ(read_image_file(dir / "panel.png", error).size(), cv::Size(64, 32)) << error;

    // The file starts as a valid small PNG and is then stretched to one byte over the limit, so
    // its length is what gets it refused, not its header or pixel count.
    test::write_file(dir / "huge.png", encode(picture(CV_8UC4), ".png"));
    std::filesystem::resize_file(dir / "huge.png",
                                 MAX_IMAGE_FILE_BYTES + 1);  // sparse: costs no disk
    EXPECT_TRUE(read_image_file(dir / "huge.png", error).empty());
    EXPECT_THAT(error, HasSubstr("bytes is larger than allowed"));

    EXPECT_TRUE(read_image_file(dir / "missing.png", error).empty());
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace panelora::streaming
