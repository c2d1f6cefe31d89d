#pragma once

#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "flight_model.hpp"

namespace panelora::sim {

enum class ImageFormat { png, webp };
std::optional<ImageFormat> parse_image_format(std::string_view name);  // "png" or "webp"

enum class Display { pfd, nd, panel };

// Draws simple flight displays from the instruments: a primary flight display (attitude, speed
// and altitude tapes, heading scale, the autopilot's mode texts) and a navigation display
// (compass rose, selected heading, ground speed). The panel is both side by side, as the
// aircraft's panel texture would hold them.
class DisplayRenderer {
  public:
    // The size of one display in pixels; the panel is twice as wide.
    DisplayRenderer(int width, int height);

    int width() const { return _width; }
    int height() const { return _height; }

    cv::Mat render(Display display, const Instruments& shown) const;

  private:
    cv::Mat _pfd(const Instruments& shown) const;
    cv::Mat _nd(const Instruments& shown) const;

    int _width;
    int _height;
};

// The image as a PNG or WebP file; `quality` (1 to 100) applies to WebP. Empty when encoding
// failed.
std::string encode_image(const cv::Mat& image, ImageFormat format, int quality);

}  // namespace panelora::sim
