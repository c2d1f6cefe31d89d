/*
 * Turns encoded frames into paintable images, and keeps the geometry and click-map rules that
 * decide what a click on such an image means. A frame runs through decode_frame, which decodes it,
 * converts it to a 32-bit image and scales it to the area it will take on the canvas, reusing the
 * buffers of an earlier frame where it can. A click goes the other way: click_fraction turns a
 * canvas point into fractions of the image area, and find_click looks these up in a JSON table.
 * ClickMapFiles moves that table to and from disk under one mutex, with a version number deciding
 * which save counts.
 */
#include "ui/viewer/viewer_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/formats/json_reader.hpp"
#include "core/formats/wire_json.hpp"
#include "core/platform/files.hpp"
#include "core/platform/paths.hpp"
#include "core/runtime/logger.hpp"
#include "streaming/image_decode.hpp"

namespace panelora::ui {

namespace fs = std::filesystem;

std::string viewer_title(const std::string& window_name, bool debug_mode, double fps) {
    std::string title = "Desktop Viewer - ";
    title += window_name;
    if (debug_mode) {
        // A very large rate is cut off at 31 characters but still terminated, so appending the
        // buffer stays within bounds. 29.97 shows as "30.0".
        std::array<char, 32> rate{};
        std::snprintf(rate.data(), rate.size(), "%.1f", fps);
        title += " - ";
        title += rate.data();
        title += " FPS";
    }
    return title;
}

std::optional<std::string> window_key(const std::string& title) {
    std::string upper = title;
    // Only ASCII letters are raised, independent of the locale; the bytes of UTF-8 characters pass
    // through unchanged.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    // The order of this list is the precedence, and a match anywhere in the title is enough: "Left
    // and Mid" gives MID although LEFT stands first in the text.
    for (const char* key : {"MID", "LEFT", "RIGHT"}) {
        if (upper.find(key) != std::string::npos) {
            return std::string(key);
        }
    }
    return std::nullopt;
}

// A click at (0.5, 0.5) gives [0.48, 0.48, 0.52, 0.52]. Sides are not clamped, so a click at u =
// 0.01 has its left side at -0.01; matching still works, because click_fraction yields only values
// from 0 to 1.
ClickRect learned_rect(double u, double v) {
    return {u - CLICK_HALF_SIDE, v - CLICK_HALF_SIDE, u + CLICK_HALF_SIDE, v + CLICK_HALF_SIDE};
}

std::string rect_text(const ClickRect& rect) {
    std::string text = "[";
    text += core::format_float(rect.left);
    text += ", ";
    text += core::format_float(rect.top);
    text += ", ";
    text += core::format_float(rect.right);
    text += ", ";
    text += core::format_float(rect.bottom);
    text += "]";
    return text;
}

void add_mapping(Json& table, const std::string& key, const ClickRect& rect,
                 const std::string& command) {
    if (!table.is_object()) {
        table = Json::object();
    }
    // Indexing creates a null member when the key is new, which the check below turns into an
    // empty list. A member of another type is replaced as well, and its content is dropped.
    Json& list = table[key];
    if (!list.is_array()) {
        list = Json::array();
    }
    // Appending keeps earlier mappings in front, so where two spots overlap, find_click still
    // answers with the older one.
    list.push_back(Json{{"rect", Json::array({rect.left, rect.top, rect.right, rect.bottom})},
                        {"command", command}});
}

namespace {

// Accepts an entry only when all its required members have the right type, so the get calls below
// cannot throw on hand-edited data. Whole numbers are accepted as sides, and extra members are
// ignored.
std::optional<ClickMapping> read_mapping(const Json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto rect = entry.find("rect");
    const auto command = entry.find("command");
    if (rect == entry.end() || command == entry.end() || !command->is_string() ||
        !rect->is_array() || rect->size() != 4) {
        return std::nullopt;
    }
    std::array<double, 4> sides{};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (!(*rect)[i].is_number()) {
            return std::nullopt;
        }
        sides.at(i) = (*rect)[i].get<double>();
    }
    return ClickMapping{{sides[0], sides[1], sides[2], sides[3]}, command->get<std::string>()};
}

// The pointer refers into `table` itself, so it holds only until the table is changed. Null stands
// for a missing key as well as for a member that is not a list.
const Json* list_of(const Json& table, const std::string& key) {
    if (!table.is_object()) {
        return nullptr;
    }
    const auto found = table.find(key);
    return found != table.end() && found->is_array() ? &*found : nullptr;
}

}  // namespace

std::optional<std::string> find_click(const Json& table, const std::string& key, double u,
                                      double v) {
    const Json* list = list_of(table, key);
    if (list == nullptr) {
        return std::nullopt;
    }
    for (const Json& entry : *list) {
        const auto mapping = read_mapping(entry);
        if (mapping && mapping->rect.contains(u, v)) {
            return mapping->command;
        }
    }
    return std::nullopt;
}

// Uses the same read_mapping as find_click, so the spots drawn are exactly those that can match.
// Overlapping spots are all listed, though only the first answers a click.
std::vector<ClickMapping> mappings_of(const Json& table, const std::string& key) {
    std::vector<ClickMapping> mappings;
    if (const Json* list = list_of(table, key)) {
        for (const Json& entry : *list) {
            if (auto mapping = read_mapping(entry)) {
                mappings.push_back(std::move(*mapping));
            }
        }
    }
    return mappings;
}

std::string click_map_aircraft(const Json& plugin_info) {
    if (plugin_info.is_object()) {
        const auto found = plugin_info.find("name");
        if (found != plugin_info.end() && found->is_string()) {
            std::string name = found->get<std::string>();
            if (!name.empty() && name != "TEMP") {
                return name;
            }
        }
    }
    return GENERIC_AIRCRAFT;
}

fs::path click_map_file(const fs::path& folder, const std::string& aircraft) {
    std::string name = aircraft;
    // Characters are replaced only in a name that is refused as it stands, so a plain name keeps
    // its dots. "A/B" would become "A_B" and ".." would become "__".
    if (!core::is_plain_file_name(name)) {
        for (char& c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '/' || c == '\\' || c == ':' || c == '.' || byte < 0x20 || byte == 0x7f) {
                c = '_';
            }
        }
    }
    // Checked again, because a name can be refused for reasons that replacing characters does not
    // cure; the generic file is then used.
    if (!core::is_plain_file_name(name)) {
        name = GENERIC_AIRCRAFT;
    }
    name += ".json";
    return folder / name;
}

ClickMapLoad ClickMapFiles::load(const std::string& aircraft) {
    const fs::path file = click_map_file(_folder, aircraft);
    const std::lock_guard lock(_mutex);
    ClickMapLoad result;
    std::error_code missing;
    // The error_code overload does not throw: a path that cannot be examined counts as missing,
    // not as damaged.
    if (!fs::exists(file, missing)) {
        return result;
    }
    try {
        Json table = core::read_json(core::read_file(file));
        if (!table.is_object()) {
            throw std::runtime_error("the file does not hold a table of windows");
        }
        result.kind = ClickMapLoad::Kind::loaded;
        result.table = std::move(table);
        // Forgetting the file here lets later damage be logged again. When reading fails, the
        // result keeps its empty default table.
        _reported.erase(file);
    } catch (const std::exception& error) {
        result.kind = ClickMapLoad::Kind::damaged;
        if (_reported.insert(file).second) {
            core::log("[Viewer] Error loading mappings: ", file.string(), ": ", error.what());
        }
    }
    return result;
}

bool ClickMapFiles::save(const std::string& aircraft, const Json& table, std::uint64_t version) {
    const fs::path file = click_map_file(_folder, aircraft);
    const std::lock_guard lock(_mutex);
    // After version 5 is written, a late version 4 is skipped and still counts as success.
    // Versions must start at 1, since 0 equals the initial value and would never be written.
    if (version <= _saved_version) {
        return true;  // a newer table is on disk already
    }
    try {
        fs::create_directories(_folder);
        core::replace_file(file, core::to_indented_json(table, 4));
        // Raised only after the file is replaced, so a failed save can be tried again with the
        // same version.
        _saved_version = version;
        _reported.erase(file);
        core::log("[Viewer] Mappings saved to ", file.string());
        return true;
    } catch (const std::exception& error) {
        core::log("[Viewer] Error saving mappings: ", error.what());
        return false;
    }
}

// A 1024x1024 image on an 800x600 canvas is fitted to 600x600 and placed at (100, 0). A very flat
// image, 4000x1 on the same canvas, would round to a height of 0; expandedTo keeps it at one
// pixel.
QRect image_area(QSize canvas, QSize image) {
    const QRect whole(QPoint(0, 0), canvas);
    if (image.isEmpty() || canvas.isEmpty()) {
        return whole;
    }
    const QSize fitted = image.scaled(canvas, Qt::KeepAspectRatio);
    return {QPoint((canvas.width() - fitted.width()) / 2, (canvas.height() - fitted.height()) / 2),
            fitted.expandedTo(QSize(1, 1))};
}

QSize window_size_for_image(QSize image, QSize available) {
    if (image.isEmpty()) {
        return image;
    }
    // A 2000x1000 image with 1600x900 available becomes 1600x800. Smaller images are never
    // enlarged.
    if (!available.isValid() ||
        (image.width() <= available.width() && image.height() <= available.height())) {
        return image;
    }
    return image.scaled(available, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

std::optional<QPointF> click_fraction(QPointF point, QRect area) {
    if (area.isEmpty()) {
        return std::nullopt;
    }
    const double u = (point.x() - area.left()) / area.width();
    const double v = (point.y() - area.top()) / area.height();
    if (u < 0 || u > 1 || v < 0 || v > 1) {
        return std::nullopt;
    }
    return QPointF(u, v);
}

QSize FrameSizing::canvas_for(QSize image) const {
    // A new image size will resize the window, so the frame is scaled for that coming size. An
    // unchanged size keeps the canvas the user may have resized.
    if (!fullscreen && image != last_image) {
        return window_size_for_image(image, available);
    }
    return canvas;
}

namespace {

// An image of `size` and `format` to write every pixel of: `reuse` when it has that size, holds
// four bytes a pixel and is not shared, otherwise a new one.
QImage image_buffer(QSize size, QImage::Format format, QImage reuse) {
    // isDetached is true only while nobody else holds the pixels, so callers must move their image
    // in: a copy left behind would make it shared and force a new allocation.
    if (reuse.size() == size && reuse.depth() == 32 && reuse.isDetached()) {
        reuse.reinterpretAsFormat(format);
        return reuse;
    }
    QImage image(size, format);
    // QImage reports a failed allocation by being null; throwing lets decode_frame turn it into an
    // error text.
    if (image.isNull()) {
        throw std::runtime_error("out of memory for the image");
    }
    return image;
}

// The Mat only points at the image's pixels, so the image must outlive it and must not be
// reallocated meanwhile. The row stride is passed on because rows may be padded.
cv::Mat pixels_of(QImage& image) {
    return {image.height(), image.width(), CV_8UC4, image.bits(),
            static_cast<std::size_t>(image.bytesPerLine())};
}

// 8-bit grey, BGR or BGRA pixels as a QImage that paints without a conversion: 32 bits a pixel
// in the machine's B, G, R, A order. The colour conversion writes straight into the image.
QImage to_paintable(const cv::Mat& pixels, QImage reuse) {
    const bool opaque = pixels.channels() != 4;
    QImage image =
        image_buffer({pixels.cols, pixels.rows},
                     opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32, std::move(reuse));
    // Size and type already match what the conversions produce, so OpenCV writes into the image's
    // memory instead of allocating its own.
    cv::Mat target = pixels_of(image);
    if (pixels.channels() == 4) {
        pixels.copyTo(target);
    } else if (pixels.channels() == 3) {
        cv::cvtColor(pixels, target, cv::COLOR_BGR2BGRA);
    } else {
        cv::cvtColor(pixels, target, cv::COLOR_GRAY2BGRA);
    }
    if (!opaque) {
        // Must follow the copy, since the decoded colours are not yet multiplied by alpha.
        image.convertTo(QImage::Format_ARGB32_Premultiplied);  // in place
    }
    return image;
}

}  // namespace

QImage scale_for_area(const QImage& full, QSize area, QImage reuse) {
    if (full.isNull() || area.isEmpty() || full.size() == area) {
        return full;
    }
    // OpenCV's filters rather than QImage::scaled, which allocates a new image each time. The
    // premultiplied channels can be filtered alike.
    QImage scaled = image_buffer(area, full.format(), std::move(reuse));
    // constBits avoids the deep copy that bits would make of a shared image; the cast is needed
    // for the Mat constructor, and resize only reads its source.
    const cv::Mat source(full.height(), full.width(), CV_8UC4, const_cast<uchar*>(full.constBits()),
                         static_cast<std::size_t>(full.bytesPerLine()));
    cv::Mat target = pixels_of(scaled);
    // Doubling avoids rounding: a width of 1024 shrunk to 500 takes the area average (1000 <
    // 1024), while 512 stays bilinear. One side is enough to decide.
    const bool far_smaller = 2 * area.width() < full.width() || 2 * area.height() < full.height();
    cv::resize(source, target, target.size(), 0, 0,
               far_smaller ? cv::INTER_AREA : cv::INTER_LINEAR);
    return scaled;
}

DecodedFrame decode_frame(std::string_view bytes, const FrameSizing& sizing, FrameBuffers spare) {
    DecodedFrame frame;
    try {
        const cv::Mat pixels = streaming::decode_image(bytes, frame.error, &spare.decoded);
        // Handed over before the result is checked, so an image that did not decode still returns
        // the buffer for the next frame.
        frame.decoded = std::move(spare.decoded);
        if (pixels.empty()) {
            if (frame.error.empty()) {
                frame.error = "the image did not decode";
            }
            return frame;
        }
        frame.full = to_paintable(pixels, std::move(spare.full));
        const QSize canvas = sizing.canvas_for(frame.full.size());
        frame.scaled = scale_for_area(frame.full, image_area(canvas, frame.full.size()).size(),
                                      std::move(spare.scaled));
    } catch (const std::exception& error) {
        // Scaling can fail after `full` is ready; both are cleared so that a null `full` reliably
        // means failure.
        frame.full = {};
        frame.scaled = {};
        frame.error = error.what();
    }
    return frame;
}

}  // namespace panelora::ui
