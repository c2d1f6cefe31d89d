#include "streaming/segmentation.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/formats/text.hpp"
#include "core/runtime/logger.hpp"

namespace panelora::streaming {

namespace {

// Below this alpha somewhere, an image has a transparent background to cut panels out of.
constexpr int OPAQUE_ALPHA = 250;
constexpr double ALPHA_THRESHOLD = 10;
constexpr double BRIGHTNESS_THRESHOLD = 5;
// Gaps inside one display narrower than this are closed, so that a display with dark parts
// stays one region.
constexpr int CLOSING_SIZE = 30;
constexpr int MIN_PANEL_SIDE = 40;
constexpr int MIN_PANEL_AREA = 2000;
// Regions whose tops lie in the same band form a row.
constexpr int ROW_BAND = 50;
// The longest header line read back from a definition file.
constexpr std::size_t MAX_HEADER_LINE = 4096;

// Whether any pixel of a four-channel image has an alpha below OPAQUE_ALPHA; stops at the first.
bool has_transparency(const cv::Mat& image) {
    for (int y = 0; y < image.rows; ++y) {
        const auto* pixel = image.ptr<cv::Vec4b>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (pixel[x][3] < OPAQUE_ALPHA) {
                return true;
            }
        }
    }
    return false;
}

// A zero-filled scratch image of the search. Fresh memory costs a page fault per page when first
// touched, and on virtual machines a 4 KB fault can cost ~10 us: ~250 ms for the ~100 MB of
// scratch a 4096 x 4096 texture needs. Where the system offers transparent huge pages the
// buffer asks for them, which takes 512 times fewer faults.
class ScratchImage {
  public:
    ScratchImage(int rows, int cols, int type) {
#if defined(__linux__)
        const std::size_t bytes =
            static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * CV_ELEM_SIZE(type);
        void* memory =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            _memory = memory;
            _bytes = bytes;
            ::madvise(memory, bytes,
                      MADV_HUGEPAGE);  // a hint: without huge pages it works all the same
            mat = cv::Mat(rows, cols, type, memory);
            return;
        }
#endif
        mat = cv::Mat(rows, cols, type, cv::Scalar::all(0));
    }
    ~ScratchImage() {
#if defined(__linux__)
        if (_memory != nullptr) {
            ::munmap(_memory, _bytes);
        }
#endif
    }
    ScratchImage(const ScratchImage&) = delete;
    ScratchImage& operator=(const ScratchImage&) = delete;

    cv::Mat mat;  // a view of the buffer: it must not outlive this object

  private:
    void* _memory = nullptr;
    std::size_t _bytes = 0;
};

// Writes 255 where the image has content and 0 for background into `mask`, a view of the
// image's size.
void content_mask(const cv::Mat& image, cv::Mat& mask) {
    if (image.channels() == 4) {
        if (has_transparency(image)) {
            core::debug("[DEBUG] Using Alpha Channel for Segmentation (Transparency Detected)");
            // alpha > ALPHA_THRESHOLD, whatever the colour, in one pass over the image
            cv::inRange(image, cv::Scalar(0, 0, 0, ALPHA_THRESHOLD + 1),
                        cv::Scalar(255, 255, 255, 255), mask);
            return;
        }
        core::debug("[DEBUG] Image is Opaque. Falling back to Brightness for Segmentation.");
        cv::cvtColor(image, mask, cv::COLOR_BGRA2GRAY);
        cv::threshold(mask, mask, BRIGHTNESS_THRESHOLD, 255, cv::THRESH_BINARY);
    } else if (image.channels() == 3) {
        cv::cvtColor(image, mask, cv::COLOR_BGR2GRAY);
        cv::threshold(mask, mask, BRIGHTNESS_THRESHOLD, 255, cv::THRESH_BINARY);
    } else {
        cv::threshold(image, mask, BRIGHTNESS_THRESHOLD, 255, cv::THRESH_BINARY);
    }
}

// The content mask closed with a CLOSING_SIZE square, left in `framed` (the image plus a frame
// of CLOSING_SIZE on every side); returns the view of the image's part. OpenCV's own closing is
// not exact for an even-sized square (erosion with the dilation's anchor moves every region by
// a pixel) nor at the image border (erosion counts the outside as content, so a region near an
// edge grows to it). Here the mask lies in a frame of background and the erosion's anchor is the
// dilation's mirrored, which makes a rectangle's closing that same rectangle.
cv::Mat close_content_mask(const cv::Mat& image, cv::Mat& framed, cv::Mat& scratch) {
    const cv::Rect inside(CLOSING_SIZE, CLOSING_SIZE, image.cols, image.rows);
    cv::Mat mask = framed(inside);
    content_mask(image, mask);
    const cv::Mat square =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(CLOSING_SIZE, CLOSING_SIZE));
    const cv::Point anchor(CLOSING_SIZE / 2, CLOSING_SIZE / 2);
    const cv::Point mirrored(CLOSING_SIZE - 1 - anchor.x, CLOSING_SIZE - 1 - anchor.y);
    cv::dilate(framed, scratch, square, anchor);
    cv::erode(scratch, framed, square, mirrored);
    return framed(inside);
}

// Bounding box and pixel count of every label, gathered run by run (a display is mostly long
// runs of one label, which makes this far cheaper than updating statistics per pixel).
std::vector<Panel> label_boxes(const cv::Mat& labels, int count) {
    struct Extent {
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1, area = 0;
    };
    std::vector<Extent> extents(static_cast<std::size_t>(count));
    for (int y = 0; y < labels.rows; ++y) {
        const int* row = labels.ptr<int>(y);
        int x = 0;
        while (x < labels.cols) {
            const int label = row[x];
            const int start = x;
            while (x < labels.cols && row[x] == label) {
                ++x;
            }
            if (label > 0) {
                Extent& extent = extents[static_cast<std::size_t>(label)];
                extent.left = std::min(extent.left, start);
                extent.right = std::max(extent.right, x - 1);
                extent.top = std::min(extent.top, y);
                extent.bottom = y;
                extent.area += x - start;
            }
        }
    }
    std::vector<Panel> boxes;
    for (std::size_t label = 1; label < extents.size(); ++label) {
        const Extent& e = extents[label];
        boxes.push_back(Panel{.name = {},
                              .x = e.left,
                              .y = e.top,
                              .w = e.right - e.left + 1,
                              .h = e.bottom - e.top + 1,
                              .area = e.area});
    }
    return boxes;
}

std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    if (!core::all_digits(text)) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<Panel> find_panels(const cv::Mat& image) {
    try {
        if (image.empty() || image.depth() != CV_8U || image.dims != 2 ||
            (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)) {
            core::log(
                "[Error] Panel search needs an 8-bit grey, colour or colour-and-alpha image.");
            return {};
        }
        ScratchImage framed(image.rows + 2 * CLOSING_SIZE, image.cols + 2 * CLOSING_SIZE, CV_8UC1);
        ScratchImage dilated(framed.mat.rows, framed.mat.cols, CV_8UC1);
        const cv::Mat closed = close_content_mask(image, framed.mat, dilated.mat);
        ScratchImage labels(image.rows, image.cols, CV_32SC1);
        const int count = cv::connectedComponents(closed, labels.mat, 8, CV_32S);
        std::vector<Panel> panels;
        for (const Panel& region : label_boxes(labels.mat, count)) {
            if (region.w >= MIN_PANEL_SIDE && region.h >= MIN_PANEL_SIDE &&
                region.area >= MIN_PANEL_AREA) {
                panels.push_back(region);
            }
        }
        std::stable_sort(panels.begin(), panels.end(), [](const Panel& a, const Panel& b) {
            return std::pair(a.y / ROW_BAND, a.x) < std::pair(b.y / ROW_BAND, b.x);
        });
        for (std::size_t i = 0; i < panels.size(); ++i) {
            panels[i].name = "PANEL_" + std::to_string(i + 1);
        }
        return panels;
    } catch (const std::exception& error) {
        core::log("[Error] Panel search failed: ", error.what());
        return {};
    }
}

std::string generate_tex_content(const std::string& aircraft_name, int width, int height,
                                 const std::vector<Panel>& panels,
                                 std::optional<int> override_width,
                                 std::optional<int> override_height) {
    const int header_width = override_width.value_or(0) != 0 ? *override_width : width;
    const int header_height = override_height.value_or(0) != 0 ? *override_height : height;
    std::string content = aircraft_name + " " + std::to_string(header_width) + " " +
                          std::to_string(header_height) + " OVERRIDE";
    for (const Panel& panel : panels) {
        // The plugin counts y upwards from the bottom edge of the texture.
        const long long y1 = std::max(0LL, static_cast<long long>(height) - panel.y - panel.h);
        const long long y2 =
            std::min(static_cast<long long>(height), static_cast<long long>(height) - panel.y);
        content += "\n" + panel.name + " " + std::to_string(panel.x) + " " + std::to_string(y1) +
                   " " + std::to_string(static_cast<long long>(panel.x) + panel.w) + " " +
                   std::to_string(y2);
    }
    return content;
}

std::optional<std::pair<int, int>> tex_header_size(std::string_view first_line,
                                                   std::string_view aircraft_name) {
    std::vector<std::string_view> numbers;
    const std::size_t after_name = aircraft_name.size();
    if (!aircraft_name.empty() && first_line.starts_with(aircraft_name) &&
        first_line.size() > after_name && core::trim(first_line.substr(after_name, 1)).empty()) {
        numbers = core::words(first_line.substr(after_name));
    } else {
        numbers = core::words(first_line);
        numbers.erase(numbers.begin(),
                      numbers.begin() + std::min<std::ptrdiff_t>(1, std::ssize(numbers)));
    }
    if (numbers.size() < 2) {
        return std::nullopt;
    }
    const auto width = whole_number(numbers[0]);
    const auto height = whole_number(numbers[1]);
    if (!width || !height) {
        return std::nullopt;
    }
    return std::pair(*width, *height);
}

std::optional<std::pair<int, int>> read_tex_header_size(const std::filesystem::path& file,
                                                        std::string_view aircraft_name) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string start(MAX_HEADER_LINE, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    const auto line_end = start.find('\n');
    if (line_end == std::string::npos && start.size() == MAX_HEADER_LINE) {
        return std::nullopt;  // a header line this long is not one we wrote
    }
    return tex_header_size(std::string_view(start).substr(0, line_end), aircraft_name);
}

}  // namespace panelora::streaming
