/*
 * Computes the sizes, texts and pixels the texture dialogs show, in free functions that keep no
 * state between calls. Decoding for display turns the encoded bytes into a full-size matrix, asks
 * the caller's rule for a target size, shrinks if needed and copies the result into a QImage.
 * Saving takes the same route without the shrinking. Both turn standard exceptions into error
 * text, so a caller has one kind of failure to handle.
 */
#include "ui/textures/texture_rules.hpp"

#include <QImageWriter>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <opencv2/imgproc.hpp>

#include "streaming/image_decode.hpp"

namespace panelora::ui {

namespace {

constexpr int PREVIEW_WIDTH = 850;
constexpr int PREVIEW_HEIGHT = 580;

// Avoids a division by zero; with 1.0 an empty side puts no limit on the other one.
double side_factor(int limit, int side) {
    return side == 0 ? 1.0 : static_cast<double>(limit) / side;
}

// Lanczos alone aliases when it shrinks by more than half (its kernel does not widen with the
// factor), so the bulk of a large reduction is done by area averaging first.
cv::Mat shrink(const cv::Mat& image, PixelSize target) {
    cv::Mat source = image;
    // For 4000 x 3000 down to 200 x 150, averaging gives 400 x 300 and Lanczos does the last
    // halving. Both sides must be more than twice the target, otherwise this step could enlarge
    // one of them.
    if (target.width * 2 < image.cols && target.height * 2 < image.rows) {
        cv::resize(image, source, cv::Size(target.width * 2, target.height * 2), 0, 0,
                   cv::INTER_AREA);
    }
    cv::Mat result;
    cv::resize(source, result, cv::Size(target.width, target.height), 0, 0, cv::INTER_LANCZOS4);
    return result;
}

// Grey, BGR or BGRA pixels (what the decoders give) as an image that owns its pixels.
QImage to_qimage(const cv::Mat& pixels) {
    QImage::Format format = QImage::Format_Grayscale8;
    if (pixels.channels() == 3) {
        format = QImage::Format_BGR888;
    } else if (pixels.channels() == 4) {
        format = QImage::Format_ARGB32;  // B, G, R, A in memory on little-endian machines
    }
    // This constructor only borrows the matrix's pixels, so copy() is needed before the matrix
    // goes away. The step is passed because matrix rows may be padded.
    return QImage(pixels.data, pixels.cols, pixels.rows, static_cast<qsizetype>(pixels.step),
                  format)
        .copy();
}

}  // namespace

// The tighter side decides: 1700 x 580 in a box of 850 x 580 gives factors 0.5 and 1.0, hence 850
// x 290. The cast drops fractions, so a very thin image can come out with a side of 0, which
// decode_for_display() raises to 1.
PixelSize fit_within(int width, int height, int max_width, int max_height) {
    const double factor = std::min(side_factor(max_width, width), side_factor(max_height, height));
    if (factor >= 1.0) {
        return {width, height};
    }
    return {static_cast<int>(width * factor), static_cast<int>(height * factor)};
}

PixelSize preview_size(int width, int height) {
    return fit_within(width, height, PREVIEW_WIDTH, PREVIEW_HEIGHT);
}

std::string preview_info_text(int texture_id, int width, int height, std::size_t byte_count) {
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", static_cast<double>(byte_count) / 1024.0);
    return "Texture ID: " + std::to_string(texture_id) +
           "  |  Dimensions: " + std::to_string(width) + "x" + std::to_string(height) +
           "  |  Size: " + size + " KB";
}

// "A&B" followed by a line feed becomes "A&&B" followed by the replacement character; Qt draws the
// doubled ampersand as a single one.
QString plain_button_text(std::string_view text) {
    QString plain;
    for (const QChar character :
         QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {
        if (character == u'&') {
            plain += QStringLiteral("&&");
        } else if (character.category() == QChar::Other_Control) {
            plain += QChar(QChar::ReplacementCharacter);
        } else {
            plain += character;
        }
    }
    return plain;
}

DecodedImage decode_for_display(std::string_view bytes, const FitRule& fit) {
    DecodedImage decoded;
    if (bytes.empty()) {
        decoded.error = "no image data";
        return decoded;
    }
    try {
        const cv::Mat full = streaming::decode_image(bytes, decoded.error);
        if (full.empty()) {
            return decoded;
        }
        decoded.width = full.cols;
        decoded.height = full.rows;
        PixelSize target = fit(full.cols, full.rows);
        // A sliver of a picture still shows as one pixel across.
        target = {std::max(1, target.width), std::max(1, target.height)};
        // An image that already fits skips resampling and keeps its pixels as decoded.
        const bool smaller = target.width < full.cols || target.height < full.rows;
        decoded.image = to_qimage(smaller ? shrink(full, target) : full);
    } catch (const std::exception& error) {
        decoded.error = error.what();
    }
    // QImage signals a failed allocation by being null, not by throwing, so the handler above
    // would miss it.
    if (decoded.ok() && decoded.image.isNull()) {
        decoded.error = "out of memory for the image";
    }
    return decoded;
}

std::string save_image_as(std::string_view bytes, const QString& path) {
    try {
        std::string error;
        const cv::Mat full = streaming::decode_image(bytes, error);
        if (full.empty()) {
            return error;
        }
        // The pixels are encoded anew, so even a PNG saved as PNG is no byte copy of the source.
        QImageWriter writer(path);
        if (!writer.write(to_qimage(full))) {
            return writer.errorString().toStdString();
        }
        return {};
    } catch (const std::exception& error) {
        return error.what();
    }
}

const char* scan_stage_text(service::TextureScan::Stage stage) {
    using Stage = service::TextureScan::Stage;
    switch (stage) {
        case Stage::waiting_for_link:
            return LINK_DOWN_TEXT;
        case Stage::lost:
            return SCAN_LOST_TEXT;
        case Stage::no_textures:
            return NO_TEXTURES_TEXT;
        // The remaining stages give a null pointer, not an empty string, so a caller must test it
        // before making text of it.
        default:
            return nullptr;
    }
}

}  // namespace panelora::ui
