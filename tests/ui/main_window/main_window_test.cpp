/*
 * Exercises the main window together with its service: a test changes a probe, the shared state, a
 * client connection or the action queue, then pumps the event loop until the labels, the log view
 * or the exit code follow. Configuration, files and stored options that matter at start are set
 * before the window opens. Settings go through a writer, so it is flushed before the store is read
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/ports.hpp"
#include "support/ws_client.hpp"
#include "ui/database_viewer/database_viewer.hpp"
#include "ui/desktop_fixture.hpp"
#include "ui/layout_editor/layout_editor.hpp"
#include "ui/viewer/desktop_viewer.hpp"

namespace panelora::test {
namespace {

using testing::HasSubstr;

std::string text_of(const QLabel& label) {
    return label.text().toStdString();
}

QLabel& badge(const ui::ServerGUI& gui, const char* name) {
    return child<QLabel>(gui, name);
}

// Each text block is one log line. A Qt document has at least one block, so an empty view gives
// one empty string and not an empty list.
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
    EXPECT_TRUE(
        pump_until([&] { return text_of(badge(gui, "XPlaneBadge")) == "X-Plane: Not Running"; }));
    EXPECT_THAT(badge(gui, "XPlaneBadge").styleSheet().toStdString(), HasSubstr("#f44336"));
    EXPECT_EQ(text_of(badge(gui, "MsfsBadge")), "MSFS: N/A (Linux)");

    // The process appears; the subscriptions are not sent yet.
    probes.xplane = true;
    EXPECT_TRUE(
        pump_until([&] { return text_of(badge(gui, "XPlaneBadge")) == "X-Plane: Detected"; }));
    EXPECT_THAT(badge(gui, "XPlaneBadge").styleSheet().toStdString(), HasSubstr("#ffa500"));
    EXPECT_FALSE(port().status().subscriptions_active);

    // At its next pass the manager subscribes.
    EXPECT_TRUE(
        pump_until([&] { return text_of(badge(gui, "XPlaneBadge")) == "X-Plane: Connected"; }));
    // The badge only reports what the program believes; this checks that something really arrived
    // on the simulator's side.
    EXPECT_TRUE(xplane.receive(std::chrono::seconds(1)));
    EXPECT_THAT(badge(gui, "XPlaneBadge").styleSheet().toStdString(), HasSubstr("#4caf50"));

    // Losing the process is enough for the red badge, since xplane_badge gives "Not Running"
    // whatever its second flag says.
    probes.xplane = false;
    EXPECT_TRUE(
        pump_until([&] { return text_of(badge(gui, "XPlaneBadge")) == "X-Plane: Not Running"; }));
}

TEST_F(ServerGUITest, TheClientsBadgeCountsTheTablets) {
    ui::ServerGUI& gui = open_window();
    {
        // Both clients live only to the end of this block; their destruction is what brings the
        // count from 2 back to 0.
        WsTestClient first(port().ws_port());
        WsTestClient second(port().ws_port());
        EXPECT_TRUE(
            pump_until([&] { return text_of(badge(gui, "ClientsBadge")) == "Clients: 2"; }));
    }
    EXPECT_TRUE(pump_until([&] { return text_of(badge(gui, "ClientsBadge")) == "Clients: 0"; }));
}

TEST_F(ServerGUITest, TheAddressLineCarriesTheAddressAndTheQrCodeTheCockpitPage) {
    ui::ServerGUI& gui = open_window();
    EXPECT_TRUE(pump_until([&] {
        return text_of(badge(gui, "Address")) ==
               "Server IP to type if autodetection fails: 192.0.2.10";
    }));
    // The port is read from the running service, so the expected address follows whichever port it
    // listens on.
    const std::string address = "http://192.0.2.10:" + std::to_string(port().ws_port()) + "/";
    EXPECT_TRUE(pump_until([&] { return gui.qr_text() == address; }));
    ASSERT_NE(badge(gui, "QrCode").pixmap().width(), 0);
    EXPECT_EQ(badge(gui, "QrCode").pixmap().size(), QSize(150, 150));
}

TEST_F(ServerGUITest, ThePortConflictWarningShowsAndHides) {
    ui::ServerGUI& gui = open_window();
    EXPECT_FALSE(badge(gui, "Conflict").isVisible());

    state.set_port_conflicts({{8080, "nginx"}, {49005, "System"}});
    EXPECT_TRUE(pump_until([&] { return badge(gui, "Conflict").isVisible(); }));
    EXPECT_EQ(text_of(badge(gui, "Conflict")), "!!! PORT CONFLICT: 8080, 49005 !!!");

    state.set_port_conflicts({});
    EXPECT_TRUE(pump_until([&] { return !badge(gui, "Conflict").isVisible(); }));
}

TEST_F(ServerGUITest, LogLinesAppearInOrderAndTheViewKeepsTheNewest) {
    ui::ServerGUI& gui = open_window();
    for (int i = 0; i < 300; ++i) {
        core::log("[Test] line ", i);
    }
    EXPECT_TRUE(pump_until([&] {
        const auto lines = view_lines(child<QPlainTextEdit>(gui, "LogView"));
        return !lines.empty() && lines.back() == "[Test] line 299";
    }));
    std::vector<std::string> ours;
    // Other parts of the program may log in between, so only lines with the test's prefix are kept
    // before count and order are checked.
    for (const std::string& line : view_lines(child<QPlainTextEdit>(gui, "LogView"))) {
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
    // The lines are numbered 0 to limit + 499. Keeping the newest limit of them leaves "flood 500"
    // at the top, and the 300 earlier test lines are pushed out as well.
    for (std::size_t i = 0; i < limit + 500; ++i) {
        log_queue.push("flood " + std::to_string(i));
    }
    EXPECT_TRUE(pump_until([&] { return log_queue.empty(); }));
    // An empty queue only shows that the lines were taken out; two more log intervals leave time
    // for them to reach the view.
    QTest::qWait(ui::ServerGUI::LOG_INTERVAL_MS * 2);
    const auto lines = view_lines(child<QPlainTextEdit>(gui, "LogView"));
    EXPECT_EQ(lines.size(), limit);
    EXPECT_EQ(lines.front(), "flood 500");
    EXPECT_EQ(lines.back(), "flood " + std::to_string(limit + 499));

    // "Copy Logs" copies exactly what the view holds.
    click(gui, "CopyLogs");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              child<QPlainTextEdit>(gui, "LogView").toPlainText());
    const auto boxes = message_boxes(gui);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Copied");
    EXPECT_EQ(boxes[0]->text(), "Log copied to clipboard!");
}

TEST_F(ServerGUITest, AFailingActionLogsQueueErrorAndTheNextOneStillRuns) {
    ui::ServerGUI& gui = open_window();
    bool later_ran = false;
    // Both actions are queued before the event loop is pumped, so the second can only run if the
    // exception from the first is caught without dropping the rest of the queue.
    session().gui_queue().post([] { throw std::runtime_error("the action broke"); });
    session().gui_queue().post([&] { later_ran = true; });

    EXPECT_TRUE(pump_until([&] { return later_ran; }));
    EXPECT_TRUE(pump_until([&] {
        return child<QPlainTextEdit>(gui, "LogView")
            .toPlainText()
            .contains("Queue Error: the action broke");
    }));
}

TEST_F(ServerGUITest, DebugModeIsStoredAndStartsTheLogFile) {
    ui::ServerGUI& gui = open_window();
    ASSERT_FALSE(child<QCheckBox>(gui, "DebugMode").isChecked());
    EXPECT_FALSE(capture.log_path());

    click(gui, "DebugMode");

    EXPECT_TRUE(state.DEBUG_MODE);
    session().settings_writer().flush();
    // The fallback is the opposite of the expected value, here 0 against 1 and further down 1
    // against 0, so a missing entry fails the test and cannot pass for a stored one.
    EXPECT_EQ(settings.get_reg_value("DebugMode", 0), 1);
    ASSERT_TRUE(capture.log_path());
    capture.flush();
    EXPECT_THAT(read_file(*capture.log_path()), HasSubstr("Debug Mode: On"));

    click(gui, "DebugMode");
    EXPECT_FALSE(state.DEBUG_MODE);
    session().settings_writer().flush();
    EXPECT_EQ(settings.get_reg_value("DebugMode", 1), 0);
}

TEST_F(ServerGUITest, TheStartOptionsAreStoredAndStartAtLoginWritesTheEntry) {
    ui::ServerGUI& gui = open_window();
    const auto entry = dir / "autostart" / "panelora-server.desktop";

    click(gui, "StartMinimized");
    click(gui, "StartAtLogin");

    session().settings_writer().flush();
    EXPECT_EQ(settings.get_reg_value("StartMinimized", 0), 1);
    // The entry is waited for, not checked at once, so the test does not depend on the file being
    // written before the click returns. Its removal further down is treated the same way.
    EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(entry); }));
    EXPECT_THAT(read_file(entry), HasSubstr("Exec="));

    click(gui, "StartAtLogin");
    EXPECT_TRUE(pump_until([&] { return !std::filesystem::exists(entry); }));
}

TEST_F(ServerGUITest, StartMinimizedNeverShowsTheWindow) {
    settings.set_reg_value("StartMinimized", 1);
    ui::ServerGUI& gui = open_window();
    EXPECT_TRUE(child<QCheckBox>(gui, "StartMinimized").isChecked());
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

    WsTestClient tablet(port().ws_port());
    // Waiting for a message with "status" shows that the service still sends data to a newly
    // connected tablet, which an accepted connection alone would not prove.
    EXPECT_TRUE(tablet.wait_for([](const Json& message) { return message.contains("status"); }));
    EXPECT_TRUE(pump_until([&] { return text_of(badge(gui, "ClientsBadge")) == "Clients: 1"; }));

    // The tray's words come through the queue: "restore" brings the window back.
    session().gui_queue().post(ui::GuiWord::restore);
    EXPECT_TRUE(pump_until([&] { return !gui.isMinimized() && gui.isVisible(); }));
    EXPECT_TRUE(pump_until([&] {
        return child<QPlainTextEdit>(gui, "LogView").toPlainText().contains("Restoring window...");
    }));
}

TEST_F(ServerGUITest, QuittingWaitsForAnAddonBeingWritten) {
    ui::ServerGUI& gui = open_window();
    // While this scope lives, the program counts as busy with add-on files. Holding it through a
    // pointer lets the test end that work at a chosen moment.
    auto writing = std::make_unique<core::BusyCounter::Scope>(&state.addon_file_work);

    click(gui, "ExitApplication");
    EXPECT_TRUE(pump_until([&] {
        return child<QPlainTextEdit>(gui, "LogView")
            .toPlainText()
            .contains("Finishing the add-on install...");
    }));
    // That something does not happen cannot be pumped for, so the event loop runs for a fixed 300
    // ms in which a premature exit would show.
    QTest::qWait(300);
    EXPECT_FALSE(exit_code);
    EXPECT_TRUE(state.SERVER_RUNNING);

    // Nothing else is clicked after this: the quit asked for earlier must go through by itself
    // once the busy count drops.
    writing.reset();
    EXPECT_TRUE(pump_until([&] { return exit_code.has_value(); }));
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(state.SERVER_RUNNING);
}

TEST_F(ServerGUITest, TheTrayQuitWordEndsTheProgramWithZero) {
    ui::ServerGUI& gui = open_window();
    session().gui_queue().post(ui::GuiWord::quit);
    EXPECT_TRUE(pump_until([&] { return exit_code.has_value(); }));
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(state.SERVER_RUNNING);
    EXPECT_FALSE(gui.isVisible());
}

TEST_F(ServerGUITest, AdminModeNeedsTheMachinesUuid) {
    // The file holds 32 lower-case digits and a newline, while the configured id is in upper case
    // with dashes. They match only because the file's content is converted to that form before the
    // exact comparison.
    write_file(dir / "machine-id", "4c4c4544004d3510804cb4c04f4e4d32\n");
    config.deployment.AdminMachineId = "4C4C4544-004D-3510-804C-B4C04F4E4D32";
    open_window();
    EXPECT_TRUE(session().is_admin_machine());
}

TEST_F(ServerGUITest, AnotherMachineIsNoAdmin) {
    // This id is well formed, so the refusal comes from the comparison and not from a failed
    // conversion.
    write_file(dir / "machine-id", "00000000000000000000000000000001\n");
    config.deployment.AdminMachineId = "4C4C4544-004D-3510-804C-B4C04F4E4D32";
    open_window();
    EXPECT_FALSE(session().is_admin_machine());
}

// The status look and the add-on column's disabling have the workers' quick lane: four slow jobs
// (installs, scans, downloads) holding and queueing on every general thread do not delay them.
TEST_F(ServerGUITest, TheBadgeFollowsXplaneWhileFourSlowJobsHoldTheWorkers) {
    ui::ServerGUI& gui = open_window();
    // The idle state has to be on screen before the workers are blocked; otherwise the later check
    // for any text other than "Not Running" could pass on a label that had not been filled yet.
    ASSERT_TRUE(
        pump_until([&] { return text_of(badge(gui, "XPlaneBadge")) == "X-Plane: Not Running"; }));
    ASSERT_TRUE(
        pump_until([&] { return child<QCheckBox>(gui, "SkunkcraftsUpdater").isEnabled(); }));
    // All four jobs wait on the same shared future, so a single set_value lets go of the running
    // ones and of those that start later.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(workers.post([&] {
            ++started;
            released.wait();
        }));
    }
    ASSERT_TRUE(pump_until([&] { return started >= 2; })) << "both general threads are taken";

    probes.xplane = true;
    // Any text other than "Not Running" will do, because the subscriptions may go out in the
    // meantime and turn "Detected" into "Connected". The time limit is what makes a look stuck
    // behind the blocked jobs fail.
    EXPECT_TRUE(
        pump_until([&] { return text_of(badge(gui, "XPlaneBadge")) != "X-Plane: Not Running"; },
                   std::chrono::milliseconds(1500)));
    EXPECT_TRUE(pump_until([&] { return !child<QCheckBox>(gui, "SkunkcraftsUpdater").isEnabled(); },
                           std::chrono::milliseconds(1500)))
        << "the add-on column is disabled while X-Plane runs";
    release.set_value();
    EXPECT_TRUE(pump_until([&] { return started == 4; }));  // none outlives what it counts in
}

// A service that cannot start (a port it needs is held) says so instead of a window that looks
// like a server.
TEST_F(ServerGUITest, AFailedServiceStartIsReported) {
    // The holder stays in scope until the test ends, so the UDP port is still taken when the
    // service tries to use it.
    auto [holder, port_number] = bound_socket(SOCK_DGRAM, true);
    config.MY_PORT = port_number;
    open_desktop(true, false);  // the service never listens
    ui::ServerGUI& gui = window();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(pump_until([&] {
        for (QMessageBox* shown : message_boxes(gui)) {
            if (shown->windowTitle() == "Panelora Server Error") {
                box = shown;
            }
        }
        return box != nullptr;
    }));
    EXPECT_THAT(box->text().toStdString(), HasSubstr("The server could not start"));
}

// A second start of the program asks this one to show its window, from another thread, also when
// the window sits hidden.
TEST_F(ServerGUITest, ASecondStartBringsTheWindowBack) {
    std::function<void()> show;
    bool withdrawn = false;
    // A filled function hands over the relay that shows the window, and an empty one takes it
    // back. The handler has to be in place before the window opens, since the relay is expected
    // right after that.
    on_show_request = [&](std::function<void()> relay) {
        if (relay) {
            show = std::move(relay);
        } else {
            withdrawn = true;
        }
    };
    ui::ServerGUI& gui = open_window();
    ASSERT_TRUE(show);
    gui.minimize_to_tray();
    ASSERT_TRUE(pump_until([&] { return gui.isMinimized() || !gui.isVisible(); }));
    // The join blocks the GUI thread, so the relay must only leave a request and return. If it
    // waited for the window to be shown, both threads would wait for each other.
    std::thread([&] { show(); }).join();
    EXPECT_TRUE(pump_until([&] { return gui.isVisible() && !gui.isMinimized(); }));
    EXPECT_FALSE(withdrawn);
    desktop.reset();
    EXPECT_TRUE(withdrawn) << "withdrawn before the queue goes";
    show();  // one already under way then reaches nothing
}

// The column texts wrap where a reader expects: between words, in as few lines as the column
// allows; the web page's address, which has no blanks, stays inside the column.
TEST_F(ServerGUITest, TheColumnTextsWrapBetweenWordsAndStayInTheirColumns) {
    config.deployment.WEBSITE_URL = "https://www.panelora.example/download/android-application";
    ui::ServerGUI& gui = open_window();
    ASSERT_TRUE(pump_until([&] { return gui.isVisible(); }));
    // The height the label needs at its present width, divided by the line spacing, gives the
    // number of lines. The integer division drops a small remainder: a height of 36 with a spacing
    // of 17 counts as 2.
    const auto lines = [](const QLabel& label) {
        return label.heightForWidth(label.width()) / label.fontMetrics().lineSpacing();
    };
    const auto& description = child<QLabel>(gui, "PaneloraBridgeDescription");
    EXPECT_LE(lines(description), 2) << "not broken at the hyphen of X-Plane";
    const auto& heading = child<QLabel>(gui, "QrHeading");
    EXPECT_EQ(lines(heading), 2) << "\"Download your Android application\" and \"Panelora\"";
    const auto& link = child<QLabel>(gui, "WebsiteLink");
    const QWidget& column = *link.parentWidget();
    EXPECT_LE(link.geometry().right(), column.width()) << "the address does not run out";
    EXPECT_GE(link.heightForWidth(link.width()), link.fontMetrics().lineSpacing());
}

// Quitting closes every tool window first, the database viewer among them, so that nothing they
// started reaches the window, the queue or the service after them.
TEST_F(ServerGUITest, QuittingClosesEveryToolWindowFirst) {
    write_file(dir / "machine-id", "4c4c4544004d3510804cb4c04f4e4d32\n");
    config.deployment.AdminMachineId = "4C4C4544-004D-3510-804C-B4C04F4E4D32";
    ui::ServerGUI& gui = open_window();
    // A QPointer turns null when its widget is destroyed, so the checks at the end tell a
    // destroyed tool window from one that is merely hidden.
    const QPointer<QWidget> database = tools().open_database_viewer();
    const QPointer<QWidget> viewer = tools().open_viewer(1, "PFD");
    const QPointer<QWidget> editor = tools().open_layout_editor();
    database->findChild<QPushButton*>("RefreshButton")->click();  // a store call on its way
    // The open tools hold the receiver's link at this point. The count must be back at 0 after the
    // quit, or a callback could still lead into a window that is gone.
    EXPECT_GE(port().link().hold_count(), 2U);
    click(gui, "ExitApplication");
    // No pump_until stands between the click and these checks: the tool windows must already be
    // gone when the click returns, not at some later turn of the event loop.
    EXPECT_TRUE(database.isNull());
    EXPECT_TRUE(viewer.isNull());
    EXPECT_TRUE(editor.isNull());
    EXPECT_EQ(port().link().hold_count(), 0U);
    EXPECT_EQ(exit_code, 0);
}

}  // namespace
}  // namespace panelora::test
