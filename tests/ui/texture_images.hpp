#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace panelora::test {

// An encoded picture (".png", ".jpg", ...): dark grey, its left half red (220, 30, 30).
inline std::string encoded_image(int width, int height, const char* extension) {
    cv::Mat pixels(height, width, CV_8UC3, cv::Scalar(40, 40, 40));
    pixels(cv::Rect(0, 0, width / 2, height)).setTo(cv::Scalar(30, 30, 220));
    std::vector<unsigned char> bytes;
    cv::imencode(extension, pixels, bytes);
    return {bytes.begin(), bytes.end()};
}

// The start of a PNG that declares `width` x `height` pixels and holds none.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const std::uint32_t side : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes += static_cast<char>((side >> static_cast<unsigned>(shift)) & 0xFFU);
        }
    }
    bytes += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
    return bytes;
}

}  // namespace panelora::test
