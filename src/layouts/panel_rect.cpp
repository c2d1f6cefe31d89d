#include "layouts/panel_rect.hpp"

#include <algorithm>
#include <utility>

namespace panelora::layouts {

ClampSwap clamp_rect(RectItem& item, int width, int height, ClampMode mode) {
    ClampSwap swap;
    if (item.l > item.r) {
        std::swap(item.l, item.r);
        swap.horizontal = true;
    }
    if (item.b > item.t) {
        std::swap(item.b, item.t);
        swap.vertical = true;
    }
    const double w = item.r - item.l;
    const double h = item.t - item.b;
    if (item.l < 0) {
        item.l = 0;
        item.r = w;
    }
    if (width > 0 && item.r > width) {
        item.r = width;
        // A resize keeps the left edge, but never beyond the texture: an item that lay wholly
        // outside ends as an empty strip at the edge instead of a reversed rectangle.
        item.l = mode == ClampMode::move ? std::max(0.0, width - w) : std::min(item.l, item.r);
    }
    if (item.b < 0) {
        item.b = 0;
        item.t = h;
    }
    if (height > 0 && item.t > height) {
        item.t = height;
        item.b = mode == ClampMode::move ? std::max(0.0, height - h) : std::min(item.b, item.t);
    }
    return swap;
}

}  // namespace panelora::layouts
