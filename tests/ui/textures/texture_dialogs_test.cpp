#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/state.hpp"
#include "core/runtime/worker_pool.hpp"
#include "streaming/image_decode.hpp"
#include "streaming/receiver.hpp"
#include "support/fake_plugin.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/gui_queue.hpp"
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

std::string text_of(const QAbstractButton* button) {
    return button->text().toStdString();
}

// Answers the next panel-type question with the button `type`, or with the close box when
// `type` is empty, as soon as the question shows.
void answer_panel_type(const std::string& type) {
    auto* timer = ui::make_child<QTimer>(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, type] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() != "PanelTypeDialog" || !widget->isVisible()) {
                continue;
            }
            timer->stop();
            timer->deleteLater();
            if (type.empty()) {
                widget->close();
                return;
            }
            for (auto* button : widget->findChildren<QPushButton*>()) {
                if (button->text().toStdString() == type) {
                    button->click();
                }
            }
            return;
        }
    });
    timer->start();
}

// The dialogs over a texture link to a fake plugin, the window's queue drained as the main
// window drains it, decoding on a real pool.
class TextureDialogTest : public testing::Test {
  protected:
    TextureDialogTest() {
        QObject::connect(&drain, &QTimer::timeout,
                         [this] { ui::drain_gui_queue(queue, [](ui::GuiWord) {}); });
        drain.start(5);
        parent->resize(800, 600);
        receiver.set_callback([this](const core::SharedBytes&, int) { ++previous_frames; });
        receiver.set_on_gallery_start([this](long long count) { previous_gallery = count; });
    }
    ~TextureDialogTest() override {
        parent.reset();
        receiver.stop();
        workers.stop(std::chrono::milliseconds(100));
    }

    void connect_link() {
        receiver.start();
        ASSERT_TRUE(plugin.wait_for_line("D"));
        ASSERT_TRUE(pump_until([&] { return receiver.connected(); }));
    }
    ui::TextureDialogDeps deps() { return {.receiver = receiver, .work = {queue, workers}}; }
    // The callbacks the link had before a dialog opened work again.
    bool link_given_back() {
        const int before = previous_frames;
        previous_gallery = 0;
        plugin.send_raw(FakePlugin::gallery_start(7) + FakePlugin::frame(1, "after"));
        return pump_until([&] { return previous_frames > before && previous_gallery == 7; });
    }
    // The plugin's lines from the last `first` on.
    std::vector<std::string> lines_from_last(const std::string& first) {
        const auto all = plugin.lines();
        const auto start = std::find(all.rbegin(), all.rend(), first);
        return {start == all.rend() ? all.end() : std::prev(start.base()), all.end()};
    }

    CapturedLog log;
    TempDir dir;
    FakePlugin plugin;
    core::State state;
    std::atomic<bool> xplane_running{true};
    streaming::PaneloraReceiver receiver{
        state, streaming::ReceiverOptions{"127.0.0.1", plugin.port(),
                                          [this] { return xplane_running.load(); }, 0.05, 0.05}};
    core::WorkerPool workers{{.threads = 2, .queue_limit = 64}};
    ui::GuiQueue queue;
    QTimer drain;
    std::unique_ptr<QWidget> parent = std::make_unique<QWidget>();
    std::atomic<int> previous_frames{0};
    std::atomic<long long> previous_gallery{0};
};

TEST_F(TextureDialogTest, TheViewerFillsItsGalleryOnceTheLinkIsUpAndOpensPreviews) {
    xplane_running = false;  // the link polls and stays down
    receiver.start();
    plugin.set_gallery({{101, encoded_image(300, 150, ".png")},
                        {102, encoded_image(40, 40, ".jpg")},
                        {103, "not an image"},
                        {101, encoded_image(90, 60, ".png")}});
    auto* selector = ui::make_child<ui::TextureSelector>(deps(), parent.get());
    selector->show();
    EXPECT_EQ(selector->windowTitle(), "Show Texture - Panelora");
    EXPECT_EQ(text_of(selector->btn_scan), "🔄 Scan");
    EXPECT_EQ(text_of(selector->btn_debug_scan), "🐞 Debug Scan (G+)");
    ASSERT_TRUE(pump_until([&] { return selector->lbl_status->text() == ui::LINK_DOWN_TEXT; }));
    EXPECT_TRUE(log.contains("[TextureSelector] Sending Gallery Scan (G) ..."));
    EXPECT_EQ(selector->gallery->count(), 0);

    xplane_running = true;
    ASSERT_TRUE(pump_until([&] { return receiver.connected(); }));
    QTest::mouseClick(selector->btn_scan, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return selector->gallery->count() == 3; }));
    EXPECT_TRUE(selector->lbl_status->text().isEmpty());
    // Three places in arrival order, the id that came twice in two of them; the broken image
    // has none.
    const std::vector<std::pair<std::string, QSize>> expected = {
        {"ID 101", QSize(150, 75)}, {"ID 102", QSize(40, 40)}, {"ID 101", QSize(90, 60)}};
    for (int place = 0; place < 3; ++place) {
        const QToolButton* button = selector->gallery->button_at(place);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(text_of(button), expected[place].first);
        EXPECT_EQ(button->iconSize(), expected[place].second);
    }
    EXPECT_TRUE(log.contains("Error adding gallery image 103: "));
    ASSERT_EQ(selector->texture_cache().size(), 2U);
    EXPECT_EQ(*selector->texture_cache().at(101), encoded_image(90, 60, ".png"));  // the newest

    QTest::mouseClick(selector->gallery->button_at(1), Qt::LeftButton);
    auto* preview = selector->findChild<ui::TexturePreviewDialog*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->windowTitle(), "Texture Preview - ID 102");

    QTest::mouseClick(selector->btn_debug_scan, Qt::LeftButton);
    EXPECT_TRUE(plugin.wait_for_line("G+"));
    EXPECT_TRUE(log.contains("[TextureSelector] Sending DEBUG Gallery Scan (G+) ..."));
    EXPECT_TRUE(pump_until([&] { return selector->gallery->count() == 3; }));
}

TEST_F(TextureDialogTest, ThePreviewShrinksCopiesTheIdAndSavesInTheFormatOfTheExtension) {
    const std::string image = encoded_image(1700, 1160, ".png");
    std::vector<QString> answers;
    ui::TexturePreviewDialog preview({queue, workers}, 7, core::share_bytes(image), parent.get(),
                                     [&](QWidget*, const QString& proposed) {
                                         EXPECT_EQ(proposed, "texture_7.png");
                                         const QString answer = answers.front();
                                         answers.erase(answers.begin());
                                         return answer;
                                     });
    preview.present();
    EXPECT_EQ(preview.windowTitle(), "Texture Preview - ID 7");
    ASSERT_TRUE(pump_until([&] { return preview.loaded(); }));
    EXPECT_EQ(preview.lbl_image->pixmap().size(), QSize(850, 580));
    EXPECT_THAT(preview.lbl_info->text().toStdString(),
                StartsWith("Texture ID: 7  |  Dimensions: 1700x1160  |  Size: "));

    QTest::mouseClick(preview.btn_copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "7");
    auto boxes = message_boxes(preview);
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Clipboard");
    EXPECT_EQ(boxes[0]->text(), "ID 7 copied!");
    boxes[0]->close();

    // Saved as a JPEG, as a PNG where the name has no extension, refused for an unknown one,
    // nothing when the file dialog is cancelled.
    const QString jpeg = QString::fromStdString((dir / "shot.jpg").string());
    const QString bare = QString::fromStdString((dir / "bare").string());
    const QString unknown = QString::fromStdString((dir / "shot.xyz").string());
    answers = {jpeg, bare, unknown, ""};
    const std::vector<std::pair<std::string, std::string>> outcomes = {
        {"Saved", "Image saved to:\n" + jpeg.toStdString()},
        {"Saved", "Image saved to:\n" + bare.toStdString() + ".png"},
        {"Error", "Failed to save image: "}};
    for (const auto& [title, text] : outcomes) {
        QTest::mouseClick(preview.btn_save, Qt::LeftButton);
        ASSERT_TRUE(pump_until([&] { return message_boxes(preview).size() == 1; }));
        boxes = message_boxes(preview);
        EXPECT_EQ(boxes[0]->windowTitle().toStdString(), title);
        EXPECT_THAT(boxes[0]->text().toStdString(), StartsWith(text));
        boxes[0]->close();
    }
    QTest::mouseClick(preview.btn_save, Qt::LeftButton);
    EXPECT_TRUE(answers.empty());
    const std::string jpeg_bytes = read_file(dir / "shot.jpg");
    EXPECT_EQ(jpeg_bytes.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(streaming::declared_image_size(jpeg_bytes), (streaming::ImageSize{1700, 1160}));
    EXPECT_EQ(read_file(dir / "bare.png").substr(1, 3), "PNG");
    EXPECT_FALSE(std::filesystem::exists(dir / "shot.xyz"));

    // Bytes that only look like an image at first.
    ui::TexturePreviewDialog broken(
        {queue, workers}, 8, core::share_bytes(image.substr(0, image.size() / 3)), parent.get());
    ASSERT_TRUE(pump_until([&] { return broken.loaded(); }));
    EXPECT_THAT(broken.lbl_image->text().toStdString(), StartsWith("Error previewing image: "));
    EXPECT_TRUE(log.contains("Error in TexturePreviewDialog: "));
}

TEST_F(TextureDialogTest, TheChooserStopsStreamsCountsDistinctIdsAndReturnsTheClickedTexture) {
    connect_link();
    plugin.send_frame(1, "a streamed display");
    ASSERT_TRUE(pump_until([&] { return !receiver.window_images().empty(); }));
    plugin.set_gallery({{5, encoded_image(400, 300, ".png")},
                        {5, encoded_image(400, 300, ".png")},
                        {6, encoded_image(100, 50, ".png")}});

    auto* dialog = ui::make_child<ui::TextureSelectionDialog>(deps(), parent.get());
    dialog->open();
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Select Cockpit Texture - Panelora");
    EXPECT_EQ(dialog->lbl_status->text(), "Scanning textures...");
    // Cleared with the "S0", before the gallery's frames fill the table again.
    EXPECT_TRUE(pump_until([&] { return receiver.window_images().empty(); }));
    ASSERT_TRUE(pump_until([&] { return dialog->gallery->count() == 3; }));
    EXPECT_EQ(lines_from_last("S0"), (std::vector<std::string>{"S0", "D", "G"}));
    EXPECT_EQ(dialog->lbl_status->text(), "Found 2 texture(s). Click one to select.");
    EXPECT_EQ(text_of(dialog->gallery->button_at(0)), "ID 5\n400x300");
    EXPECT_EQ(dialog->gallery->button_at(0)->iconSize(), QSize(200, 150));
    EXPECT_EQ(dialog->texture_data().size(), 2U);
    for (const char* line : {"[TextureSelectionDialog] Stopping previous streams (S0)...",
                             "[TextureSelectionDialog] Sending Rescan (D)...",
                             "[TextureSelectionDialog] Sending Gallery Scan (G)..."}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }

    QTest::mouseClick(dialog->gallery->button_at(2), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(dialog->result());
    EXPECT_EQ(*dialog->result(), (ui::TextureSelection{.id = 6, .width = 100, .height = 50}));
    EXPECT_TRUE(log.contains("[TextureSelectionDialog] User selected texture ID 6 (100x50)"));
    EXPECT_TRUE(link_given_back());
}

TEST_F(TextureDialogTest, ALinkLostInTheMiddleOfAScanEndsItWithAStatus) {
    connect_link();
    auto* dialog = ui::make_child<ui::TextureSelectionDialog>(deps(), parent.get());
    dialog->open();
    ASSERT_TRUE(pump_until([&] { return !lines_from_last("G").empty(); }));
    plugin.send_raw(FakePlugin::gallery_start(3) +
                    FakePlugin::frame(9, encoded_image(64, 64, ".png")));
    ASSERT_TRUE(pump_until([&] { return dialog->gallery->count() == 1; }));
    plugin.close_connection();  // the link comes back at once, without the rest of the gallery
    EXPECT_TRUE(pump_until([&] { return dialog->lbl_status->text() == ui::SCAN_LOST_TEXT; }));
}

// "No 2D Panel" asks the panel type, and the choice is the result, in both choosers.
TEST_F(TextureDialogTest, NoTwoDPanelReturnsTheChosenPanelType) {
    auto* chooser = ui::make_child<ui::TextureSelectionDialog>(deps(), parent.get());
    chooser->open();
    answer_panel_type("eJet-XCrafts");
    QTest::mouseClick(chooser->btn_no_panel, Qt::LeftButton);
    ASSERT_TRUE(chooser->result());
    EXPECT_EQ(*chooser->result(),
              (ui::TextureSelection{.special = "no2Dpanel", .type = "eJet-XCrafts"}));
    EXPECT_FALSE(chooser->isVisible());
    EXPECT_TRUE(log.contains(
        "[TextureSelectionDialog] User selected 'No 2D Panel' mode (Type: eJet-XCrafts)"));

    auto* import = ui::make_child<ui::ImportTextureSelectionDialog>(
        ui::ImageWork{queue, workers}, std::vector<layouts::ArchiveImage>{}, parent.get());
    import->open();
    answer_panel_type("eJet-XCrafts");
    QTest::mouseClick(import->btn_no_panel, Qt::LeftButton);
    ASSERT_TRUE(import->result());
    EXPECT_EQ(import->result()->type, "no2dpanel");
    EXPECT_EQ(import->result()->panel_type, "eJet-XCrafts");
    EXPECT_TRUE(
        log.contains("[ImportDialog] User selected 'No 2D Panel' mode (Type: eJet-XCrafts)"));
}

TEST_F(TextureDialogTest, ThePanelTypeQuestionSitsOverItsParentAndAnswersOtherWhenClosed) {
    parent->move(100, 100);
    parent->show();
    std::string geometry;
    auto* spy = ui::make_child<QTimer>(parent.get());
    QObject::connect(spy, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "PanelTypeDialog" && widget->isVisible()) {
                geometry = widget->windowTitle().toStdString() + " " + std::to_string(widget->x()) +
                           "," + std::to_string(widget->y()) + " " +
                           std::to_string(widget->width()) + "x" + std::to_string(widget->height());
            }
        }
    });
    spy->start(5);
    answer_panel_type("");
    EXPECT_EQ(ui::ask_panel_type(parent.get()), "Other");
    // Its top-left corner at the centre of the parent's inside, less half its size.
    const QRect inside = parent->geometry();
    EXPECT_EQ(geometry, "Select Panel Type " + std::to_string(inside.x() + 400 - 230) + "," +
                            std::to_string(inside.y() + 300 - 75) + " 460x150");
    for (const char* type : ui::PANEL_TYPES) {
        answer_panel_type(type);
        EXPECT_EQ(ui::ask_panel_type(parent.get()), type);
    }
}

// However a gallery window ends, the link's callbacks are those it had before.
TEST_F(TextureDialogTest, ClosingOrDestroyingAGalleryWindowGivesTheLinkBack) {
    connect_link();
    using Opener = std::function<QDialog*(QWidget * owner)>;
    const std::vector<std::pair<std::string, Opener>> windows = {
        {"viewer",
         [&](QWidget* owner) { return ui::make_child<ui::TextureSelector>(deps(), owner); }},
        {"chooser", [&](QWidget* owner) {
             return ui::make_child<ui::TextureSelectionDialog>(deps(), owner);
         }}};
    for (const auto& [name, make] : windows) {
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(name + (destroy ? ", destroyed with its parent" : ", close box"));
            auto owner = std::make_unique<QWidget>();
            QDialog* dialog = make(owner.get());
            dialog->show();
            if (destroy) {
                owner.reset();
            } else {
                dialog->close();
                EXPECT_FALSE(dialog->isVisible());
                if (auto* chooser = dynamic_cast<ui::TextureSelectionDialog*>(dialog)) {
                    EXPECT_FALSE(chooser->result());
                }
            }
            EXPECT_TRUE(link_given_back());
        }
    }
}

TEST_F(TextureDialogTest, AnArchiveImageThatDoesNotDecodeLeavesItsPlaceEmpty) {
    const std::string b = encoded_image(64, 32, ".png");
    const std::string c = encoded_image(2400, 1200, ".jpg");
    const std::string png = encoded_image(80, 80, ".png");
    std::vector<layouts::ArchiveImage> images = {
        {"a.png", core::share_bytes("broken")},
        {"b.png", core::share_bytes(b)},
        {"c.png", core::share_bytes(c)},
        {"huge.png", core::share_bytes(png_header(20000, 20000))},
        {"cut.png", core::share_bytes(png.substr(0, png.size() / 2))},
        {"R&D <b>panel</b>\n.png", core::share_bytes(png)},
    };
    auto* dialog = ui::make_child<ui::ImportTextureSelectionDialog>(ui::ImageWork{queue, workers},
                                                                    images, parent.get());
    dialog->open();
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), "Select Cockpit Texture (Import) - Panelora");
    ASSERT_TRUE(pump_until([&] { return dialog->thumbnails_done(); }));

    for (const int empty : {0, 3, 4}) {
        EXPECT_EQ(dialog->gallery->button_at(empty), nullptr) << empty;
    }
    ASSERT_EQ(dialog->gallery->count(), 3);
    EXPECT_EQ(text_of(dialog->gallery->button_at(1)), "b.png\n64x32");
    EXPECT_EQ(text_of(dialog->gallery->button_at(2)), "c.png\n2400x1200");
    EXPECT_EQ(dialog->gallery->button_at(2)->iconSize(), QSize(200, 100));
    EXPECT_EQ(dialog->gallery->button_at(5)->text(),
              QString::fromUtf8("R&&D <b>panel</b>\xEF\xBF\xBD.png\n80x80"));
    for (const char* name : {"a.png", "huge.png", "cut.png"}) {
        EXPECT_TRUE(
            log.contains(std::string("[ImportDialog] Error adding thumbnail ") + name + ": "))
            << name;
    }

    QTest::mouseClick(dialog->gallery->button_at(2), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(dialog->result());
    const ui::ImportTextureSelection& result = *dialog->result();
    EXPECT_EQ(result.type, "texture");
    EXPECT_EQ(result.filename, "c.png");
    EXPECT_EQ(*result.data, c);
    EXPECT_EQ(result.width, 2400);
    EXPECT_EQ(result.height, 1200);
    EXPECT_TRUE(log.contains("[ImportDialog] User selected c.png"));
}

}  // namespace
}  // namespace panelora::test
