/*
 * Works the layout editor inside the real desktop, with a fake plugin supplying textures and a
 * layout database on disk receiving the results. The fixture creates that database before the
 * service starts, and open_editor brings up the link and waits for the editor's first work to
 * finish. A background comes from a snapshot file, a plugin frame or an imported package;
 * rectangles drawn over it go through apply into the database, where the tests read them back.
 * Dialogs must be answered in the order they appear, and the editor must have settled before the
 * database is read for its results.
 */
#include "ui/layout_editor/layout_editor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <functional>

#include "core/formats/wire_json.hpp"
#include "core/formats/zip_archive.hpp"
#include "layouts/export/export_package.hpp"
#include "support/fake_plugin.hpp"
#include "support/ws_client.hpp"
#include "support/zip_builder.hpp"
#include "ui/desktop_fixture.hpp"
#include "ui/layout_editor/canvas.hpp"
#include "ui/texture_images.hpp"

namespace panelora::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

const std::string KEY = "k3Y-for.Tests_0123456789abcdefXY";
constexpr const char* AIRCRAFT = "Aerobask_E55P_G1000";

// The plugin reports no windows of its own: a new aircraft's editor starts empty.
Json plugin_header(const std::string& aircraft) {
    Json header = FakePlugin::default_header();
    header["aircraft"] = aircraft;
    header["windows"] = Json::array();
    return header;
}

// The desktop with its texture link on a fake plugin that reports `AIRCRAFT` and offers a gallery
// of one 2048 x 1024 texture (7), and a layout store where the service finds it. The editor's
// dialogs are the real ones, answered as a user would.
class LayoutEditorTest : public DesktopFixture {
  protected:
    // The aircraft name is a parameter because the plugin's header is fixed while the members are
    // being built, before a derived fixture's body could change anything.
    explicit LayoutEditorTest(const std::string& aircraft = AIRCRAFT)
        : plugin(plugin_header(aircraft)) {
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.PLUGIN_RECONNECT_SECONDS = 0.1;
        // A short grace period lets a test see the link stop without a long wait.
        config.RECEIVER_STOP_GRACE_SECONDS = 0.2;
        // The same key as the fixture's own scrambler, so that the service and store() can read
        // what the other has written.
        config.deployment.XOR_KEY = KEY;
        config.LAYOUT_EXPORT_DIR = (dir / "exports").string();
        probes.xplane = true;
        // The folder has to exist before the next line can create the database file in it.
        fs::create_directories(aircraft_dir());
        layouts::DatabaseManager created(db_path(), scrambler);  // the service opens what exists
        plugin.set_gallery({{7, encoded_image(2048, 1024, ".png")}});
    }

    // The editor, as the View Panels entry opens it once the link knows the aircraft.
    ui::LayoutEditor* open_editor() {
        open_window();
        // This hold ends when the function returns. By then the editor must keep the link alive
        // itself, or the link would stop after the 0.2 second grace period.
        const auto hold = port().link().hold();
        EXPECT_TRUE(pump_until(
            [&] { return port().link().connected() && !port().link().aircraft_name().empty(); }));
        // An editor may close itself while events are pumped. The guarded pointer then turns null,
        // which ends the wait, and the caller gets null instead of a dangling pointer.
        const QPointer<ui::LayoutEditor> editor = tools().open_layout_editor();
        EXPECT_TRUE(pump_until([&] { return editor.isNull() || editor->pending() == 0; }));
        return editor.data();
    }

    // The cockpit texture chooser the editor opened, answered with its thumbnail `place`, or
    // "No 2D Panel" of `panel_type`, or cancelled.
    bool choose_texture(int place) {
        QWidget* chooser = shown("TextureSelectionDialog");
        if (chooser == nullptr) {
            return false;
        }
        const QString name = QString("Thumbnail%1").arg(place);
        // The thumbnails may be added after the chooser is shown, so the button is waited for
        // before it is clicked. A missing chooser or thumbnail gives false, which the tests assert
        // on.
        if (!pump_until([&] { return chooser->findChild<QWidget*>(name) != nullptr; })) {
            return false;
        }
        QTest::mouseClick(chooser->findChild<QAbstractButton*>(name), Qt::LeftButton);
        return true;
    }
    // Answers two dialogs in a row: the click on the chooser's button brings up the question for
    // the panel type.
    bool choose_no_2d_panel(const char* panel_type) {
        QWidget* chooser = shown("TextureSelectionDialog");
        if (chooser == nullptr) {
            return false;
        }
        click(*chooser, "NoPanelButton");
        return choose_panel_type(panel_type);
    }
    bool cancel_texture_choice() {
        QWidget* chooser = shown("TextureSelectionDialog");
        if (chooser == nullptr) {
            return false;
        }
        click(*chooser, "CancelButton");
        return true;
    }
    // Apply, its question and the panel type answered.
    bool apply(ui::LayoutEditor& editor, const char* panel_type = "G1000") {
        click(editor, "ApplyButton");
        return answer_box(editor, "Apply Changes", QMessageBox::Yes) &&
               choose_panel_type(panel_type);
    }

    // A pending count of zero means the editor has no work outstanding, so what it saves can then
    // be read from the store.
    static bool settled(const ui::LayoutEditor& editor) {
        return pump_until([&] { return editor.pending() == 0; });
    }

    fs::path aircraft_dir() const {
        return dir / "X-Plane 12" / "Resources" / "plugins" / "PaneloraBridge" / "Aircraft";
    }
    fs::path db_path() const { return aircraft_dir() / "aircraft_layouts.db"; }
    // Opens the file afresh on each call, so a test sees what was really written and not what the
    // editor still has in memory.
    layouts::DatabaseManager store() const { return {db_path(), scrambler}; }

    // A box over `parent` as "title: text", once one with `title` is shown; it is closed then, as
    // the user would, so that the next wait sees the next box.
    std::string box_text(QWidget& parent, const QString& title) {
        std::string text;
        pump_until(
            [&] {
                for (QMessageBox* box : message_boxes(parent)) {
                    if (box->windowTitle() == title) {
                        // The text is copied before the box is closed, since the box may not
                        // outlive the closing. If no such box comes within 10 seconds the result
                        // is empty, and the caller's comparison fails.
                        text = (box->windowTitle() + ": " + box->text()).toStdString();
                        box->close();
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(10));
        return text;
    }

    // Counts whole lines over all that the plugin has recorded. For a line that may have come
    // before, such as "D", a test takes the count first and then expects one more.
    long long lines_equal(const std::string& wanted) const {
        const auto lines = plugin.lines();
        return std::count(lines.begin(), lines.end(), wanted);
    }

    layouts::Scrambler scrambler{KEY};
    FakePlugin plugin;
};

// A press, one move with the button held and a release, in the canvas's own coordinates.
void drag(QWidget* canvas, QPoint from, QPoint to) {
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    const QPointF at(to);
    // Built by hand so that the left button is reported as held. For a move, the button that
    // caused the event is NoButton and the held ones are passed separately; without them the
    // canvas would see mere hovering.
    QMouseEvent move(QEvent::MouseMove, at, canvas->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
}

// Cuts toward zero, unlike floor: -2.7 becomes -2, not -3. This matters for drags to the left or
// upwards, where the distance is negative.
long long truncated(double value) {
    return static_cast<long long>(std::trunc(value));
}

TEST_F(LayoutEditorTest, ThreeRectanglesDrawnOnTheSnapshotAreAppliedAndReadBack) {
    // Written before the editor opens, so that it is there when the editor looks for a snapshot
    // under the aircraft's name.
    test::write_file(aircraft_dir() / (std::string(AIRCRAFT) + ".tex.png"),
                     encoded_image(2048, 1024, ".png"));
    ui::LayoutEditor* opened = open_editor();
    ASSERT_NE(opened, nullptr);
    ui::LayoutEditor& editor = *opened;
    ASSERT_TRUE(choose_texture(0));
    EXPECT_EQ(editor.windowTitle(), "\U0001F4D0 Visual Layout Editor");
    EXPECT_EQ(editor.size(), QSize(1400, 900));
    ASSERT_TRUE(pump_until([&] { return editor.has_background(); }));
    EXPECT_TRUE(logged("[LayoutEditor] Loading snapshot from disk: " +
                       (aircraft_dir() / (std::string(AIRCRAFT) + ".tex.png")).string()));
    EXPECT_TRUE(logged("[LayoutEditor] Using JSON canvas size: 2048x1024 (Image size: 2048x1024)"));
    EXPECT_TRUE(pump_until([&] { return lines_equal("O7") == 1; }))
        << "the chosen texture is asked for too";

    const ui::CanvasFrame& frame = editor.model().frame();
    const QSize area = editor.findChild<QScrollArea*>()->viewport()->size();
    // The canvas is fitted by its tighter side, reduced to nine tenths and rounded to three
    // decimals. A viewport of 1000 x 800 would give min(0.48828, 0.78125) * 0.9 = 0.43945, and so
    // 0.439.
    const double expected_zoom =
        std::round(std::min(area.width() / 2048.0, area.height() / 1024.0) * 0.9 * 1000) / 1000;
    ASSERT_DOUBLE_EQ(frame.zoom, expected_zoom);
    const double zoom = frame.zoom;

    // Each rectangle: "Add Panel", dragged by its middle to a spot, its bottom-right corner
    // pulled out, and named from the list.
    struct Drawn {
        QPoint move_to;
        QPoint corner_by;
        int name_index;
    };
    const Drawn drawn[] = {
        {{200, 150}, {30, 20}, 0}, {{600, 300}, {-20, 40}, 1}, {{1000, 450}, {50, -10}, 2}};
    QWidget* canvas = editor.canvas();
    std::vector<Json> expected;
    for (const Drawn& item : drawn) {
        click(editor, "AddPanelButton");
        ASSERT_NE(editor.model().selected(), nullptr);
        // A copy, not a reference: the drag below changes the model's rectangle, and the expected
        // position is worked out from where it started.
        const ui::RectItem added = *editor.model().selected();
        const QPoint middle = frame.drawn_rect(added).center().toPoint();
        drag(canvas, middle, item.move_to);
        // Screen distances are divided by the zoom. The model's vertical axis points up and the
        // screen's points down, so the top edge is subtracted: at a zoom of 0.5, a drag of 30
        // pixels right and 20 down adds 60 to l and takes 40 from t.
        const long long l = truncated(added.l + truncated((item.move_to.x() - middle.x()) / zoom));
        const long long t = truncated(added.t - truncated((item.move_to.y() - middle.y()) / zoom));
        // Read again after the move, because the corner has travelled with the rectangle. Index 3
        // is the bottom-right one.
        const QPoint corner = frame.drawn_corners(*editor.model().selected())[3].toPoint();
        const QPoint pulled = corner + item.corner_by;
        drag(canvas, corner, pulled);
        // A pulled corner lands where the pointer is, so r and b come from the pointer's position
        // and not from the distance dragged. The vertical value is turned over at the canvas
        // height: at a zoom of 0.5, y = 400 gives 1024 - 800 = 224.
        const long long r = truncated(pulled.x() / zoom);
        const long long b = 1024 - truncated(pulled.y() / zoom);
        auto& name_box = child<QComboBox>(editor, "NameBox");
        // Emitted by hand because Qt sends this signal for a user's choice and not when code sets
        // the index.
        Q_EMIT name_box.activated(item.name_index);
        const std::string name = name_box.itemText(item.name_index).toStdString();
        EXPECT_EQ(editor.model().selected()->name, name);
        // Stored windows are anchored at their lower left corner, with ids counted from 0. Edges l
        // = 100, t = 500, r = 400 and b = 350 become x = 100, y = 350, w = 300 and h = 150.
        expected.push_back(Json{{"id", static_cast<int>(expected.size())},
                                {"name", name},
                                {"x", l},
                                {"y", b},
                                {"w", r - l},
                                {"h", t - b}});
    }
    EXPECT_TRUE(child<QPushButton>(editor, "DeleteButton").isEnabled());

    // Taken before applying, since the plugin may already have received such lines.
    const long long reloads = lines_equal("D");
    ASSERT_TRUE(apply(editor));
    EXPECT_EQ(box_text(editor, "Success"),
              "Success: Configuration saved to Database.\n\nSimulator updated.");
    EXPECT_TRUE(pump_until([&] { return lines_equal("D") == reloads + 1; }))
        << "the plugin is told to reload";

    // Reads the result the way a client does: the export command answers with the path of a file,
    // and that file is compared with the rectangles worked out above.
    WsTestClient app(port().ws_port());
    app.send_json({{"command", "export_aircraft"}, {"id", AIRCRAFT}});
    const auto reply = app.wait_for([](const Json& m) { return m.contains("path"); });
    ASSERT_TRUE(reply);
    const Json stored = Json::parse(read_file(reply->at("path").get<std::string>()));
    EXPECT_EQ(stored["windows"], Json(expected));
    EXPECT_EQ(stored["aircraft"], AIRCRAFT);
    EXPECT_EQ(stored["texture_name"], "2Dcockpit");
    EXPECT_EQ(stored["type"], "G1000");
    EXPECT_EQ(stored["texture_id"], 7);
    EXPECT_EQ(stored["width"], 2048);
    EXPECT_EQ(stored["height"], 1024);

    // Closing gives the link back: the texture it had streamed is withdrawn, and with nothing
    // else holding the link it stops after the grace period.
    const long long resets = lines_equal("D");
    editor.close();
    EXPECT_TRUE(pump_until([&] { return tools().layout_editor() == nullptr; }));
    EXPECT_TRUE(pump_until([&] { return lines_equal("D") == resets + 1; }));
    EXPECT_TRUE(pump_until([&] { return !port().link().running(); }));
    EXPECT_TRUE(pump_until([&] { return plugin.open_connections().empty(); }));
}

TEST_F(LayoutEditorTest, WithoutASnapshotThePluginsTextureArrivesAfterThePolls) {
    // The layout is stored before the editor opens, so it starts with a rectangle and no texture
    // has to be chosen. Its 2048 x 2048 canvas deliberately differs from the 1024 x 1024 picture
    // that arrives later.
    store().save_layout(AIRCRAFT, Json::parse(R"({"width": 2048, "height": 2048, "windows": [
        {"id": 1, "name": "PFD", "x": 100, "y": 200, "w": 300, "h": 150}]})"));
    state.DEBUG_MODE = true;
    ui::LayoutEditor* opened = open_editor();
    ASSERT_NE(opened, nullptr);
    ui::LayoutEditor& editor = *opened;
    EXPECT_EQ(editor.loading_text(), "Waiting for X-Plane Texture...");
    ASSERT_EQ(editor.model().rects().size(), 1u);
    // The editor asks the plugin which texture it has found. Until an answer names one, it has no
    // id to request.
    ASSERT_TRUE(plugin.wait_for_line("T"));
    QTest::qWait(400);  // a few polls find nothing
    plugin.send_raw("T:22\n");
    ASSERT_TRUE(pump_until([&] { return lines_equal("O22") == 1; }));
    EXPECT_TRUE(logged("[LayoutEditor] Using plugin-detected texture ID: 22"));
    EXPECT_EQ(editor.loading_text(), "Loading Texture ID 22...");

    // Texture 18 is sent ahead of the wanted one. An editor that took the first picture to arrive
    // would end up with a 64 x 64 background.
    plugin.send_frame(18, encoded_image(64, 64, ".png"));
    plugin.send_frame(22, encoded_image(1024, 1024, ".png"));
    ASSERT_TRUE(pump_until([&] { return editor.has_background(); }));
    EXPECT_EQ(editor.canvas()->background().size(), QSize(1024, 1024)) << "texture 18 is not it";
    EXPECT_TRUE(logged("[LayoutEditor] Accepted texture ID 22 (matches config)"));
    EXPECT_TRUE(logged("[LayoutEditor] Preserving canvas size 2048x2048 (rectangles exist)"));
    // The stored rectangles are in canvas coordinates, so a picture of half the size must not
    // shrink the canvas under them.
    EXPECT_EQ(editor.model().frame().canvas_w, 2048);
    EXPECT_EQ(editor.loading_text(), "");
}

// The package the aircraft export writes: the pictures by texture id, its identity, its values.
fs::path export_package(const fs::path& folder) {
    // The same identity supplies both the archive's name and the fields of info.json, so the two
    // agree.
    const layouts::ExportIdentity identity = layouts::export_identity(AIRCRAFT, "");
    fs::create_directories(folder);
    const fs::path archive = folder / layouts::archive_file_name(identity);
    core::ZipWriter writer(archive);
    writer.add_bytes("12.webp", encoded_image(800, 600, ".webp"));
    writer.add_bytes("18.webp", encoded_image(300, 200, ".webp"));
    writer.add_bytes("aircraft_datarefs.json", "{}");
    writer.add_bytes("info.json",
                     core::to_indented_json(Json{{"author", identity.author},
                                                 {"icao", identity.icao},
                                                 {"aircraft_id", identity.aircraft_id}},
                                            4));
    // A zip keeps its directory at the end, so the archive can be read only after the writer has
    // finished.
    writer.close();
    return archive;
}

TEST_F(LayoutEditorTest, ImportsRecreateThePackagesPictureAndIdentityAndHostileOnesStayContained) {
    ui::LayoutEditor* opened = open_editor();
    ASSERT_NE(opened, nullptr);
    ui::LayoutEditor& editor = *opened;
    ASSERT_TRUE(cancel_texture_choice());
    EXPECT_TRUE(
        logged("[LayoutEditor] No texture selected at startup. Editor remains open for "
               "Import."));
    EXPECT_FALSE(editor.has_background());

    // The import's chooser offers the package's pictures; `choose` answers it.
    std::vector<std::string> offered;
    const auto import = [&](const fs::path& archive, const std::function<void(QWidget&)>& choose) {
        click(editor, "ImportButton");
        // An assertion that fails in here leaves the lambda, not the test; the checks after the
        // call still run.
        ASSERT_TRUE(choose_in_file_dialog(editor, QString::fromStdString(archive.string())));
        auto* chooser = shown<ui::ImportTextureSelectionDialog>("ImportTextureSelectionDialog");
        ASSERT_NE(chooser, nullptr);
        ASSERT_TRUE(pump_until([&] { return chooser->thumbnails_done(); }));
        // Emptied for each import, so that the list describes the latest chooser alone.
        offered.clear();
        for (int place = 0; place < 4; ++place) {
            if (auto* button =
                    chooser->findChild<QToolButton*>(QString("Thumbnail%1").arg(place))) {
                // Keeps the first line of the button's text, which is the picture's name. Places
                // without a button add nothing, so two pictures give a list of two.
                offered.push_back(button->text().section('\n', 0, 0).toStdString());
            }
        }
        choose(*chooser);
    };

    import(export_package(dir / "inbox"),
           [](QWidget& chooser) { click(chooser, "Thumbnail0");
});
EXPECT_EQ(box_text(editor, "Success"),
          "Success: Imported Aerobask_E55P_G1000. You can now draw zones.");
EXPECT_THAT(offered, ElementsAre("12.webp", "18.webp"));
EXPECT_EQ(editor.canvas()->background().size(), QSize(800, 600));
EXPECT_EQ(editor.model().aircraft_name(), AIRCRAFT);
// Nothing has been drawn yet, so the canvas takes the size of the picture, unlike the case where
// rectangles already exist.
EXPECT_EQ(editor.model().frame().canvas_w, 800);
const auto imported = store().get_layout(AIRCRAFT);
ASSERT_TRUE(imported);
EXPECT_EQ((*imported)["texture_name"], "12.webp");
EXPECT_EQ((*imported)["width"], 800);
EXPECT_EQ((*imported)["height"], 600);

// Zones drawn next belong to the imported aircraft.
click(editor, "AddPanelButton");
ASSERT_TRUE(apply(editor));
EXPECT_EQ(box_text(editor, "Success"),
          "Success: Configuration saved to Database.\n\nSimulator updated.");
ASSERT_TRUE(settled(editor));
// The new panel was never renamed, so it is stored under the name it was given when added.
EXPECT_EQ((*store().get_layout(AIRCRAFT))["windows"][0]["name"], "NEW_0");

// A hostile archive: climbing names, a link, a member that claims 2 GB.
const fs::path hostile = dir / "inbox" / "hostile.zip";
// The info.json is valid, so the import goes ahead and the other members are judged one by one. Of
// the three, just the climbing one is offered, under its bare file name; the link and the
// oversized member are left out.
write_zip(hostile, {TestZipMember::file("info.json", R"({"aircraft_id": "Evil_One"})"),
                    TestZipMember::file("../../../evil.png", encoded_image(8, 8, ".png")),
                    TestZipMember::symlink("link.png", "/etc/passwd"),
                    TestZipMember::file("huge.png", "tiny")});
// The member holds four bytes, but its declared size becomes 0x7fffffff, which is 2,147,483,647.
declare_member_size(hostile, "huge.png", 0x7fffffffU);
// Counted once the archive itself is in place, so that it appears in both counts. A default-built
// iterator marks the end of the walk.
const auto entries_before = std::distance(fs::recursive_directory_iterator(dir.path()), {});
    import(hostile, [](QWidget& chooser) {
        click(chooser, "NoPanelButton");
    choose_panel_type("eJet");
    }  // namespace
);
EXPECT_EQ(box_text(editor, "Success"), "Success: Imported Evil_One (No 2D Panel).");
EXPECT_THAT(offered, ElementsAre("evil.png"));
// The layout is saved before the entries are counted again. It goes into the database file that
// already exists and so adds no entry.
ASSERT_TRUE(settled(editor));
EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path()), {}), entries_before)
    << "the import wrote no file";
EXPECT_EQ((*store().get_layout("Evil_One"))["texture_name"], "no2Dpanel");
EXPECT_EQ((*store().get_layout("Evil_One"))["type"], "eJet");

const fs::path no_info = dir / "inbox" / "no_info.zip";
write_zip(no_info, {TestZipMember::file("12.webp", "x")});
// Done without the import helper, because the missing info.json is reported before a chooser
// appears, and the helper would wait for one.
click(editor, "ImportButton");
ASSERT_TRUE(choose_in_file_dialog(editor, QString::fromStdString(no_info.string())));
EXPECT_EQ(box_text(editor, "Error"), "Error: Invalid Zip: 'info.json' missing.");
}  // namespace panelora::test

class UnknownAircraftEditorTest : public LayoutEditorTest {
  protected:
    // The name is not empty, so the wait in open_editor still ends; it is the editor that has to
    // turn it down.
    UnknownAircraftEditorTest() : LayoutEditorTest("Unknown") {}
};

TEST_F(UnknownAircraftEditorTest, NoTwoDPanelNeedsAKnownAircraftAndClosesTheEditor) {
    // The returned pointer is not kept, because the answer below makes the editor close itself.
    // For the same reason the message is looked for over the desktop window.
    open_editor();
    ASSERT_TRUE(choose_no_2d_panel("eJet"));
    EXPECT_EQ(box_text(window(), "Error"), "Error: Unknown Aircraft Name");
    EXPECT_TRUE(pump_until([&] { return tools().layout_editor() == nullptr; }));
    // The refusal comes before anything is saved, so the database is still empty.
    EXPECT_TRUE(store().get_all_layouts().empty());
}

TEST_F(LayoutEditorTest, NoTwoDPanelCreatesTheManualModeConfiguration) {
    open_editor();
    ASSERT_TRUE(choose_no_2d_panel("eJet"));
    EXPECT_EQ(box_text(window(), "Config Created"),
              "Config Created: Manual Mode configuration created (eJet).\nYou can now use 'Open "
              "Manual Panel' from the main menu.");
    EXPECT_TRUE(pump_until([&] { return tools().layout_editor() == nullptr; }));
    const auto stored = store().get_layout(AIRCRAFT);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["texture_name"], "no2Dpanel");
    EXPECT_EQ((*stored)["type"], "eJet");
    // Manual mode has no texture to draw on, so the entry is stored with an empty list of windows.
    EXPECT_EQ((*stored)["windows"], Json::array());
}

// The texture chosen at the opening is asked for with the editor already listening: the first
// picture that answers becomes the background at once.
TEST_F(LayoutEditorTest, TheFirstPictureOfTheChosenTextureIsTaken) {
    ui::LayoutEditor* opened = open_editor();
    ASSERT_NE(opened, nullptr);
    ui::LayoutEditor& editor = *opened;
    ASSERT_TRUE(choose_texture(0));
    // The picture is held back until the request has reached the plugin. It is sent a single time,
    // so an editor not yet listening would miss it and the wait below would fail.
    ASSERT_TRUE(pump_until([&] { return lines_equal("O7") == 1; }));
    EXPECT_EQ(editor.loading_text(), "Loading Texture ID 7...");
    plugin.send_frame(7, encoded_image(2048, 1024, ".png"));
    EXPECT_TRUE(pump_until([&] { return editor.has_background() && editor.loading_text() == ""; }));
}

// A refresh or another texture over a background shows what it waits for; "No 2D Panel" in the
// rescan chooser makes the manual-mode configuration as at the opening.
TEST_F(LayoutEditorTest, RefreshAndRescanSayWhatTheyWaitForAndRescanTakesNoTwoDPanel) {
    test::write_file(aircraft_dir() / (std::string(AIRCRAFT) + ".tex.png"),
                     encoded_image(2048, 1024, ".png"));
    ui::LayoutEditor* opened = open_editor();
    ASSERT_NE(opened, nullptr);
    // Guarded, because the last step of the test makes this editor close and the pointer is
    // checked afterwards.
    const QPointer<ui::LayoutEditor> editor = opened;
    ASSERT_TRUE(choose_texture(0));
    ASSERT_TRUE(pump_until([&] { return editor->has_background() && settled(*editor); }));
    // The text must be empty before the refresh is clicked; otherwise the message checked next
    // could be left over from the opening.
    ASSERT_TRUE(pump_until([&] { return editor->loading_text().isEmpty(); }));

    click(*editor, "RefreshBackgroundButton");
    EXPECT_EQ(editor->loading_text(), "Loading Texture ID 7...") << "over the background too";
    // The first request came from the choice at the opening, the second from the refresh.
    ASSERT_TRUE(pump_until([&] { return lines_equal("O7") == 2; }));
    plugin.send_frame(7, encoded_image(2048, 1024, ".png"));
    EXPECT_TRUE(pump_until([&] { return editor->loading_text().isEmpty(); }));

    click(*editor, "RescanTextureButton");
    ASSERT_TRUE(choose_no_2d_panel("G1000"));
    EXPECT_EQ(box_text(window(), "Config Created"),
              "Config Created: Manual Mode configuration created (G1000).\nYou can now use "
              "'Open Manual Panel' from the main menu.");
    EXPECT_TRUE(pump_until([&] { return editor.isNull(); }));
    EXPECT_EQ((*store().get_layout(AIRCRAFT))["texture_name"], "no2Dpanel");
}

// After an aircraft change the editor opens for the aircraft loaded now (an open one of the old
// aircraft is not raised as if it were this one's), and an editor's zones are only ever stored
// under the aircraft they were drawn for.
TEST_F(LayoutEditorTest, AnAircraftChangeGivesANewEditorAndZonesStayWithTheirAircraft) {
    // Both aircraft get a stored layout, so neither editor starts by asking for a texture. The
    // different window names, PFD and MFD, show whose zones are being read.
    store().save_layout(AIRCRAFT, Json::parse(R"({"width": 2048, "height": 1024, "windows": [
        {"id": 1, "name": "PFD", "x": 100, "y": 200, "w": 300, "h": 150}]})"));
    store().save_layout("Laminar_C172", Json::parse(R"({"width": 1024, "height": 1024,
        "windows": [{"id": 1, "name": "MFD", "x": 10, "y": 20, "w": 30, "h": 40}]})"));
    const QPointer<ui::LayoutEditor> first = open_editor();
    ASSERT_FALSE(first.isNull());
    ASSERT_TRUE(settled(*first));
    // Keeps the link running through the reconnection and the change of editors, whatever the
    // editors themselves hold.
    const auto hold = port().link().hold();

    // The header is changed before the connection is dropped, so that the link finds the new
    // aircraft when it connects again.
    plugin.set_header(plugin_header("Laminar_C172"));
    plugin.close_connection();
    ASSERT_TRUE(pump_until([&] { return port().link().aircraft_name() == "Laminar_C172"; }));

    // Apply in the editor that was open: its zones go to its own aircraft.
    click(*first, "AddPanelButton");
    ASSERT_TRUE(apply(*first));
    EXPECT_EQ(box_text(*first, "Success"),
              "Success: Configuration saved to Database.\n\nSimulator updated.");
    // The stored PFD and the panel just added make two. The other aircraft, although it is the one
    // loaded now, keeps its own window.
    EXPECT_EQ((*store().get_layout(AIRCRAFT))["windows"].size(), 2U);
    EXPECT_EQ((*store().get_layout("Laminar_C172"))["windows"][0]["name"], "MFD");

    ui::LayoutEditor* second = tools().open_layout_editor();
    ASSERT_NE(second, nullptr);
    // The old editor may be deleted a little after the new one is returned, so its end is waited
    // for.
    EXPECT_TRUE(pump_until([&] { return first.isNull(); })) << "the old aircraft's editor went";
    EXPECT_EQ(second->aircraft(), "Laminar_C172");
    ASSERT_TRUE(settled(*second));
    ASSERT_EQ(second->model().rects().size(), 1U);
    EXPECT_EQ(second->model().rects()[0].name, "MFD");
    // A second call for the same aircraft must give the same object; a new one would lose what had
    // been drawn but not applied.
    EXPECT_EQ(tools().open_layout_editor(), second) << "the same aircraft's editor comes forward";
}

}  // namespace
}  // namespace panelora::test
