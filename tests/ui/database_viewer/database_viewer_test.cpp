/*
 * Drives the database viewer as a user would, over the real service and a layout database in a
 * temporary folder. A test seeds the file, opens the viewer, and then selects, edits, deletes or
 * exports through the dialog. The viewer's store requests finish later, so each step waits for
 * pending() to reach zero before its result is checked. Results are read in three places: the
 * widgets, the message boxes over the viewer, and the database file opened afresh. One test skips
 * the seeding to see the viewer without a store.
 */
#include "ui/database_viewer/database_viewer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "support/ws_client.hpp"
#include "ui/desktop_fixture.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";

// The main window over a service whose layout store holds three layouts, in the X-Plane folder
// where the service looks for it.
class DatabaseViewerTest : public DesktopFixture {
  protected:
    // Set here because the desktop takes the configuration when it is opened. The key is the one
    // `scrambler` uses, so the service can read what the tests write and the other way round.
    DatabaseViewerTest() {
        config.deployment.XOR_KEY = KEY;
        config.deployment.REPO_EXPORT_DIR = (dir / "web").string();
        config.LAYOUT_EXPORT_DIR = (dir / "exports").string();
        config.GLOBAL_LAYOUT_FILE = (dir / "touch_zones.json").string();
    }

    // Has to run before open_viewer(): with no database file the service has no store. The rows
    // differ on purpose; the Laminar one has an ICAO code but no manufacturer, which leaves a gap
    // for the preset to fill.
    void seed() {
        fs::create_directories(db_path().parent_path());
        layouts::DatabaseManager store(db_path(), scrambler);
        store.save_layout("Laminar_C172", Json{{"type", "G1000"}, {"icao", "C172"}});
        store.save_layout("Toliss_A320",
                          Json{{"manufacturer", "Airbus"}, {"windows", Json::array()}});
        store.save_layout("Zibo_B738", Json{{"manufacturer", "Boeing"}, {"type", "Glass"}});
    }

    // Returns once the first requests are done, so the list is filled when a test reads it.
    ui::DatabaseViewerDialog& open_viewer() {
        open_window();
        ui::DatabaseViewerDialog* viewer = tools().open_database_viewer();
        EXPECT_TRUE(settled(*viewer));
        return *viewer;
    }

    // The question the viewer asks now, as "title: text", answered yes or no.
    std::string answer(ui::DatabaseViewerDialog& viewer, bool yes) {
        // Only boxes with the question icon count, so a success or warning box still open is
        // passed over. With no question within the time limit the result is an empty string, which
        // fails a comparison with the expected text.
        QMessageBox* question = nullptr;
        pump_until([&] {
            for (QMessageBox* box : message_boxes(viewer)) {
                if (box->icon() == QMessageBox::Question) {
                    question = box;
                }
            }
            return question != nullptr;
        });
        if (question == nullptr) {
            return {};
        }
        // Read before the click, since answering closes the box.
        const std::string text = (question->windowTitle() + ": " + question->text()).toStdString();
        question->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        return text;
    }

    // No store request of the viewer under way.
    static bool settled(const ui::DatabaseViewerDialog& viewer) {
        return pump_until([&] { return viewer.pending() == 0; });
    }

    // Boxes that a test leaves open stay among the viewer's children, so only the newest one tells
    // the outcome of the last action.
    std::string last_box(QWidget& parent) {
        const auto boxes = message_boxes(parent);
        if (boxes.empty()) {
            return {};
        }
        return (boxes.back()->windowTitle() + ": " + boxes.back()->text()).toStdString();
    }

    static void choose(QComboBox& filter, const char* value) {
        const int index = filter.findText(value);
        // A failed ASSERT returns from this helper only: the filter keeps its old choice and the
        // test goes on, marked as failed.
        ASSERT_GE(index, 0) << value;
        filter.setCurrentIndex(index);
    }
    static QComboBox& filter(const ui::DatabaseViewerDialog& viewer, const char* name) {
        return child<QComboBox>(viewer, name);
    }
    static QPlainTextEdit& text(const ui::DatabaseViewerDialog& viewer) {
        return child<QPlainTextEdit>(viewer, "LayoutText");
    }

    // Lies under the "X-Plane 12" folder that the base fixture sets as the X-Plane path; the two
    // must stay in step or the service finds no store.
    fs::path db_path() const {
        return dir / "X-Plane 12" / "Resources" / "plugins" / "PaneloraBridge" / "Aircraft" /
               "aircraft_layouts.db";
    }
    // A new manager on each call, so a check reads what is in the file and not what the viewer
    // holds.
    layouts::DatabaseManager store() const { return {db_path(), scrambler}; }

    layouts::Scrambler scrambler{KEY};
};

TEST_F(DatabaseViewerTest, FiltersNarrowTheListAndAPresetIsStoredForTheAppsToo) {
    seed();
    ui::DatabaseViewerDialog& viewer = open_viewer();
    EXPECT_EQ(viewer.windowTitle(), "Database Viewer (Debug)");
    EXPECT_THAT(viewer.listed_ids(), ElementsAre("Laminar_C172", "Toliss_A320", "Zibo_B738"));
    EXPECT_GE(filter(viewer, "FilterManufacturer").findText("Honeywell"), 0)
        << "from the catalogue";

    choose(filter(viewer, "FilterManufacturer"), "Boeing");
    ASSERT_TRUE(settled(viewer));
    EXPECT_THAT(viewer.listed_ids(), ElementsAre("Zibo_B738"));
    // Reset before the next filter because filters combine: the Laminar row has no manufacturer,
    // so Boeing with C172 would list nothing.
    choose(filter(viewer, "FilterManufacturer"), "All");
    choose(filter(viewer, "FilterIcao"), "C172");
    ASSERT_TRUE(settled(viewer));
    EXPECT_THAT(viewer.listed_ids(), ElementsAre("Laminar_C172"));

    viewer.select_ids({"Laminar_C172"});
    ASSERT_TRUE(settled(viewer));
    EXPECT_EQ(Json::parse(text(viewer).toPlainText().toStdString())["type"], "G1000");

    viewer.edit_metadata();
    ASSERT_TRUE(settled(viewer));
    ui::MetadataDialog* dialog = viewer.metadata_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Edit Metadata - Laminar_C172");
    // The layout names no manufacturer: the catalogue's preset for C172 fills it in.
    EXPECT_EQ(child<QComboBox>(*dialog, "Manufacturer").currentText(), "Garmin");
    // As high as its fields need: the answers right under them.
    const auto& save = child<QPushButton>(*dialog, "SaveButton");
    const auto& editor = child<QLineEdit>(*dialog, "Editor");
    // The gap in pixels between the last field and the buttons.
    EXPECT_LT(save.geometry().top() - editor.geometry().bottom(), 60) << "no dead space";
    // A preset button fills in the fields; nothing is stored until the save button is clicked.
    click(*dialog, "SR22");
    EXPECT_EQ(child<QLineEdit>(*dialog, "Icao").text(), "SR22");
    // An emptied field is stored as null, not as an empty string, which is checked below.
    child<QLineEdit>(*dialog, "Editor").clear();
    click(*dialog, "SaveButton");
    ASSERT_TRUE(settled(viewer));
    EXPECT_EQ(last_box(viewer), "Success: Metadata updated for Laminar_C172");
    EXPECT_TRUE(pump_until([&] { return viewer.metadata_dialog() == nullptr; }));

    const auto stored = store().get_layout("Laminar_C172");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["manufacturer"], "Garmin");
    EXPECT_EQ((*stored)["panel_type"], "G1000");
    EXPECT_EQ((*stored)["icao"], "SR22");
    EXPECT_TRUE((*stored)["editor"].is_null());
    // The panel type goes into its own key, and the document's `type` is left alone.
    EXPECT_EQ((*stored)["type"], "G1000");
    // The filters were filled again: the new ICAO code is offered and the old choice is gone.
    EXPECT_GE(filter(viewer, "FilterIcao").findText("SR22"), 0);

    // An app connected to the service asks for an export of the same layout. The new values in the
    // exported file show that the edit reaches the apps without a restart.
    WsTestClient app(port().ws_port());
    app.send_json({{"command", "export_aircraft"}, {"id", "Laminar_C172"}});
    const auto reply = app.wait_for([](const Json& m) { return m.contains("path"); });
    ASSERT_TRUE(reply);
    const Json exported = Json::parse(read_file(reply->at("path").get<std::string>()));
    EXPECT_EQ(exported["icao"], "SR22");
    EXPECT_EQ(exported["manufacturer"], "Garmin");
}

TEST_F(DatabaseViewerTest, BadJsonIsRefusedAndDeleteRemovesExactlyTheSelectedRows) {
    seed();
    ui::DatabaseViewerDialog& viewer = open_viewer();
    // With nothing selected the warning comes at once, without a store request to wait for.
    viewer.save_changes();
    EXPECT_EQ(last_box(viewer), "Warning: Please select an aircraft to save.");

    viewer.select_ids({"Toliss_A320"});
    ASSERT_TRUE(settled(viewer));
    const auto before = store().get_raw_layout("Toliss_A320");
    // One text that does not parse, one that is not an object and one whose `windows` is not a
    // list: all three get the same refusal.
    for (const char* edited : {"{\"manufacturer\": ", "[1, 2]", "{\"windows\": 3}"}) {
        text(viewer).setPlainText(edited);
        viewer.save_changes();
        EXPECT_THAT(last_box(viewer), testing::StartsWith("Invalid JSON: Could not parse JSON:\n"))
            << edited;
    }
    ASSERT_TRUE(settled(viewer));
    // Compared as stored bytes, so a change to the row would show even if it still decoded.
    EXPECT_EQ(store().get_raw_layout("Toliss_A320"), before);

    // Valid though it has no `windows`: the list is optional. The edited text becomes the stored
    // layout.
    text(viewer).setPlainText("{\"manufacturer\": \"Airbus\", \"note\": \"edited\"}");
    viewer.save_changes();
    ASSERT_TRUE(settled(viewer));
    EXPECT_EQ(last_box(viewer), "Success: Changes saved for Toliss_A320");
    EXPECT_EQ(store().get_layout("Toliss_A320")->at("note"), "edited");

    // Two rows are selected to show that the question names both, and that one answer covers them
    // together.
    viewer.select_ids({"Laminar_C172", "Zibo_B738"});
    viewer.delete_selection();
    EXPECT_EQ(answer(viewer, false),
              "Confirm Delete: Are you sure you want to delete 'Laminar_C172', 'Zibo_B738'?\n"
              "This action cannot be undone.");
    ASSERT_TRUE(settled(viewer));
    EXPECT_EQ(store().get_all_layouts().size(), 3U) << "declined";

    viewer.delete_selection();
    answer(viewer, true);
    ASSERT_TRUE(settled(viewer));
    EXPECT_EQ(last_box(viewer), "Success: Deleted Laminar_C172, Zibo_B738");
    EXPECT_THAT(viewer.listed_ids(), ElementsAre("Toliss_A320"));
    EXPECT_EQ(store().get_all_layouts().size(), 1U);
    // The deleted layouts' text must not stay in the editor, where it could be taken for a stored
    // one.
    EXPECT_TRUE(text(viewer).toPlainText().isEmpty());
}

TEST_F(DatabaseViewerTest, TheRepositoryFileIsWrittenAfterTheQuestion) {
    seed();
    ui::DatabaseViewerDialog& viewer = open_viewer();
    viewer.export_all_repo();
    EXPECT_THAT(answer(viewer, false),
                testing::StartsWith("Export Repository: This will export ALL"));
    // Declining must leave no trace: not even the export folder is created.
    EXPECT_FALSE(fs::exists(dir / "web"));

    viewer.export_all_repo();
    answer(viewer, true);
    // Waits for the success box by its title, as the file is read right after it.
    ASSERT_TRUE(pump_until([&] { return last_box(viewer).starts_with("Export Successful"); }));
    ASSERT_TRUE(settled(viewer));
    EXPECT_THAT(last_box(viewer),
                testing::StartsWith("Export Successful: Exported 3 aircraft to:\n" +
                                    (dir / "web" / "aircraft_repo.json").string() + "\n\n"));
    EXPECT_EQ(Json::parse(read_file(dir / "web" / "aircraft_repo.json")).size(), 3U);
}

TEST_F(DatabaseViewerTest, WithoutAStoreEveryActionSaysSo) {
    ui::DatabaseViewerDialog& viewer = open_viewer();  // no database file: no store
    EXPECT_THAT(viewer.listed_ids(), ElementsAre("Error: DB_MANAGER not initialized"));
    viewer.export_all_repo();
    EXPECT_EQ(last_box(viewer), "Error: Database Manager not initialized.");
    // The error line in the list can be selected like an id; editing it must give the same error
    // and not look for a layout of that name.
    viewer.select_ids({"Error: DB_MANAGER not initialized"});
    viewer.edit_metadata();
    EXPECT_EQ(last_box(viewer), "Error: Database Manager not initialized.");
}

}  // namespace
}  // namespace panelora::test
