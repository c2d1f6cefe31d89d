/*
 * Reads the dimensions an encoded image declares and decodes it only when they are within the
 * limits. read_image_file checks the file's length, loads it and hands the bytes to decode_image,
 * which callers with bytes in memory use directly. There declared_image_size tries the three
 * header parsers, the limits are applied, OpenCV decodes, and normalise brings the result to the
 * promised pixel layouts. Failures come back as an empty image with a text in the caller's error
 * string, which is left untouched on success.
 */
#include "streaming/image_decode.hpp"

#include <climits>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace panelora::streaming {

namespace {

// Going through unsigned char matters where char is signed: 0xFF would otherwise widen to
// 0xFFFFFFFF and spoil every shift and comparison built on it. No bounds are checked here or in
// the helpers below, so callers compare the size first.
std::uint32_t byte_at(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

std::uint32_t big_endian_16(std::string_view bytes, std::size_t at) {
    return byte_at(bytes, at) << 8U | byte_at(bytes, at + 1);
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    return big_endian_16(bytes, at) << 16U | big_endian_16(bytes, at + 2);
}

// Starts at the last byte, the most significant one: the two bytes 20 03 (hex) give 0x0320, which
// is 800.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8U | byte_at(bytes, at + static_cast<std::size_t>(i));
    }
    return value;
}

std::optional<ImageSize> png_size(std::string_view bytes) {
    // The IHDR chunk must come first, right after the signature.
    if (bytes.size() < 24 || bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n" ||
        bytes.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    // The signature takes 8 bytes, the chunk's length and type 4 each, so width starts at 16 and
    // height at 20; that is why 24 bytes are enough.
    return ImageSize{big_endian_32(bytes, 16), big_endian_32(bytes, 20)};
}

bool is_jpeg_frame_marker(std::uint32_t marker) {
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks from marker to marker until a frame header turns up, since segments of any length may
// stand before it. Each step checks that the bytes it reads are there, so a truncated file ends in
// nullopt.
std::optional<ImageSize> jpeg_size(std::string_view bytes) {
    if (bytes.size() < 4 || byte_at(bytes, 0) != 0xFF || byte_at(bytes, 1) != 0xD8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at < bytes.size()) {
        if (byte_at(bytes, at) != 0xFF) {
            return std::nullopt;
        }
        while (at < bytes.size() && byte_at(bytes, at) == 0xFF) {
            ++at;  // fill bytes
        }
        if (at >= bytes.size()) {
            return std::nullopt;
        }
        const std::uint32_t marker = byte_at(bytes, at++);
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;  // markers without a segment
        }
        if (marker == 0xD9 || marker == 0xDA || at + 2 > bytes.size()) {
            return std::nullopt;  // image data or the end before any frame header
        }
        // The length counts its own two bytes but not the marker, so a value below 2 is malformed,
        // and adding it to `at` below lands on the next marker.
        const std::uint32_t length = big_endian_16(bytes, at);
        if (length < 2) {
            return std::nullopt;
        }
        if (is_jpeg_frame_marker(marker)) {
            if (length < 7 || at + 7 > bytes.size()) {
                return std::nullopt;
            }
            // After the two length bytes comes one byte of sample precision, then the height and
            // after it the width, hence the offsets 3 and 5 in this order.
            return ImageSize{big_endian_16(bytes, at + 5), big_endian_16(bytes, at + 3)};
        }
        at += length;
    }
    return std::nullopt;
}

std::optional<ImageSize> webp_size(std::string_view bytes) {
    if (bytes.size() < 21 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WEBP") {
        return std::nullopt;
    }
    const std::string_view chunk = bytes.substr(12, 4);
    if (chunk == "VP8 " && bytes.size() >= 30 && bytes.substr(23, 3) == "\x9d\x01\x2a") {
        // Each 16-bit field holds the size in its low 14 bits and a scaling hint in the top two,
        // which the mask removes.
        return ImageSize{little_endian(bytes, 26, 2) & 0x3FFFU,
                         little_endian(bytes, 28, 2) & 0x3FFFU};
    }
    if (chunk == "VP8L" && bytes.size() >= 25 && byte_at(bytes, 20) == 0x2F) {
        // Two 14-bit fields are packed one after the other, each holding the size minus one: a
        // stored 799 means 800 pixels.
        const std::uint32_t bits = little_endian(bytes, 21, 4);
        return ImageSize{(bits & 0x3FFFU) + 1, ((bits >> 14U) & 0x3FFFU) + 1};
    }
    if (chunk == "VP8X" && bytes.size() >= 30) {
        return ImageSize{std::int64_t{little_endian(bytes, 24, 3)} + 1,
                         std::int64_t{little_endian(bytes, 27, 3)} + 1};
    }
    return std::nullopt;
}

std::string describe(const ImageSize& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
}

// 8-bit samples, and one, three or four channels.
bool normalise(cv::Mat& image, std::string& error) {
    // 65535 / 257 is exactly 255, so full white stays full white and the whole 16-bit range maps
    // onto 8 bits.
    if (image.depth() == CV_16U) {
        cv::Mat scaled;
        image.convertTo(scaled, CV_8U, 1.0 / 257.0);
        image = scaled;
    } else if (image.depth() != CV_8U) {
        error = "unsupported sample type of the decoded image";
        return false;
    }
    // Grey with alpha: the grey plane is repeated for blue, green and red, and the second plane
    // becomes the alpha channel.
    if (image.channels() == 2) {
        std::vector<cv::Mat> planes;
        cv::split(image, planes);
        cv::Mat colour;
        cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, colour);
        image = colour;
    } else if (image.channels() != 1 && image.channels() != 3 && image.channels() != 4) {
        error = "unsupported channel count of the decoded image";
        return false;
    }
    return true;
}

}  // namespace

std::optional<ImageSize> declared_image_size(std::string_view bytes) {
    if (auto size = png_size(bytes)) {
        return size;
    }
    if (auto size = jpeg_size(bytes)) {
        return size;
    }
    return webp_size(bytes);
}

cv::Mat decode_image(std::string_view bytes, std::string& error, cv::Mat* reuse) {
    const auto size = declared_image_size(bytes);
    if (!size) {
        error = "not a PNG, JPEG or WebP image";
        return {};
    }
    if (size->width <= 0 || size->height <= 0) {
        error = "the image declares no pixels";
        return {};
    }
    // The sides are tested before the product: two 32-bit PNG sides could overflow 64 bits when
    // multiplied. Both limits are needed, as 16384 x 8192 passes the side test but has twice the
    // allowed pixels.
    if (size->width > MAX_IMAGE_SIDE || size->height > MAX_IMAGE_SIDE ||
        size->width * size->height > MAX_IMAGE_PIXELS) {
        error = "an image of " + describe(*size) + " is larger than allowed";
        return {};
    }
    // The matrix below takes its column count as an int, so a longer input could not be described
    // to it.
    if (bytes.size() > INT_MAX) {
        error = "the image file is larger than allowed";
        return {};
    }
    try {
        // This matrix is a view of the caller's bytes, not a copy. Its constructor takes a
        // non-const pointer, hence the cast; the bytes serve as input only.
        const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U,
                              const_cast<char*>(bytes.data()));
        cv::Mat image = cv::imdecode(encoded, cv::IMREAD_UNCHANGED, reuse);
        if (image.empty()) {
            error = "the image could not be decoded";
            return {};
        }
        if (!normalise(image, error)) {
            return {};
        }
        return image;
    } catch (const std::exception& failure) {
        error = failure.what();
        return {};
    }
}

cv::Mat read_image_file(const std::filesystem::path& file, std::string& error) {
    std::error_code code;
    const std::uintmax_t length = std::filesystem::file_size(file, code);
    if (code) {
        error = code.message();
        return {};
    }
    if (length > MAX_IMAGE_FILE_BYTES) {
        error = "an image file of " + std::to_string(length) + " bytes is larger than allowed";
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    // A file that could not be opened fails here too, as does one that has become shorter since
    // its length was taken.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        error = "cannot read " + file.string();
        return {};
    }
    return decode_image(bytes, error);
}

}  // namespace panelora::streaming
