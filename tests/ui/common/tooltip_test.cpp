/*
 * Drives tooltips with made-up enter and leave events, mouse clicks and pointer moves, and watches
 * the tip window come and go. Entering a widget starts a wait, during which pending() holds and no
 * window exists; when the wait ends the tip window appears. Leaving or pressing ends either state.
 * The tests that wait for a tip pump the event loop, because the delay runs on it.
 */
#include "ui/common/tooltip.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

#include "ui/common/widgets.hpp"
#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

constexpr const char* LONG_TIP = "Start directly to the system tray without showing the window";

// A window with a check box and a disabled button, each with a tip, shown offscreen.
class ToolTipTest : public testing::Test {
  protected:
    // The window and its children sit at fixed places so that a test can work out the tip's
    // position in numbers. The button is disabled on purpose, to show that its tip works all the
    // same.
    ToolTipTest() {
        window->setGeometry(200, 150, 400, 200);
        check->move(30, 40);
        button->move(30, 100);
        button->setEnabled(false);
        ui::attach_tooltip(*check, LONG_TIP);
        ui::attach_tooltip(*button, "Not available yet");
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    static ui::ToolTip& tooltip_of(const QWidget& widget) {
        ui::ToolTip* tooltip = ui::find_tooltip(widget);
        EXPECT_NE(tooltip, nullptr);
        return *tooltip;
    }

    // The event is sent straight to the widget, so the result does not depend on where the pointer
    // really is.
    static void enter(QWidget& widget) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(&widget, &event);
    }
    static void leave(QWidget& widget) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&widget, &event);
    }

    // The tip windows on screen, of any tooltip.
    static int visible_tips() {
        int count = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowType() == Qt::ToolTip && top->isVisible()) {
                ++count;
            }
        }
        return count;
    }

    // The window owns both children: resetting it destroys them, and `check` and `button` must not
    // be used afterwards.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QCheckBox* check = ui::make_child<QCheckBox>("Start minimized", window.get());
    QPushButton* button = ui::make_child<QPushButton>("View Panels", window.get());
};

TEST_F(ToolTipTest, ShowsAfterTheWaitBesideTheWidgetWrapped) {
    ui::ToolTip& tooltip = tooltip_of(*check);
    EXPECT_EQ(ui::tooltip_text(*check), LONG_TIP);
    EXPECT_TRUE(ui::tooltip_text(*window).isEmpty());

    enter(*check);
    EXPECT_EQ(tooltip.tip_window(), nullptr) << "not at once";
    EXPECT_TRUE(tooltip.pending());
    QApplication::processEvents();
    EXPECT_EQ(tooltip.tip_window(), nullptr) << "not at the next turn of the event loop";

    ASSERT_TRUE(pump_until([&] { return tooltip.tip_window() != nullptr; }));
    QWidget& tip = *tooltip.tip_window();
    EXPECT_TRUE(tip.isVisible());
    EXPECT_FALSE(tooltip.pending());
    EXPECT_TRUE(tip.isWindow());
    EXPECT_TRUE(tip.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(tip.pos(), check->mapToGlobal(QPoint(0, 0)) + QPoint(25, 20));
    // The same point in plain numbers: the window at (200, 150), the check box at (30, 40) in it
    // and the tip's offset (25, 20) give (255, 210).
    EXPECT_EQ(tip.pos(), QPoint(200 + 30 + 25, 150 + 40 + 20));
    auto* label = dynamic_cast<QLabel*>(&tip);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), LONG_TIP);
    // Wrapped at 180 pixels of text with 5 around it: narrower than the text on one line.
    const QFontMetrics metrics(label->font());
    // Shows that the tip has to wrap: on one line the text is wider than 180, yet the window may
    // be at most 180 + 10 = 190 wide and must be at least two lines high.
    EXPECT_GT(metrics.horizontalAdvance(LONG_TIP), 180);
    EXPECT_LE(tip.width(), 180 + 2 * 5);
    EXPECT_GE(tip.height(), 2 * metrics.lineSpacing() + 2 * 5);
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignLeft));
}

TEST_F(ToolTipTest, LeavingOrPressingHidesTheTipAndCancelsAPendingOne) {
    ui::ToolTip& tooltip = tooltip_of(*check);
    // Each way of ending is tried twice, first on a visible tip and then on one still waiting,
    // because the two states are cancelled differently: one has a window to remove, the other only
    // a wait to stop.
    const std::vector<std::pair<const char*, std::function<void()>>> ends = {
        {"leave", [&] { leave(*check); }},
        {"click", [&] { QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"right click", [&] { QTest::mouseClick(check, Qt::RightButton, {}, QPoint(5, 5)); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        enter(*check);
        ASSERT_TRUE(pump_until([&] { return tooltip.tip_window() != nullptr; }));
        end();
        EXPECT_EQ(tooltip.tip_window(), nullptr);
        EXPECT_EQ(visible_tips(), 0);

        enter(*check);
        EXPECT_TRUE(tooltip.pending());
        end();
        EXPECT_FALSE(tooltip.pending());
        EXPECT_EQ(tooltip.tip_window(), nullptr);
    }
}

// The pointer itself, over a disabled button: its tip is what tells why it is disabled.
TEST_F(ToolTipTest, ThePointerRestingOnADisabledButtonShowsItsTip) {
    ui::ToolTip& tooltip = tooltip_of(*button);
    // Starts outside the button, which lies at (30, 100), so that the next move crosses its edge
    // and counts as entering it.
    QTest::mouseMove(window.get(), QPoint(5, 5));
    QTest::mouseMove(button, QPoint(5, 5));
    ASSERT_TRUE(pump_until([&] { return tooltip.tip_window() != nullptr; }));
    EXPECT_EQ(tooltip.tip_window()->pos(), button->mapToGlobal(QPoint(0, 0)) + QPoint(25, 20));
    QTest::mouseMove(window.get(), QPoint(300, 180));
    EXPECT_TRUE(pump_until([&] { return tooltip.tip_window() == nullptr; }));
}

TEST_F(ToolTipTest, OneTipAtATimeAndItEndsWithItsWidget) {
    ui::ToolTip& tooltip = tooltip_of(*button);
    EXPECT_EQ(&ui::attach_tooltip(*button, "Comes with the panel viewer"), &tooltip)
        << "attaching again changes the text of the same tooltip";
    EXPECT_EQ(ui::tooltip_text(*button), "Comes with the panel viewer");

    enter(*button);
    ASSERT_TRUE(pump_until([&] { return tooltip.tip_window() != nullptr; }));
    enter(*button);  // entered again without leaving: the tip is shown anew, not twice
    // Waits out the delay started by the second entry; only then could a second window stand
    // beside the first.
    ASSERT_TRUE(pump_until([&] { return !tooltip.pending(); }));
    EXPECT_EQ(visible_tips(), 1);

    // A QPointer turns null when its object is destroyed, so it can still be checked after the
    // window has gone; a plain pointer would dangle.
    const QPointer<QWidget> tip = tooltip.tip_window();
    ASSERT_FALSE(tip.isNull());
    window.reset();
    EXPECT_TRUE(tip.isNull());
    EXPECT_EQ(visible_tips(), 0);
}

}  // namespace
}  // namespace panelora::test
