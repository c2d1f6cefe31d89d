/*
 * Shows the plugin's gallery as thumbnails and opens a preview of the one clicked. Showing the
 * window takes the link and scans; its two buttons scan again. A scan first empties the grid, the
 * cache and the decoder, and the arriving frames refill them through _on_decoded(). The cache
 * keeps the received bytes by texture id for open_preview(), since the buttons carry only small
 * thumbnails. Closing gives the link back, and without it no scan starts.
 */
#include "ui/textures/gallery_window.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/textures/gallery_grid.hpp"
#include "ui/textures/gallery_link.hpp"
#include "ui/textures/preview_dialog.hpp"

namespace panelora::ui {

TextureSelector::TextureSelector(DesktopSession& session, QWidget* parent)
    : QDialog(parent),
      _session(session),
      _decoder(
          session.handover(), this,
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
    set_role(*heading, "PanelTitle");
    tools->addWidget(heading);
    tools->addStretch(1);
    auto* scan_button = make_button(this, "ScanButton", "🔄 Scan");
    auto* debug_button = make_button(this, "DebugScanButton", "🐞 Debug Scan (G+)", "Danger");
    for (QPushButton* button : {scan_button, debug_button}) {
        tools->addWidget(button);
    }
    layout->addLayout(tools);
    connect(scan_button, &QPushButton::clicked, this, [this] { scan(); });
    connect(debug_button, &QPushButton::clicked, this, [this] { debug_scan(); });

    auto* caption_row = make_child<QHBoxLayout>();
    caption_row->addWidget(make_child<QLabel>("Available Textures (Gallery)", this));
    caption_row->addStretch(1);
    _status = make_child<QLabel>(this);
    _status->setObjectName("ScanStatus");
    set_role(*_status, "Note");
    _status->setTextFormat(Qt::PlainText);
    caption_row->addWidget(_status);
    layout->addLayout(caption_row);
    _gallery = make_child<GalleryGrid>("Gallery", SELECTOR_THUMBNAIL_BOX, this);
    layout->addWidget(_gallery, 1);
}

TextureSelector::~TextureSelector() = default;

void TextureSelector::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The link comes first, because _start_scan() returns at once without a hold. This scan passes
    // GALLERY_DELAY, whereas the buttons' scans pass a default duration.
    if (!_hold) {
        _take_link();
        _start_scan(false, service::TextureScan::GALLERY_DELAY);
    }
}

void TextureSelector::done(int result) {
    // The hold is gone before QDialog::done() emits `finished`. From here on scan() and
    // debug_scan() do nothing until the window is shown again.
    _hold.reset();
    QDialog::done(result);
}

void TextureSelector::_take_link() {
    _hold = hold_link_for_gallery(_session, *this, _hold, _decoder,
                                  [this](const service::ScanReport& report) { _on_scan(report); });
}

void TextureSelector::scan() {
    _start_scan(false, {});
}

void TextureSelector::debug_scan() {
    _start_scan(true, {});
}

void TextureSelector::_start_scan(bool debug, service::TextureScan::Duration delay) {
    if (!_hold) {
        return;  // a closed window scans nothing
    }
    _gallery->clear();
    _texture_cache.clear();
    // Drops images of the previous scan that are still waiting or being decoded; otherwise they
    // would turn up in the emptied grid. All the clearing comes before the request, so that it
    // cannot discard frames of the new scan.
    _decoder.clear();
    core::log(debug ? "[TextureSelector] Sending DEBUG Gallery Scan (G+) ..."
                    : "[TextureSelector] Sending Gallery Scan (G) ...");
    _hold->scan_gallery(debug, delay);
}

void TextureSelector::_on_scan(const service::ScanReport& report) {
    const char* text = scan_stage_text(report.stage);
    // The label is compared before it is updated, so a run of `lost` reports is logged once.
    if (report.stage == service::TextureScan::Stage::lost && _status->text() != text) {
        core::log("[TextureSelector] ", SCAN_LOST_TEXT);
    }
    // A stage without a text clears the line, so an old message does not linger.
    _status->setText(text != nullptr ? text : "");
}

void TextureSelector::_on_decoded(int texture_id, const core::SharedBytes& image,
                                  const DecodedImage& decoded) {
    if (!decoded.ok()) {
        core::log("Error adding gallery image ", texture_id, ": ", decoded.error);
        return;
    }
    // Stored before the button exists, so that a click finds its image. A repeated id replaces the
    // bytes, and a button made earlier for that id then previews the newer image.
    _texture_cache[texture_id] = image;
    QToolButton* button =
        _gallery->add(_gallery->count(), decoded.image, QString("ID %1").arg(texture_id));
    connect(button, &QToolButton::clicked, this, [this, texture_id] { open_preview(texture_id); });
}

TexturePreviewDialog* TextureSelector::open_preview(int texture_id) {
    const auto cached = _texture_cache.find(texture_id);
    // An id from before the latest scan can be missing, since a scan empties the cache; the caller
    // then gets null.
    if (cached == _texture_cache.end()) {
        core::log("Texture ", texture_id, " not in cache!");
        return nullptr;
    }
    auto* preview =
        make_child<TexturePreviewDialog>(_session.handover(), texture_id, cached->second, this);
    // The preview deletes itself on closing, so the returned pointer must not be used after that.
    // One still open is deleted with this window, its parent.
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->present();
    return preview;
}

}  // namespace panelora::ui
