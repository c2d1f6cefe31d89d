#pragma once

#include <string>

namespace panelora::layouts {

// One display rectangle in texture pixels. Edges are kept as given (stored layouts may carry
// fractions); Apply truncates them.
struct RectItem {
    long long id = 0;
    double l = 0;
    double b = 0;
    double r = 0;
    double t = 0;
    std::string name;
    double width() const { return r - l; }
    double height() const { return t - b; }
    bool operator==(const RectItem&) const = default;
};

enum class ClampMode { move, resize };

// Which edges `clamp_rect` exchanged because they had crossed.
struct ClampSwap {
    bool horizontal = false;
    bool vertical = false;
};

// Puts a rectangle's edges in order and keeps it on a texture of `width` x `height`. A move keeps
// the size where it fits; a resize cuts the edge that went out. An axis whose texture size is not
// known (0 or less) is held at 0 from below only.
ClampSwap clamp_rect(RectItem& item, int width, int height, ClampMode mode);

}  // namespace panelora::layouts
