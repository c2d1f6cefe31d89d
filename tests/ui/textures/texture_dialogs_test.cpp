/*
 * Drives the gallery windows, the preview and the panel type question through their real widgets,
 * mostly against a fake plugin that serves pictures over the texture link. A test typically
 * prepares the probes and the plugin's gallery, opens a window, and pumps the event loop until
 * frames have crossed the link and been decoded on the pool. What happened is then read from
 * widgets found by object name, from the lines the plugin received and from the captured log. Link
 * and decoder work beside the event loop, so their results are awaited with a condition before a
 * button or file is touched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "streaming/image_decode.hpp"
#include "support/fake_plugin.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/widgets.hpp"
#include "ui/desktop_fixture.hpp"
#include "ui/texture_images.hpp"
#include "ui/textures/archive_texture_dialog.hpp"
#include "ui/textures/cockpit_texture_dialog.hpp"
#include "ui/textures/gallery_grid.hpp"
#include "ui/textures/gallery_window.hpp"
#include "ui/textures/panel_type_dialog.hpp"
#include "ui/textures/preview_dialog.hpp"

namespace panelora::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// As UTF-8, so that emoji and line breaks compare directly with the literals and a failure prints
// readable text.
std::string text_of(const QAbstractButton* button) {
    return button->text().toStdString();
}

// The viewer, the chooser and the import chooser all name their grid "Gallery", so one lookup
// serves the three.
ui::GalleryGrid& gallery_of(const QWidget& dialog) {
    return child<ui::GalleryGrid>(dialog, "Gallery");
}

// Empty once a scan of the viewer has filled its grid; until then it tells why nothing is shown.
QString status_of(const QWidget& dialog) {
    return child<QLabel>(dialog, "ScanStatus").text();
}

// The dialogs over the desktop's texture link to a fake plugin, decoding on the real pool.
class TextureDialogTest : public DesktopFixture {
  protected:
    // The tests call open_window themselves, after this has run, so a test can still change a
    // probe first. The short intervals keep reconnecting and polling to fractions of a second.
    TextureDialogTest() {
        config.PLUGIN_TEXTURE_PORT = plugin.port();
        config.PLUGIN_RECONNECT_SECONDS = 0.05;
        config.PLUGIN_POLL_SECONDS = 0.05;
        config.RECEIVER_STOP_GRACE_SECONDS = 0.1;
        probes.xplane = true;
    }

    // The plugin's lines from the last `first` on.
    std::vector<std::string> lines_from_last(const std::string& first) {
        // The search runs backwards. For D, S0, D, G and "S0" it stops at the S0, whose base() is
        // the element after it, so std::prev steps back onto it and the result is S0, D, G. A line
        // that never came gives an empty list; stepping back from base() would then leave the
        // vector.
        const auto all = plugin.lines();
        const auto start = std::find(all.rbegin(), all.rend(), first);
        return {start == all.rend() ? all.end() : std::prev(start.base()), all.end()};
    }
    // Compares whole lines, so a count of "G" leaves out the "G+" of a debug scan.
    long long lines_equal(const std::string& wanted) const {
        const auto lines = plugin.lines();
        return std::count(lines.begin(), lines.end(), wanted);
    }

    // Declared before the plugin, so it is destroyed after it and is still there while the plugin
    // shuts down.
    CapturedLog log;
    FakePlugin plugin;
};

// "Show Texture" opened while X-Plane is closed: it says the plugin is not there, holds the link
// so that it connects once X-Plane runs, and then fills by itself.
TEST_F(TextureDialogTest, TheGalleryFillsOnceXplaneIsThereAndOpensPreviews) {
    // Takes back what the fixture's constructor set, before the window opens, so that the selector
    // starts with X-Plane closed.
    probes.xplane = false;
    open_window();
    // The two pictures with ID 101 differ in size, which later tells which of them the cache kept.
    plugin.set_gallery({{101, encoded_image(300, 150, ".png")},
                        {102, encoded_image(40, 40, ".jpg")},
                        {103, "not an image"},
                        {101, encoded_image(90, 60, ".png")}});
    auto* selector = ui::make_child<ui::TextureSelector>(session(), &window());
    selector->show();
    EXPECT_EQ(selector->windowTitle(), "Show Texture - Panelora");
    EXPECT_EQ(text_of(&child<QPushButton>(*selector, "ScanButton")), "🔄 Scan");
    EXPECT_EQ(text_of(&child<QPushButton>(*selector, "DebugScanButton")), "🐞 Debug Scan (G+)");
    // The scan is already noted in the log at this point, although the link is down and the grid
    // stays empty.
    ASSERT_TRUE(pump_until([&] { return status_of(*selector) == ui::LINK_DOWN_TEXT; }));
    EXPECT_TRUE(log.contains("[TextureSelector] Sending Gallery Scan (G) ..."));
    EXPECT_EQ(gallery_of(*selector).count(), 0);

    // Nothing is clicked from here on, so the pictures can only come from the scan that was
    // waiting for the link.
    probes.xplane = true;
    ASSERT_TRUE(pump_until([&] { return gallery_of(*selector).count() == 3; }))
        << "the scan goes out once the plugin is there";
    EXPECT_TRUE(status_of(*selector).isEmpty());
    // Three places in arrival order, the id that came twice in two of them; the broken image
    // has none. Every thumbnail takes the whole box, so that the texts stand at one height.
    const std::vector<std::string> expected = {"ID 101", "ID 102", "ID 101"};
    // Place 2 is the second 101, the fourth picture sent: a broken one uses up no place here,
    // while the import chooser leaves a gap for it.
    for (int place = 0; place < 3; ++place) {
        const QToolButton* button = gallery_of(*selector).button_at(place);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(text_of(button), expected[place]);
        EXPECT_EQ(button->iconSize(), QSize(150, 150));
    }
    EXPECT_TRUE(log.contains("Error adding gallery image 103: "));
    // Two entries for three buttons: the cache goes by ID, so the later 101 replaced the earlier
    // one, and the broken 103 was not kept.
    ASSERT_EQ(selector->texture_cache().size(), 2U);
    EXPECT_EQ(*selector->texture_cache().at(101), encoded_image(90, 60, ".png"));  // the newest

    // Place 1 is ID 102. The preview is a child of the selector, which is why findChild reaches
    // it.
    QTest::mouseClick(gallery_of(*selector).button_at(1), Qt::LeftButton);
    auto* preview = selector->findChild<ui::TexturePreviewDialog*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->windowTitle(), "Texture Preview - ID 102");

    click(*selector, "DebugScanButton");
    EXPECT_TRUE(plugin.wait_for_line("G+"));
    EXPECT_TRUE(log.contains("[TextureSelector] Sending DEBUG Gallery Scan (G+) ..."));
    EXPECT_TRUE(pump_until([&] { return gallery_of(*selector).count() == 3; }));
    click(*selector, "ScanButton");
    // The first "G" went out when the link came up, so this button makes the second.
    EXPECT_TRUE(pump_until([&] { return lines_equal("G") == 2; }));
}

// One picture passes through the whole window, from the shown size over the clipboard to three
// ways of saving; a second window then gets damaged bytes.
TEST_F(TextureDialogTest, ThePreviewShrinksCopiesTheIdAndSavesInTheFormatOfTheExtension) {
    open_window();
    const std::string image = encoded_image(1700, 1160, ".png");
    ui::TexturePreviewDialog preview(session().handover(), 7, core::share_bytes(image), &window());
    preview.present();
    EXPECT_EQ(preview.windowTitle(), "Texture Preview - ID 7");
    ASSERT_TRUE(pump_until([&] { return preview.loaded(); }));
    // Twice the preview box in both directions, so both sides halve: 1700 to 850 and 1160 to 580.
    EXPECT_EQ(child<QLabel>(preview, "PreviewImage").pixmap().size(), QSize(850, 580));
    // Stops before the number of the size, which depends on how tightly the PNG encoder packed the
    // picture.
    EXPECT_THAT(child<QLabel>(preview, "PreviewInfo").text().toStdString(),
                StartsWith("Texture ID: 7  |  Dimensions: 1700x1160  |  Size: "));

    click(preview, "CopyIdButton");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "7");
    auto boxes = message_boxes(preview);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Clipboard");
    EXPECT_EQ(boxes[0]->text(), "ID 7 copied!");
    // Closed because the saves below wait for exactly one open box and would take this one for
    // their answer.
    boxes[0]->close();

    // The file dialog proposes the id's name; saved as a JPEG, as a PNG where the name has no
    // extension, refused for an unknown one.
    click(preview, "SaveImageButton");
    auto* dialog = preview.findChild<QFileDialog*>("FileDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Save Texture");
    EXPECT_THAT(dialog->selectedFiles().value(0).toStdString(), testing::EndsWith("texture_7.png"));
    // Closed without a choice; the loop below opens a fresh file dialog for each path.
    dialog->close();
    const QString jpeg = QString::fromStdString((dir / "shot.jpg").string());
    const QString bare = QString::fromStdString((dir / "bare").string());
    const QString unknown = QString::fromStdString((dir / "shot.xyz").string());
    // Path to choose, title of the box, beginning of its text. The second text names the file
    // really written, with the ".png" that the bare name gained.
    const std::vector<std::tuple<QString, std::string, std::string>> outcomes = {
        {jpeg, "Saved", "Image saved to:\n" + jpeg.toStdString()},
        {bare, "Saved", "Image saved to:\n" + bare.toStdString() + ".png"},
        {unknown, "Error", "Failed to save image: "}};
    for (const auto& [path, title, text] : outcomes) {
        click(preview, "SaveImageButton");
        ASSERT_TRUE(choose_in_file_dialog(preview, path));
        // One box means that this save has answered, since each round closes its own box at the
        // end.
        ASSERT_TRUE(pump_until([&] { return message_boxes(preview).size() == 1; }));
        boxes = message_boxes(preview);
        EXPECT_EQ(boxes[0]->windowTitle().toStdString(), title);
        EXPECT_THAT(boxes[0]->text().toStdString(), StartsWith(text));
        boxes[0]->close();
    }
    // The content is checked, not only the name: a JPEG begins with FF D8, and a PNG has "PNG"
    // after its first byte. The declared 1700x1160 shows that the full picture was saved and not
    // the 850x580 on screen.
    const std::string jpeg_bytes = read_file(dir / "shot.jpg");
    EXPECT_EQ(jpeg_bytes.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(streaming::declared_image_size(jpeg_bytes), (streaming::ImageSize{1700, 1160}));
    EXPECT_EQ(read_file(dir / "bare.png").substr(1, 3), "PNG");
    // A refused save must not leave an empty file behind either.
    EXPECT_FALSE(std::filesystem::exists(dir / "shot.xyz"));

    // Bytes that only look like an image at first.
    ui::TexturePreviewDialog broken(
        session().handover(), 8, core::share_bytes(image.substr(0, image.size() / 3)), &window());
    // loaded() also turns true when decoding fails: it means finished, not succeeded. The error
    // then stands in the label where the picture would be.
    ASSERT_TRUE(pump_until([&] { return broken.loaded(); }));
    EXPECT_THAT(child<QLabel>(broken, "PreviewImage").text().toStdString(),
                StartsWith("Error previewing image: "));
    EXPECT_TRUE(log.contains("Error in TexturePreviewDialog: "));
}

// Follows a chooser opened while something else already uses the link, up to the answer that it
// hands back.
TEST_F(TextureDialogTest, TheChooserStopsStreamsCountsDistinctIdsAndReturnsTheClickedTexture) {
    open_window();
    // Plays the part of a viewer: it keeps the link up for the whole test, and the frame sent next
    // gives the chooser an old picture to clear away.
    const auto viewer_hold = port().link().hold();
    ASSERT_TRUE(pump_until([&] { return port().link().connected(); }));
    plugin.send_frame(1, "a streamed display");
    ASSERT_TRUE(pump_until([&] { return !port().link().window_images().empty(); }));
    // Three pictures under two IDs, so that the number of buttons and the number of textures
    // differ.
    plugin.set_gallery({{5, encoded_image(400, 300, ".png")},
                        {5, encoded_image(400, 300, ".png")},
                        {6, encoded_image(100, 50, ".png")}});

    auto* dialog = ui::make_child<ui::TextureSelectionDialog>(session(), &window());
    std::optional<ui::TextureSelection> answered;
    // Reads the result inside the signal, so it has to be set before the dialog reports that it is
    // finished. Connected before open(), so that no end of the dialog is missed.
    QObject::connect(dialog, &QDialog::finished, [&] { answered = dialog->result(); });
    dialog->open();
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Select Cockpit Texture - Panelora");
    // Checked without pumping: the text must stand as soon as the dialog is open.
    EXPECT_EQ(status_of(*dialog), "Scanning textures...");
    // Cleared with the "S0", before the gallery's frames fill the table again.
    EXPECT_TRUE(pump_until([&] { return port().link().window_images().empty(); }));
    ASSERT_TRUE(pump_until([&] { return gallery_of(*dialog).count() == 3; }));
    // The streams stop first, then comes the rescan, then the gallery scan, and nothing after it.
    // Lines from before this S0, when the viewer's hold alone used the link, are left out.
    EXPECT_EQ(lines_from_last("S0"), (std::vector<std::string>{"S0", "D", "G"}));
    // Counts IDs, not buttons: 5, 5 and 6 are three buttons but two textures.
    EXPECT_EQ(status_of(*dialog), "Found 2 texture(s). Click one to select.");
    EXPECT_EQ(text_of(gallery_of(*dialog).button_at(0)), "ID 5\n400x300");
    EXPECT_EQ(gallery_of(*dialog).button_at(0)->iconSize(), QSize(200, 200));
    EXPECT_EQ(dialog->texture_data().size(), 2U);
    for (const char* line : {"[TextureSelectionDialog] Stopping previous streams (S0)...",
                             "[TextureSelectionDialog] Sending Rescan (D)...",
                             "[TextureSelectionDialog] Sending Gallery Scan (G)..."}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }

    // Place 2 holds ID 6. The answer carries the picture's own 100x50, not the 200x200 box that
    // its button draws in.
    QTest::mouseClick(gallery_of(*dialog).button_at(2), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, (ui::TextureSelection{.id = 6, .width = 100, .height = 50}));
    EXPECT_TRUE(log.contains("[TextureSelectionDialog] User selected texture ID 6 (100x50)"));
    // Asks the dialog and not the link's hold count, because viewer_hold still keeps the link up
    // here.
    EXPECT_FALSE(dialog->link_held()) << "closing gave the link back";
}

TEST_F(TextureDialogTest, ALinkLostInTheMiddleOfAScanSaysSoAndScansAgainOnceItIsBack) {
    open_window();
    auto* dialog = ui::make_child<ui::TextureSelectionDialog>(session(), &window());
    dialog->open();
    // The scan must have reached the plugin first, or the frames below would not be the answer to
    // it.
    ASSERT_TRUE(pump_until([&] { return lines_equal("G") == 1; }));
    // Announces three pictures and sends one, so the scan still waits for two when the connection
    // drops.
    plugin.send_raw(FakePlugin::gallery_start(3) +
                    FakePlugin::frame(9, encoded_image(64, 64, ".png")));
    ASSERT_TRUE(pump_until([&] { return gallery_of(*dialog).count() == 1; }));
    plugin.close_connection();  // the link comes back at once, without the rest of the gallery
    EXPECT_TRUE(pump_until([&] { return log.contains(ui::SCAN_LOST_TEXT); }));
    // One "G" from opening the dialog and one after the loss; the user does nothing for the
    // second.
    EXPECT_TRUE(pump_until([&] { return lines_equal("G") == 2; }))
        << "the scan goes out again on the new connection";
}

// "No 2D Panel" asks the panel type, and the choice is the result, in both choosers.
TEST_F(TextureDialogTest, NoTwoDPanelReturnsTheChosenPanelType) {
    open_window();
    auto* chooser = ui::make_child<ui::TextureSelectionDialog>(session(), &window());
    chooser->open();
    // The click brings up the panel type question, and the chooser has its result only once that
    // is answered.
    click(*chooser, "NoPanelButton");
    ASSERT_TRUE(choose_panel_type("eJet-XCrafts"));
    ASSERT_TRUE(chooser->result());
    // This chooser puts the mode in `special`, spelt with a capital D, and the panel type in
    // `type`; ID and size stay at their defaults.
    EXPECT_EQ(*chooser->result(),
              (ui::TextureSelection{.special = "no2Dpanel", .type = "eJet-XCrafts"}));
    EXPECT_FALSE(chooser->isVisible());
    EXPECT_TRUE(log.contains(
        "[TextureSelectionDialog] User selected 'No 2D Panel' mode (Type: eJet-XCrafts)"));

    // An empty archive is enough, since this way out needs no picture.
    auto* import = ui::make_child<ui::ImportTextureSelectionDialog>(
        session().handover(), std::vector<layouts::ArchiveImage>{}, &window());
    import->open();
    click(*import, "NoPanelButton");
    ASSERT_TRUE(choose_panel_type("eJet-XCrafts"));
    ASSERT_TRUE(import->result());
    // Here the mode stands in `type`, spelt in small letters, and the panel type has a field of
    // its own. Code that reads both results cannot share one comparison.
    EXPECT_EQ(import->result()->type, "no2dpanel");
    EXPECT_EQ(import->result()->panel_type, "eJet-XCrafts");
    EXPECT_TRUE(
        log.contains("[ImportDialog] User selected 'No 2D Panel' mode (Type: eJet-XCrafts)"));
}

// The question is asked of a plain widget, without the desktop window, so position and answers
// depend on nothing else.
TEST_F(TextureDialogTest, ThePanelTypeQuestionSitsOverItsParentAndAnswersOtherWhenClosed) {
    QWidget parent;
    parent.resize(800, 600);
    parent.move(100, 100);
    parent.show();
    std::vector<std::string> answers;
    QDialog* dialog =
        ui::ask_panel_type(&parent, [&](const std::string& type) { answers.push_back(type); });
    // Its top-left corner at the centre of the parent's inside, less half its size.
    const QRect inside = parent.geometry();
    EXPECT_EQ(dialog->windowTitle(), "Select Panel Type");
    // The inside is 800x600, so its centre lies 400 and 300 from its corner; half of the 460x150
    // dialog is 230 and 75. With the inside at (100, 100) the dialog stands at (270, 325).
    EXPECT_EQ(QRect(dialog->pos(), dialog->size()),
              QRect(inside.x() + 400 - 230, inside.y() + 300 - 75, 460, 150));
    dialog->close();
    // Closing is an answer too, and it comes exactly once, so a caller is not left waiting.
    ASSERT_TRUE(pump_until([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers.back(), "Other");
    for (const char* type : ui::PANEL_TYPES) {
        ui::ask_panel_type(&parent, [&](const std::string& chosen) { answers.push_back(chosen); });
        ASSERT_TRUE(choose_panel_type(type));
        EXPECT_EQ(answers.back(), type);
    }
    // A parent that goes while the question is open hears nothing back.
    auto owner = std::make_unique<QWidget>();
    // The owner is never shown; what counts is that it is the question's parent.
    ui::ask_panel_type(owner.get(), [&](const std::string& chosen) { answers.push_back(chosen); });
    owner.reset();
    // There is no event to wait for when nothing should happen, so a late answer simply gets 50 ms
    // to turn up.
    QTest::qWait(50);
    // One answer from the closed dialog and one for each panel type; the question whose owner went
    // adds none, not even "Other".
    EXPECT_EQ(answers.size(), 1U + ui::PANEL_TYPES.size());
}

// However a gallery window ends, it gives its hold on the link back.
TEST_F(TextureDialogTest, ClosingOrDestroyingAGalleryWindowGivesTheLinkBack) {
    open_window();
    using Opener = std::function<QDialog*(QWidget * owner)>;
    // Both kinds of window go through the same steps, so each entry only knows how to make its own
    // under a given owner.
    const std::vector<std::pair<std::string, Opener>> windows = {
        {"viewer",
         [&](QWidget* owner) { return ui::make_child<ui::TextureSelector>(session(), owner); }},
        {"chooser", [&](QWidget* owner) {
             return ui::make_child<ui::TextureSelectionDialog>(session(), owner);
         }}};
    for (const auto& [name, make] : windows) {
        // Destroying the owner deletes the dialog without a call to close(), so the hold must be
        // given back on both paths.
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(name + (destroy ? ", destroyed with its parent" : ", close box"));
            auto owner = std::make_unique<QWidget>();
            QDialog* dialog = make(owner.get());
            dialog->show();
            // Exactly one: nothing else holds the link in this test, so a hold left over from an
            // earlier round would show here as a second.
            EXPECT_EQ(port().link().hold_count(), 1U);
            if (destroy) {
                owner.reset();
            } else {
                dialog->close();
                EXPECT_FALSE(dialog->isVisible());
                // Only the chooser has a result. Left empty, it tells the caller that the window
                // was closed without a choice.
                if (auto* chooser = dynamic_cast<ui::TextureSelectionDialog*>(dialog)) {
                    EXPECT_FALSE(chooser->result());
                }
            }
            // Checked without pumping events, so the hold has to go during the close or the
            // destruction itself.
            EXPECT_EQ(port().link().hold_count(), 0U);
        }
    }
}

TEST_F(TextureDialogTest, AnArchiveImageThatDoesNotDecodeLeavesItsPlaceEmpty) {
    open_window();
    const std::string b = encoded_image(64, 32, ".png");
    const std::string c = encoded_image(2400, 1200, ".jpg");
    const std::string png = encoded_image(80, 80, ".png");
    // The position in this list is the place in the grid. Places 0, 3 and 4 fail in different
    // ways: no image at all, a header declaring 20000x20000 pixels with no data, and a PNG cut in
    // half. The last name tests how a button shows special characters.
    std::vector<layouts::ArchiveImage> images = {
        {"a.png", core::share_bytes("broken")},
        {"b.png", core::share_bytes(b)},
        {"c.png", core::share_bytes(c)},
        {"huge.png", core::share_bytes(png_header(20000, 20000))},
        {"cut.png", core::share_bytes(png.substr(0, png.size() / 2))},
        {"R&D <b>panel</b>\n.png", core::share_bytes(png)},
    };
    auto* dialog =
        ui::make_child<ui::ImportTextureSelectionDialog>(session().handover(), images, &window());
    dialog->open();
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Select Cockpit Texture (Import) - Panelora");
    // Waiting for a number of buttons would not do: images that fail add none, and their log lines
    // are checked below as well.
    ASSERT_TRUE(pump_until([&] { return dialog->thumbnails_done(); }));

    ui::GalleryGrid& gallery = gallery_of(*dialog);
    for (const int empty : {0, 3, 4}) {
        EXPECT_EQ(gallery.button_at(empty), nullptr) << empty;
    }
    // Counts the buttons, not the six places.
    ASSERT_EQ(gallery.count(), 3);
    EXPECT_EQ(text_of(gallery.button_at(1)), "b.png\n64x32");
    EXPECT_EQ(text_of(gallery.button_at(2)), "c.png\n2400x1200");
    // A single & in a button text marks a shortcut in Qt, so it is doubled to be seen. The line
    // break in the name becomes U+FFFD, the bytes EF BF BD, which leaves one real break before the
    // size.
    EXPECT_EQ(gallery.button_at(5)->text(),
              QString::fromUtf8("R&&D <b>panel</b>\xEF\xBF\xBD.png\n80x80"));
    for (const char* name : {"a.png", "huge.png", "cut.png"}) {
        EXPECT_TRUE(
            log.contains(std::string("[ImportDialog] Error adding thumbnail ") + name + ": "))
            << name;
    }

    // Place 2 is still c.png although place 0 is empty, so a click leads to the right archive
    // entry.
    QTest::mouseClick(gallery.button_at(2), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(dialog->result());
    const ui::ImportTextureSelection& result = *dialog->result();
    EXPECT_EQ(result.type, "texture");
    EXPECT_EQ(result.filename, "c.png");
    // The archive's own JPEG bytes come back with the full 2400x1200, not the thumbnail made from
    // them.
    EXPECT_EQ(*result.data, c);
    EXPECT_EQ(result.width, 2400);
    EXPECT_EQ(result.height, 1200);
    EXPECT_TRUE(log.contains("[ImportDialog] User selected c.png"));
}

}  // namespace
}  // namespace panelora::test
