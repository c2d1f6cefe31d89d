#include "ui/common/theme.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>
#include <memory>

namespace panelora::test {
namespace {

// Pixels lighter than `lightness` inside the box of a check box drawn with the theme's style
// (its rounded outline and corners left out): the tick is white on the accent colour, which is
// dark, and grey on grey while the box is disabled.
int light_pixels_in_indicator(bool checked, bool enabled, int lightness) {
    const std::unique_ptr<QStyle> style = ui::make_dark_style();
    QCheckBox box;
    box.setStyle(style.get());
    box.setChecked(checked);
    box.setEnabled(enabled);
    box.resize(box.sizeHint());
    const QImage picture = box.grab().toImage();

    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator =
        style->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box).adjusted(3, 3, -3, -3);
    int light = 0;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y) {
        for (int x = indicator.left(); x <= indicator.right(); ++x) {
            if (QColor(picture.pixel(x, y)).lightness() > lightness)
                ++light;
        }
    }
    return light;
}

TEST(ThemeTest, OnlyACheckedBoxShowsItsTickWhiteWhenEnabledAndGreyWhenNot) {
    constexpr int GREY = 120;
    constexpr int WHITE = 220;
    EXPECT_EQ(light_pixels_in_indicator(false, true, GREY), 0);
    EXPECT_EQ(light_pixels_in_indicator(false, false, GREY), 0);
    EXPECT_GT(light_pixels_in_indicator(true, true, WHITE), 15);
    EXPECT_GT(light_pixels_in_indicator(true, false, GREY), 15);
    EXPECT_EQ(light_pixels_in_indicator(true, false, WHITE), 0);
}

}  // namespace
}  // namespace panelora::test
