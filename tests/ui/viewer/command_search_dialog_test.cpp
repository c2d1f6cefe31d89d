#include "ui/viewer/command_search_dialog.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "core/formats/text.hpp"
#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

std::vector<std::string> rows_of(const QListWidget& list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list.count(); ++i) {
        rows.push_back(list.item(i)->text().toStdString());
    }
    return rows;
}

// A dialog over a short list of commands, shown offscreen.
class CommandSearchDialogTest : public testing::Test {
  protected:
    CommandSearchDialogTest() {
        dialog.open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    ui::CommandFilter filter{{"sim/lights/landing_lights_on", "sim/lights/beacon_toggle",
                              "sim/gear/toggle", "laminar/B738/LIGHTS/taxi_toggle"}};
    ui::CommandSearchDialog dialog{nullptr, "Learn Click - Search Command", filter};
};

TEST_F(CommandSearchDialogTest, TypingFiltersAndEnterChoosesTheTypedTextOrTheSelectedRow) {
    EXPECT_EQ(dialog.windowTitle(), "Learn Click - Search Command");
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(rows_of(*dialog.list_commands).size(), 4U);
    EXPECT_FALSE(dialog.result().has_value());

    QTest::keyClicks(dialog.entry_search, "TOGG");
    EXPECT_EQ(rows_of(*dialog.list_commands),
              (std::vector<std::string>{"sim/lights/beacon_toggle", "sim/gear/toggle",
                                        "laminar/B738/LIGHTS/taxi_toggle"}));
    EXPECT_EQ(dialog.list_commands->currentRow(), -1) << "nothing selected: Enter takes the text";

    // Down twice, Up once: the first row; Up stops there.
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);
    EXPECT_EQ(dialog.list_commands->currentRow(), 1);
    QTest::keyClick(dialog.entry_search, Qt::Key_Up);
    QTest::keyClick(dialog.entry_search, Qt::Key_Up);
    EXPECT_EQ(dialog.list_commands->currentRow(), 0);
    EXPECT_EQ(dialog.entry_search->text(), "TOGG") << "the arrows do not edit the field";

    // Typing again filters again and drops the selection.
    QTest::keyClicks(dialog.entry_search, "le");
    EXPECT_EQ(rows_of(*dialog.list_commands).size(), 3U);
    EXPECT_TRUE(dialog.list_commands->selectedItems().isEmpty());
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);  // the last row stops it
    QTest::keyClick(dialog.entry_search, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), "laminar/B738/LIGHTS/taxi_toggle");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);

    // Nothing selected: the typed text, trimmed; a command the list does not know is taken too.
    dialog.open();
    dialog.entry_search->setText("  sim/custom/my_command \t");
    EXPECT_EQ(dialog.list_commands->count(), 0);
    QTest::keyClick(dialog.entry_search, Qt::Key_Enter);
    EXPECT_EQ(dialog.result(), "sim/custom/my_command");
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(CommandSearchDialogTest, EscapeOrCancelGivesNoCommandAndBlankTextChoosesNothing) {
    QTest::keyClicks(dialog.entry_search, "gear");
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);
    QTest::keyClick(dialog.entry_search, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.result().has_value());
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Rejected);

    // A cancel after an earlier choice leaves no stale command behind.
    dialog.open();
    dialog.entry_search->setText("gear");
    QTest::mouseClick(dialog.btn_select, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), "sim/gear/toggle");
    dialog.open();
    QTest::mouseClick(dialog.btn_cancel, Qt::LeftButton);
    EXPECT_FALSE(dialog.result().has_value());

    dialog.open();
    dialog.entry_search->setText("   ");
    QTest::keyClick(dialog.entry_search, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "no command to take";
    EXPECT_FALSE(dialog.result().has_value());
}

TEST_F(CommandSearchDialogTest, CopyPutsTheSelectionOrTheTypedTextOnTheClipboard) {
    QTest::keyClicks(dialog.entry_search, "lights");
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);
    QTest::keyClick(dialog.entry_search, Qt::Key_Down);
    QTest::mouseClick(dialog.btn_copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sim/lights/beacon_toggle");
    auto boxes = message_boxes(dialog);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Copied");
    EXPECT_EQ(boxes[0]->text(), "Copied to clipboard:\nsim/lights/beacon_toggle");
    boxes[0]->close();
    EXPECT_TRUE(dialog.isVisible()) << "copying does not choose";
    EXPECT_FALSE(dialog.result().has_value());

    dialog.entry_search->setText(" sim/typed ");
    QTest::mouseClick(dialog.btn_copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sim/typed");
    boxes = message_boxes(dialog);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->text(), "Copied to clipboard:\nsim/typed");
    boxes[0]->close();
}

// The learn flow's way: exec() returns with the choice made, over the whole catalogue.
TEST(CommandSearchDialogCatalogueTest, ExecReturnsTheChoiceAndTheListStopsAt101) {
    ui::CommandSearchDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Search Command");
    EXPECT_EQ(dialog.size(), QSize(500, 400));
    std::vector<std::string> seen_rows;
    std::vector<std::string> gear_rows;
    QTimer::singleShot(0, &dialog, [&] {
        seen_rows = rows_of(*dialog.list_commands);
        QTest::keyClicks(dialog.entry_search, "Gear");
        gear_rows = rows_of(*dialog.list_commands);
        QTest::keyClick(dialog.entry_search, Qt::Key_Down);
        QTest::keyClick(dialog.entry_search, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);

    EXPECT_EQ(seen_rows.size(), 101U);
    EXPECT_EQ(seen_rows.front(), "sim/none/none");
    ASSERT_FALSE(gear_rows.empty());
    EXPECT_LE(gear_rows.size(), 101U);
    for (const std::string& row : gear_rows) {
        EXPECT_TRUE(core::contains(core::to_lower(row), "gear")) << row;
    }
    EXPECT_EQ(dialog.result(), gear_rows.front());
}

}  // namespace
}  // namespace panelora::test
