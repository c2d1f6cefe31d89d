#pragma once

#include <filesystem>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace panelora::streaming {

// A display found on a panel texture: its box in image pixels (y downwards) and the pixel count
// of its region after closing.
struct Panel {
    std::string name;  // "PANEL_1", "PANEL_2", ...
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int area = 0;
    bool operator==(const Panel&) const = default;
};

// The non-black regions of a panel texture, rows of regions from top to bottom (a row being the
// regions whose tops share a 50-pixel band), each row from left to right. `image` is 8-bit grey,
// BGR or BGRA (OpenCV's channel order, as decode_image gives it). A four-channel image with any
// alpha below 250 is cut out by its alpha, otherwise by brightness. Never throws: a failure is
// logged and gives no panels.
std::vector<Panel> find_panels(const cv::Mat& image);

// The panel definition the plugin reads ("{aircraft}.tex2"): a header line with the aircraft
// name and the texture size, then one line per panel with its box flipped so that y counts up
// from the bottom edge. An override of 0 (or none) means the image's own width or height.
std::string generate_tex_content(const std::string& aircraft_name, int width, int height,
                                 const std::vector<Panel>& panels,
                                 std::optional<int> override_width = std::nullopt,
                                 std::optional<int> override_height = std::nullopt);

// The texture size in a definition's header line "{aircraft_name} {width} {height} OVERRIDE".
// The name may hold blanks: when the line begins with `aircraft_name` the two numbers after it
// are taken, otherwise the second and third blank-separated fields. Nullopt unless both are
// whole numbers.
std::optional<std::pair<int, int>> tex_header_size(std::string_view first_line,
                                                   std::string_view aircraft_name);

// tex_header_size() of an existing definition file's first line; nullopt when it cannot be read.
std::optional<std::pair<int, int>> read_tex_header_size(const std::filesystem::path& file,
                                                        std::string_view aircraft_name);

}  // namespace panelora::streaming
