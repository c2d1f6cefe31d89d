#include "ui/textures/gallery_window.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/textures/gallery_grid.hpp"
#include "ui/textures/preview_dialog.hpp"

namespace panelora::ui {

namespace {

constexpr int FIRST_SCAN_DELAY_MS = 500;
constexpr int LINK_WATCH_MS = 250;

}  // namespace

TextureSelector::TextureSelector(TextureDialogDeps deps, QWidget* parent)
    : QDialog(parent),
      _deps(std::move(deps)),
      _gate(std::make_shared<GuiGate>(_deps.work.gui_queue)),
      _decoder(
          _deps.work,
          [](int width, int height) {
              return fit_within(width, height, SELECTOR_THUMBNAIL_BOX, SELECTOR_THUMBNAIL_BOX);
          },
          [this](int texture_id, const core::SharedBytes& image, const DecodedImage& decoded) {
              _on_decoded(texture_id, image, decoded);
          }) {
    setObjectName("TextureSelector");
    setWindowTitle("Show Texture - Panelora");
    resize(WIDTH, HEIGHT);

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(8);
    auto* tools = make_child<QHBoxLayout>();
    auto* heading = make_child<QLabel>("Texture Viewer (Debug)", this);
    heading->setObjectName("PanelTitle");
    tools->addWidget(heading);
    tools->addStretch(1);
    btn_scan = make_child<QPushButton>(QString::fromUtf8("🔄 Scan"), this);
    btn_debug_scan = make_child<QPushButton>(QString::fromUtf8("🐞 Debug Scan (G+)"), this);
    btn_debug_scan->setObjectName("Danger");
    for (QPushButton* button : {btn_scan, btn_debug_scan}) {
        button->setAutoDefault(false);
        tools->addWidget(button);
    }
    layout->addLayout(tools);
    connect(btn_scan, &QPushButton::clicked, this, [this] { scan(); });
    connect(btn_debug_scan, &QPushButton::clicked, this, [this] { debug_scan(); });

    auto* caption_row = make_child<QHBoxLayout>();
    caption_row->addWidget(make_child<QLabel>("Available Textures (Gallery)", this));
    caption_row->addStretch(1);
    lbl_status = make_child<QLabel>(this);
    lbl_status->setObjectName("Note");
    lbl_status->setTextFormat(Qt::PlainText);
    caption_row->addWidget(lbl_status);
    layout->addLayout(caption_row);
    gallery = make_child<GalleryGrid>("Gallery", SELECTOR_THUMBNAIL_BOX, this);
    layout->addWidget(gallery, 1);

    _link_watch = make_child<QTimer>(this);
    _link_watch->setInterval(LINK_WATCH_MS);
    connect(_link_watch, &QTimer::timeout, this, [this] { _watch_link(); });
}

TextureSelector::~TextureSelector() {
    _gate->close();
    _give_link_back();
}

void TextureSelector::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!_lease) {
        _take_link();
        QTimer::singleShot(FIRST_SCAN_DELAY_MS, this, [this, round = _round] {
            if (round == _round && _lease) {
                scan();
            }
        });
    }
}

void TextureSelector::done(int result) {
    _give_link_back();
    QDialog::done(result);
}

void TextureSelector::_take_link() {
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

void TextureSelector::_give_link_back() {
    ++_round;
    _lease.reset();
    _link_watch->stop();
}

void TextureSelector::scan() {
    _start_scan("G", "[TextureSelector] Sending Gallery Scan (G) ...");
}

void TextureSelector::debug_scan() {
    _start_scan("G+", "[TextureSelector] Sending DEBUG Gallery Scan (G+) ...");
}

void TextureSelector::_start_scan(const char* command, const char* log_line) {
    gallery->clear();
    _texture_cache.clear();
    _decoder.clear();
    core::log(log_line);
    // Read before the send: a link that breaks right after it then counts as lost, not as up.
    const long long serial = _deps.receiver.connection_serial();
    if (_deps.receiver.send_command(command)) {
        _scan.start(serial);
        lbl_status->clear();
    } else {
        lbl_status->setText(LINK_DOWN_TEXT);
    }
}

void TextureSelector::_on_frame(int texture_id, const core::SharedBytes& image) {
    if (!_lease) {
        return;  // posted just before the window let go of the link
    }
    _scan.frame_received();
    _decoder.add(texture_id, image);
}

void TextureSelector::_on_gallery_start(long long count) {
    _scan.announced(count);
    if (count <= 0) {
        lbl_status->setText(NO_TEXTURES_TEXT);
    }
}

void TextureSelector::_on_decoded(int texture_id, const core::SharedBytes& image,
                                  const DecodedImage& decoded) {
    if (!decoded.ok()) {
        core::log("Error adding gallery image ", texture_id, ": ", decoded.error);
        return;
    }
    _texture_cache[texture_id] = image;
    QToolButton* button =
        gallery->add(gallery->count(), decoded.image, QString("ID %1").arg(texture_id));
    connect(button, &QToolButton::clicked, this, [this, texture_id] { open_preview(texture_id); });
}

TexturePreviewDialog* TextureSelector::open_preview(int texture_id) {
    const auto cached = _texture_cache.find(texture_id);
    if (cached == _texture_cache.end()) {
        core::log("Texture ", texture_id, " not in cache!");
        return nullptr;
    }
    auto* preview = make_child<TexturePreviewDialog>(_deps.work, texture_id, cached->second, this,
                                                     _deps.choose_save_file);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->present();
    return preview;
}

void TextureSelector::_watch_link() {
    if (_scan.connection(_deps.receiver.connected(), _deps.receiver.connection_serial())) {
        core::log("[TextureSelector] ", SCAN_LOST_TEXT);
        lbl_status->setText(SCAN_LOST_TEXT);
    }
}

}  // namespace panelora::ui
