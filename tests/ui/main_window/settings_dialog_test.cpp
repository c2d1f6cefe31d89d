/*
 * Opens the settings dialog from the main window and checks which ports it accepts, what it stores
 * and which message boxes it raises. A typed port is read when Save is clicked and reaches the
 * store through the session's settings writer, so each test flushes that writer before reading
 * "WSPort" back.
 */
#include "ui/main_window/settings_dialog.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

using SettingsDialogTest = DesktopFixture;

// Clicks the settings button and pumps until the dialog is visible. The window may not have a
// dialog yet, so the pointer is tested before isVisible() is called on it.
ui::SettingsDialog& open_dialog(ui::ServerGUI& gui) {
    click(gui, "SettingsButton");
    EXPECT_TRUE(pump_until(
        [&] { return gui.settings_dialog() != nullptr && gui.settings_dialog()->isVisible(); }));
    return *gui.settings_dialog();
}

TEST_F(SettingsDialogTest, APortOutsideOneTo65535IsRefusedAndNothingIsStored) {
    ui::ServerGUI& gui = open_window();
    ui::SettingsDialog& dialog = open_dialog(gui);
    EXPECT_EQ(dialog.windowTitle(), "Server Settings");
    EXPECT_EQ(dialog.width(), 400);
    // As high as its fields: the buttons right under the note below the port.
    const auto& port = child<QLineEdit>(dialog, "WebSocketPort");
    // The lower edge of the field is converted to the dialog's coordinates, because its own
    // position is relative to its parent widget. With that edge at 200 and the button's top at
    // 260, the gap is 60, within the limit of 90.
    const int below_port = port.mapTo(&dialog, QPoint(0, port.height())).y();
    EXPECT_LT(child<QPushButton>(dialog, "SaveButton").geometry().top() - below_port, 90)
        << "no dead space above the buttons";
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(child<QLineEdit>(dialog, "WebSocketPort").text(), "8080");
    EXPECT_EQ(dialog.findChild<QCheckBox*>("VerifyFirewall"), nullptr)
        << "the firewall check is Windows' alone";

    for (const char* typed : {"0", "65536", "abc"}) {
        SCOPED_TRACE(typed);
        child<QLineEdit>(dialog, "WebSocketPort").setText(typed);
        click(dialog, "SaveButton");
        const auto boxes = message_boxes(dialog);
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0]->windowTitle(), "Invalid Port");
        EXPECT_EQ(boxes[0]->text(), "Port must be a number between 1 and 65535.");
        // Closed before the next value is typed, so that the single box expected in each round is
        // the one raised by that round.
        boxes[0]->close();
        EXPECT_TRUE(dialog.isVisible());
    }
    session().settings_writer().flush();
    // The fallback "unset" comes back only if there is no entry at all, and the flush has already
    // let any pending write through.
    EXPECT_EQ(settings.get_reg_value("WSPort", "unset"), "unset");
}

TEST_F(SettingsDialogTest, ANewPortIsStoredAndNeedsARestart) {
    ui::ServerGUI& gui = open_window();
    ui::SettingsDialog& dialog = open_dialog(gui);
    // The blanks around the number are accepted and dropped: the store receives the number 9000.
    child<QLineEdit>(dialog, "WebSocketPort").setText(" 9000 ");
    click(dialog, "SaveButton");

    EXPECT_FALSE(dialog.isVisible());
    session().settings_writer().flush();
    EXPECT_EQ(settings.get_reg_value("WSPort", 0), 9000);
    // This box is looked up under the main window, as the dialog has already closed by then.
    const auto boxes = message_boxes(gui);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Restart Required");
    EXPECT_EQ(boxes[0]->text().toStdString(),
              "WebSocket port changed from 8080 to 9000.\n\n"
              "Please restart the server for the change to take effect.");
    boxes[0]->close();

    // Saving the same port again needs no restart, and the dialog starts from the new value.
    ui::SettingsDialog& again = open_dialog(gui);
    EXPECT_EQ(child<QLineEdit>(again, "WebSocketPort").text(), "9000");
    click(again, "SaveButton");
    EXPECT_FALSE(again.isVisible());
    EXPECT_TRUE(message_boxes(gui).empty());
}

TEST_F(SettingsDialogTest, CancelStoresNothing) {
    ui::ServerGUI& gui = open_window();
    ui::SettingsDialog& dialog = open_dialog(gui);
    // The port 9100 would pass the range check, so only the cancelling keeps it out of the store.
    child<QLineEdit>(dialog, "WebSocketPort").setText("9100");
    click(dialog, "CancelButton");
    EXPECT_FALSE(dialog.isVisible());
    session().settings_writer().flush();
    EXPECT_EQ(settings.get_reg_value("WSPort", "unset"), "unset");
}

}  // namespace
}  // namespace panelora::test
