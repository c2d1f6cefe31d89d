#include "ui/common/theme.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QPainter>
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

// The symbols on the buttons ("🔄 Scan", "💾 Save Image", the editor's tools) come from the colour
// emoji font at the text's size, in every window (the application's font falls back to it).
TEST(ThemeTest, EmojiAreDrawnInColourAtTheTextsSize) {
    // The box of the pixels a text leaves on black, and whether any of them has a colour.
    struct Ink {
        QRect box;
        bool coloured = false;
    };
    const auto ink = [](const QString& text) {
        QImage picture(80, 40, QImage::Format_RGB32);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        painter.setFont(QApplication::font());
        painter.setPen(Qt::white);
        painter.drawText(10, 28, text);
        painter.end();
        Ink found;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel(picture.pixel(x, y));
                if (pixel.value() > 40) {
                    found.box |= QRect(x, y, 1, 1);
                    found.coloured = found.coloured || pixel.saturation() > 80;
                }
            }
        }
        return found;
    };
    const Ink letter = ink("S");
    for (const char* symbol : {"🔄", "💾", "📐", "🐞"}) {
        const Ink emoji = ink(QString::fromUtf8(symbol));
        EXPECT_TRUE(emoji.coloured) << symbol;
        EXPECT_GE(emoji.box.height(), letter.box.height() * 9 / 10) << symbol;
        EXPECT_LE(emoji.box.height(), letter.box.height() * 2) << symbol;
    }
}

}  // namespace
}  // namespace panelora::test
