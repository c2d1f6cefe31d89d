#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace panelora::streaming {

// Images come from the plugin's stream and from files in its folder, so they are untrusted: a
// few hundred bytes may declare a picture of billions of pixels. Their declared size is read
// from the header and checked against these limits before a decoder allocates anything.
inline constexpr std::int64_t MAX_IMAGE_SIDE = 16384;
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 8192LL * 8192LL;
// The largest image file read from disk.
inline constexpr std::uintmax_t MAX_IMAGE_FILE_BYTES = 128U << 20U;

struct ImageSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The dimensions a PNG, JPEG or WebP image declares in its header; nullopt for any other format
// and for a header that is cut short or malformed.
std::optional<ImageSize> declared_image_size(std::string_view bytes);

// Decodes a PNG, JPEG or WebP image into 8-bit pixels in OpenCV's channel order: grey, BGR or
// BGRA (grey with alpha becomes BGRA, 16-bit samples are scaled down). An image of another
// format, or one whose declared size breaks the limits above, is refused without decoding.
// On failure the result is empty and `error` says why. Given `reuse`, the pixels go into its
// buffer when it has the image's size and type (the result then shares it): a caller decoding a
// stream of frames of one size avoids a fresh allocation per frame.
cv::Mat decode_image(std::string_view bytes, std::string& error, cv::Mat* reuse = nullptr);

// Reads and decodes an image file of at most MAX_IMAGE_FILE_BYTES.
cv::Mat read_image_file(const std::filesystem::path& file, std::string& error);

}  // namespace panelora::streaming
