#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <stdexcept>
#include <string>

#include "support/ws_client.hpp"
#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

using testing::HasSubstr;

std::string text_of(const QLabel* label) {
    return label->text().toStdString();
}

std::vector<std::string> view_lines(const QPlainTextEdit& view) {
    std::vector<std::string> lines;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        lines.push_back(block.text().toStdString());
    }
    return lines;
}

using ServerGUITest = DesktopFixture;

TEST_F(ServerGUITest, TheXplaneBadgeFollowsTheProcessAndTheSubscriptions) {
    // The subscription manager looks for X-Plane every 3 s: long enough to see the window
    // notice the process before the subscriptions go out.
    config.SUBSCRIPTION_REFRESH_SECONDS = 3.0;
    ui::ServerGUI& gui = open_window();
    EXPECT_TRUE(pump_until([&] { return text_of(gui.lbl_xplane) == "X-Plane: Not Running"; }));
    EXPECT_THAT(gui.lbl_xplane->styleSheet().toStdString(), HasSubstr("#f44336"));
    EXPECT_EQ(text_of(gui.lbl_msfs), "MSFS: N/A (Linux)");

    // The process appears; the subscriptions are not sent yet.
    probes.xplane = true;
    EXPECT_TRUE(pump_until([&] { return text_of(gui.lbl_xplane) == "X-Plane: Detected"; }));
    EXPECT_THAT(gui.lbl_xplane->styleSheet().toStdString(), HasSubstr("#ffa500"));
    EXPECT_FALSE(service->components().subscription_manager().subscriptions_active());

    // At its next pass the manager subscribes.
    EXPECT_TRUE(pump_until([&] { return text_of(gui.lbl_xplane) == "X-Plane: Connected"; }));
    EXPECT_TRUE(xplane.receive(std::chrono::seconds(1)));
    EXPECT_THAT(gui.lbl_xplane->styleSheet().toStdString(), HasSubstr("#4caf50"));

    probes.xplane = false;
    EXPECT_TRUE(pump_until([&] { return text_of(gui.lbl_xplane) == "X-Plane: Not Running"; }));
}

TEST_F(ServerGUITest, TheClientsBadgeCountsTheTablets) {
    ui::ServerGUI& gui = open_window();
    {
        WsTestClient first(service->ws_port());
        WsTestClient second(service->ws_port());
        EXPECT_TRUE(pump_until([&] { return text_of(gui.lbl_clients) == "Clients: 2"; }));
    }
    EXPECT_TRUE(pump_until([&] { return text_of(gui.lbl_clients) == "Clients: 0"; }));
}

TEST_F(ServerGUITest, TheAddressLineCarriesTheAddressAndTheQrCodeTheCockpitPage) {
    ui::ServerGUI& gui = open_window();
    EXPECT_TRUE(pump_until([&] {
        return text_of(gui.lbl_ip) == "Server IP to type if autodetection fails: 192.0.2.10";
    }));
    const std::string address = "http://192.0.2.10:" + std::to_string(service->ws_port()) + "/";
    EXPECT_TRUE(pump_until([&] { return gui.qr_text() == address; }));
    ASSERT_NE(gui.lbl_qr->pixmap().width(), 0);
    EXPECT_EQ(gui.lbl_qr->pixmap().size(), QSize(150, 150));
}

TEST_F(ServerGUITest, ThePortConflictWarningShowsAndHides) {
    ui::ServerGUI& gui = open_window();
    EXPECT_FALSE(gui.lbl_conflict->isVisible());

    state.set_port_conflicts({{8080, "nginx"}, {49005, "System"}});
    EXPECT_TRUE(pump_until([&] { return gui.lbl_conflict->isVisible(); }));
    EXPECT_EQ(text_of(gui.lbl_conflict), "!!! PORT CONFLICT: 8080, 49005 !!!");

    state.set_port_conflicts({});
    EXPECT_TRUE(pump_until([&] { return !gui.lbl_conflict->isVisible(); }));
}

TEST_F(ServerGUITest, LogLinesAppearInOrderAndTheViewKeepsTheNewest) {
    ui::ServerGUI& gui = open_window();
    for (int i = 0; i < 300; ++i) {
        core::log("[Test] line ", i);
    }
    EXPECT_TRUE(pump_until([&] {
        const auto lines = view_lines(*gui.log_area);
        return !lines.empty() && lines.back() == "[Test] line 299";
    }));
    std::vector<std::string> ours;
    for (const std::string& line : view_lines(*gui.log_area)) {
        if (line.starts_with("[Test] line ")) {
            ours.push_back(line);
        }
    }
    ASSERT_EQ(ours.size(), 300U);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(ours[static_cast<std::size_t>(i)], "[Test] line " + std::to_string(i));
    }

    // A flood beyond what the view keeps: the oldest lines leave it, the newest stay.
    const std::size_t limit = ui::ServerGUI::LOG_VIEW_LINES;
    for (std::size_t i = 0; i < limit + 500; ++i) {
        log_queue.push("flood " + std::to_string(i));
    }
    EXPECT_TRUE(pump_until([&] { return log_queue.empty(); }));
    QTest::qWait(ui::ServerGUI::LOG_INTERVAL_MS * 2);
    const auto lines = view_lines(*gui.log_area);
    EXPECT_EQ(lines.size(), limit);
    EXPECT_EQ(lines.front(), "flood 500");
    EXPECT_EQ(lines.back(), "flood " + std::to_string(limit + 499));

    // "Copy Logs" copies exactly what the view holds.
    QTest::mouseClick(gui.btn_copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), gui.log_area->toPlainText());
    const auto boxes = message_boxes(gui);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Copied");
    EXPECT_EQ(boxes[0]->text(), "Log copied to clipboard!");
}

TEST_F(ServerGUITest, AFailingActionLogsQueueErrorAndTheNextOneStillRuns) {
    ui::ServerGUI& gui = open_window();
    bool later_ran = false;
    gui.gui_queue().post([] { throw std::runtime_error("the action broke"); });
    gui.gui_queue().post([&] { later_ran = true; });

    EXPECT_TRUE(pump_until([&] { return later_ran; }));
    EXPECT_TRUE(pump_until(
        [&] { return gui.log_area->toPlainText().contains("Queue Error: the action broke"); }));
}

TEST_F(ServerGUITest, DebugModeIsStoredAndStartsTheLogFile) {
    ui::ServerGUI& gui = open_window();
    ASSERT_FALSE(gui.var_debug->isChecked());
    EXPECT_FALSE(capture.log_path());

    QTest::mouseClick(gui.var_debug, Qt::LeftButton);

    EXPECT_TRUE(state.DEBUG_MODE);
    gui.settings_writer().flush();
    EXPECT_EQ(settings.get_reg_value("DebugMode", 0), 1);
    ASSERT_TRUE(capture.log_path());
    capture.flush();
    EXPECT_THAT(read_file(*capture.log_path()), HasSubstr("Debug Mode: On"));

    QTest::mouseClick(gui.var_debug, Qt::LeftButton);
    EXPECT_FALSE(state.DEBUG_MODE);
    gui.settings_writer().flush();
    EXPECT_EQ(settings.get_reg_value("DebugMode", 1), 0);
}

TEST_F(ServerGUITest, TheStartOptionsAreStoredAndStartAtLoginWritesTheEntry) {
    ui::ServerGUI& gui = open_window();
    const auto entry = dir / "autostart" / "panelora-server.desktop";

    QTest::mouseClick(gui.var_minimized, Qt::LeftButton);
    QTest::mouseClick(gui.var_autostart, Qt::LeftButton);

    gui.settings_writer().flush();
    EXPECT_EQ(settings.get_reg_value("StartMinimized", 0), 1);
    EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(entry); }));
    EXPECT_THAT(read_file(entry), HasSubstr("Exec="));

    QTest::mouseClick(gui.var_autostart, Qt::LeftButton);
    EXPECT_TRUE(pump_until([&] { return !std::filesystem::exists(entry); }));
}

TEST_F(ServerGUITest, StartMinimizedNeverShowsTheWindow) {
    settings.set_reg_value("StartMinimized", 1);
    ui::ServerGUI& gui = open_window();
    EXPECT_TRUE(gui.var_minimized->isChecked());
    // Offscreen there is no tray: the window goes to the task bar instead.
    EXPECT_TRUE(gui.isMinimized());
}

TEST_F(ServerGUITest, ClosingTheWindowKeepsTheServiceAnswering) {
    ui::ServerGUI& gui = open_window();
    ASSERT_TRUE(pump_until([&] { return gui.isVisible(); }));

    EXPECT_TRUE(gui.close() == false);  // the close is turned into hiding
    EXPECT_TRUE(gui.isMinimized());
    EXPECT_TRUE(state.SERVER_RUNNING);
    EXPECT_FALSE(exit_code);

    WsTestClient tablet(service->ws_port());
    EXPECT_TRUE(tablet.wait_for([](const Json& message) { return message.contains("status"); }));
    EXPECT_TRUE(pump_until([&] { return text_of(gui.lbl_clients) == "Clients: 1"; }));

    // The tray's words come through the queue: "restore" brings the window back.
    gui.gui_queue().post(ui::GuiWord::restore);
    EXPECT_TRUE(pump_until([&] { return !gui.isMinimized() && gui.isVisible(); }));
    EXPECT_TRUE(
        pump_until([&] { return gui.log_area->toPlainText().contains("Restoring window..."); }));
}

TEST_F(ServerGUITest, QuittingWaitsForAnAddonBeingWritten) {
    ui::ServerGUI& gui = open_window();
    auto writing = std::make_unique<core::BusyCounter::Scope>(&state.addon_file_work);

    QTest::mouseClick(gui.btn_exit, Qt::LeftButton);
    EXPECT_TRUE(pump_until(
        [&] { return gui.log_area->toPlainText().contains("Finishing the add-on install..."); }));
    QTest::qWait(300);
    EXPECT_FALSE(exit_code);
    EXPECT_TRUE(state.SERVER_RUNNING);

    writing.reset();
    EXPECT_TRUE(pump_until([&] { return exit_code.has_value(); }));
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(state.SERVER_RUNNING);
}

TEST_F(ServerGUITest, TheTrayQuitWordEndsTheProgramWithZero) {
    ui::ServerGUI& gui = open_window();
    gui.gui_queue().post(ui::GuiWord::quit);
    EXPECT_TRUE(pump_until([&] { return exit_code.has_value(); }));
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(state.SERVER_RUNNING);
    EXPECT_FALSE(gui.isVisible());
}

TEST_F(ServerGUITest, AdminModeNeedsTheMachinesUuid) {
    write_file(dir / "machine-id", "4c4c4544004d3510804cb4c04f4e4d32\n");
    config.deployment.AdminMachineId = "4C4C4544-004D-3510-804C-B4C04F4E4D32";
    EXPECT_TRUE(open_window().is_admin_machine());
}

TEST_F(ServerGUITest, AnotherMachineIsNoAdmin) {
    write_file(dir / "machine-id", "00000000000000000000000000000001\n");
    config.deployment.AdminMachineId = "4C4C4544-004D-3510-804C-B4C04F4E4D32";
    EXPECT_FALSE(open_window().is_admin_machine());
}

}  // namespace
}  // namespace panelora::test
