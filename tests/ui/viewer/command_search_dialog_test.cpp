#include "ui/viewer/command_search_dialog.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <optional>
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
    QLineEdit& field() { return child<QLineEdit>(dialog, "SearchField"); }
    QListWidget& list() { return child<QListWidget>(dialog, "CommandList"); }
};

TEST_F(CommandSearchDialogTest, TypingFiltersAndEnterChoosesTheTypedTextOrTheSelectedRow) {
    EXPECT_EQ(dialog.windowTitle(), "Learn Click - Search Command");
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(rows_of(list()).size(), 4U);
    EXPECT_FALSE(dialog.result().has_value());

    QTest::keyClicks(&field(), "TOGG");
    EXPECT_EQ(rows_of(list()),
              (std::vector<std::string>{"sim/lights/beacon_toggle", "sim/gear/toggle",
                                        "laminar/B738/LIGHTS/taxi_toggle"}));
    EXPECT_EQ(list().currentRow(), -1) << "nothing selected: Enter takes the text";

    // Down twice, Up once: the first row; Up stops there.
    QTest::keyClick(&field(), Qt::Key_Down);
    QTest::keyClick(&field(), Qt::Key_Down);
    EXPECT_EQ(list().currentRow(), 1);
    QTest::keyClick(&field(), Qt::Key_Up);
    QTest::keyClick(&field(), Qt::Key_Up);
    EXPECT_EQ(list().currentRow(), 0);
    EXPECT_EQ(field().text(), "TOGG") << "the arrows do not edit the field";

    // Typing again filters again and drops the selection.
    QTest::keyClicks(&field(), "le");
    EXPECT_EQ(rows_of(list()).size(), 3U);
    EXPECT_TRUE(list().selectedItems().isEmpty());
    QTest::keyClick(&field(), Qt::Key_Down);
    QTest::keyClick(&field(), Qt::Key_Down);
    QTest::keyClick(&field(), Qt::Key_Down);
    QTest::keyClick(&field(), Qt::Key_Down);  // the last row stops it
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), "laminar/B738/LIGHTS/taxi_toggle");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Accepted);

    // Nothing selected: the typed text, trimmed; a command the list does not know is taken too.
    dialog.open();
    field().setText("  sim/custom/my_command \t");
    EXPECT_EQ(list().count(), 0);
    QTest::keyClick(&field(), Qt::Key_Enter);
    EXPECT_EQ(dialog.result(), "sim/custom/my_command");
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(CommandSearchDialogTest, EscapeOrCancelGivesNoCommandAndBlankTextChoosesNothing) {
    QTest::keyClicks(&field(), "gear");
    QTest::keyClick(&field(), Qt::Key_Down);
    QTest::keyClick(&field(), Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.result().has_value());
    EXPECT_EQ(dialog.QDialog::result(), QDialog::Rejected);

    // A cancel after an earlier choice leaves no stale command behind.
    dialog.open();
    field().setText("gear");
    click(dialog, "SelectButton");
    EXPECT_EQ(dialog.result(), "sim/gear/toggle");
    dialog.open();
    click(dialog, "CancelButton");
    EXPECT_FALSE(dialog.result().has_value());

    dialog.open();
    field().setText("   ");
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "no command to take";
    EXPECT_FALSE(dialog.result().has_value());
}

TEST_F(CommandSearchDialogTest, CopyPutsTheSelectionOrTheTypedTextOnTheClipboard) {
    QTest::keyClicks(&field(), "lights");
    QTest::keyClick(&field(), Qt::Key_Down);
    QTest::keyClick(&field(), Qt::Key_Down);
    click(dialog, "CopyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sim/lights/beacon_toggle");
    auto boxes = message_boxes(dialog);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Copied");
    EXPECT_EQ(boxes[0]->text(), "Copied to clipboard:\nsim/lights/beacon_toggle");
    boxes[0]->close();
    EXPECT_TRUE(dialog.isVisible()) << "copying does not choose";
    EXPECT_FALSE(dialog.result().has_value());

    field().setText(" sim/typed ");
    click(dialog, "CopyButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sim/typed");
    boxes = message_boxes(dialog);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->text(), "Copied to clipboard:\nsim/typed");
    boxes[0]->close();
}

// Over the whole catalogue, as the learn mode opens it: finished comes with the choice made.
TEST(CommandSearchDialogCatalogueTest, FinishedComesWithTheChoiceAndTheListStopsAt101) {
    ui::CommandSearchDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Search Command");
    EXPECT_EQ(dialog.size(), QSize(500, 400));
    std::optional<std::string> finished_with;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished_with = dialog.result(); });
    dialog.open();
    auto& field = child<QLineEdit>(dialog, "SearchField");
    auto& list = child<QListWidget>(dialog, "CommandList");
    const std::vector<std::string> seen_rows = rows_of(list);
    QTest::keyClicks(&field, "Gear");
    const std::vector<std::string> gear_rows = rows_of(list);
    QTest::keyClick(&field, Qt::Key_Down);
    QTest::keyClick(&field, Qt::Key_Return);

    EXPECT_EQ(seen_rows.size(), 101U);
    EXPECT_EQ(seen_rows.front(), "sim/none/none");
    ASSERT_FALSE(gear_rows.empty());
    EXPECT_LE(gear_rows.size(), 101U);
    for (const std::string& row : gear_rows) {
        EXPECT_TRUE(core::contains(core::to_lower(row), "gear")) << row;
    }
    ASSERT_TRUE(finished_with.has_value());
    EXPECT_EQ(*finished_with, gear_rows.front());
}

}  // namespace
}  // namespace panelora::test
