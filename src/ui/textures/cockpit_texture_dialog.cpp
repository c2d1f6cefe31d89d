#include "ui/textures/cockpit_texture_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/textures/gallery_grid.hpp"
#include "ui/textures/panel_type_dialog.hpp"

namespace panelora::ui {

namespace {

constexpr int STOP_STREAMS_DELAY_MS = 500;
constexpr int RESCAN_DELAY_MS = 200;
constexpr int GALLERY_DELAY_MS = 1000;
constexpr int LINK_WATCH_MS = 250;

}  // namespace

TextureSelectionDialog::TextureSelectionDialog(TextureDialogDeps deps, QWidget* parent)
    : QDialog(parent),
      _deps(std::move(deps)),
      _gate(std::make_shared<GuiGate>(_deps.work.gui_queue)),
      _decoder(
          _deps.work,
          [](int width, int height) {
              return fit_within(width, height, SELECTION_THUMBNAIL_BOX, SELECTION_THUMBNAIL_BOX);
          },
          [this](int texture_id, const core::SharedBytes& image, const DecodedImage& decoded) {
              _on_decoded(texture_id, image, decoded);
          }) {
    setObjectName("TextureSelectionDialog");
    setWindowTitle("Select Cockpit Texture - Panelora");
    resize(WIDTH, HEIGHT);
    setModal(true);

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    auto* heading = make_child<QLabel>("Select the Cockpit Texture", this);
    heading->setObjectName("PanelTitle");
    layout->addWidget(heading);
    auto* hint =
        make_child<QLabel>("Click on the texture that shows your aircraft's cockpit panel.", this);
    hint->setObjectName("Muted");
    layout->addWidget(hint);
    gallery = make_child<GalleryGrid>("Available Textures", SELECTION_THUMBNAIL_BOX, this);
    layout->addWidget(gallery, 1);
    lbl_status = make_child<QLabel>("Scanning textures...", this);
    lbl_status->setTextFormat(Qt::PlainText);
    layout->addWidget(lbl_status);

    auto* buttons = make_child<QHBoxLayout>();
    buttons->addStretch(1);
    btn_cancel = make_child<QPushButton>("Cancel", this);
    btn_cancel->setObjectName("Secondary");
    btn_no_panel = make_child<QPushButton>("No 2D Panel", this);
    for (QPushButton* button : {btn_cancel, btn_no_panel}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(btn_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btn_no_panel, &QPushButton::clicked, this, [this] { choose_no_2d_panel(); });

    _link_watch = make_child<QTimer>(this);
    _link_watch->setInterval(LINK_WATCH_MS);
    connect(_link_watch, &QTimer::timeout, this, [this] { _watch_link(); });
}

TextureSelectionDialog::~TextureSelectionDialog() {
    _gate->close();
    _give_link_back();
}

void TextureSelectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!_lease) {
        _take_link();
        _after(STOP_STREAMS_DELAY_MS, &TextureSelectionDialog::_stop_streams);
    }
}

void TextureSelectionDialog::done(int result) {
    _give_link_back();
    QDialog::done(result);
}

void TextureSelectionDialog::_take_link() {
    ++_round;
    auto gate = _gate;
    _lease.emplace(
        _deps.receiver,
        [this, gate](const core::SharedBytes& image, int window_id) {
            gate->post([this, image, window_id] { _on_frame(window_id, image); });
        },
        [this, gate](long long count) { gate->post([this, count] { _on_gallery_start(count); }); });
    _link_watch->start();
}

void TextureSelectionDialog::_give_link_back() {
    ++_round;
    _lease.reset();
    _link_watch->stop();
}

void TextureSelectionDialog::_after(int delay_ms, void (TextureSelectionDialog::*step)()) {
    QTimer::singleShot(delay_ms, this, [this, step, round = _round] {
        if (round == _round && _lease) {
            (this->*step)();
        }
    });
}

void TextureSelectionDialog::_stop_streams() {
    core::log("[TextureSelectionDialog] Stopping previous streams (S0)...");
    _deps.receiver.send_command("S0");
    _deps.receiver.clear_images();
    _after(RESCAN_DELAY_MS, &TextureSelectionDialog::_rescan);
}

void TextureSelectionDialog::_rescan() {
    core::log("[TextureSelectionDialog] Sending Rescan (D)...");
    _deps.receiver.send_command("D");
    lbl_status->setText("Refreshing cockpit textures (Rescan)...");
    _after(GALLERY_DELAY_MS, &TextureSelectionDialog::_request_gallery);
}

void TextureSelectionDialog::_request_gallery() {
    core::log("[TextureSelectionDialog] Sending Gallery Scan (G)...");
    // Read before the send: a link that breaks right after it then counts as lost, not as up.
    const long long serial = _deps.receiver.connection_serial();
    if (_deps.receiver.send_command("G")) {
        _scan.start(serial);
        lbl_status->setText("Receiving textures from X-Plane...");
    } else {
        lbl_status->setText(LINK_DOWN_TEXT);
    }
}

void TextureSelectionDialog::_on_frame(int texture_id, const core::SharedBytes& image) {
    if (!_lease) {
        return;  // posted just before the window let go of the link
    }
    _scan.frame_received();
    _decoder.add(texture_id, image);
}

void TextureSelectionDialog::_on_gallery_start(long long count) {
    _scan.announced(count);
    if (count <= 0 && _texture_data.empty()) {
        lbl_status->setText(NO_TEXTURES_TEXT);
    }
}

void TextureSelectionDialog::_on_decoded(int texture_id, const core::SharedBytes& image,
                                         const DecodedImage& decoded) {
    if (!decoded.ok()) {
        core::log("[TextureSelectionDialog] Error processing image ", texture_id, ": ",
                  decoded.error);
        return;
    }
    _texture_data[texture_id] = {image, decoded.width, decoded.height};
    const int width = decoded.width;
    const int height = decoded.height;
    QToolButton* button =
        gallery->add(gallery->count(), decoded.image,
                     QString("ID %1\n%2x%3").arg(texture_id).arg(width).arg(height));
    connect(button, &QToolButton::clicked, this,
            [this, texture_id, width, height] { _select(texture_id, width, height); });
    lbl_status->setText(QString("Found %1 texture(s). Click one to select.")
                            .arg(static_cast<int>(_texture_data.size())));
}

void TextureSelectionDialog::_select(int texture_id, int width, int height) {
    _result = TextureSelection{.id = texture_id, .width = width, .height = height};
    core::log("[TextureSelectionDialog] User selected texture ID ", texture_id, " (", width, "x",
              height, ")");
    accept();
}

void TextureSelectionDialog::choose_no_2d_panel() {
    const QPointer<TextureSelectionDialog> self(this);
    const std::string type = ask_panel_type(this);
    if (!self) {
        return;  // went away with its parent while the question was open
    }
    _result = TextureSelection{.special = NO_2D_PANEL, .type = type};
    core::log("[TextureSelectionDialog] User selected 'No 2D Panel' mode (Type: ", type, ")");
    accept();
}

void TextureSelectionDialog::_watch_link() {
    if (_scan.connection(_deps.receiver.connected(), _deps.receiver.connection_serial())) {
        core::log("[TextureSelectionDialog] ", SCAN_LOST_TEXT);
        lbl_status->setText(SCAN_LOST_TEXT);
    }
}

}  // namespace panelora::ui
