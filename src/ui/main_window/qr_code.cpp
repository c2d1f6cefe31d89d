#include "ui/main_window/qr_code.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace panelora::ui {

namespace {

struct QrcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QrMatrix> encode_qr(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // 8-bit mode keeps the text as it is, lower case and all.
    const std::string data(text);
    const std::unique_ptr<QRcode, QrcodeFree> code(
        QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    QrMatrix matrix;
    matrix.size = code->width;
    const auto modules =
        static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.reserve(modules);
    for (std::size_t i = 0; i < modules; ++i) {
        matrix.dark.push_back((code->data[i] & 1U) != 0);  // the lowest bit: dark module
    }
    return matrix;
}

}  // namespace panelora::ui
