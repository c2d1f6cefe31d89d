#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace panelora::ui {

// A QR code as modules: `size` × `size`, row by row, true for a dark module. The quiet zone
// around it is left to whoever draws it.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const {
        return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                    static_cast<std::size_t>(x)];
    }
};

// Encodes `text` (as 8-bit data, error correction level M, the smallest version that holds
// it) with libqrencode; nothing for an empty text or when the text does not fit.
std::optional<QrMatrix> encode_qr(std::string_view text);

}  // namespace panelora::ui
