/*
 * Lets the user pick a cockpit texture from the images the plugin sends while the dialog is shown.
 * Showing it takes the link and starts the cockpit scan; from then on scan reports drive the
 * status line, while frames pass through the decoder and become buttons. A click, or a panel type
 * chosen instead, fills `_result` and accepts. Both accept() and reject() end in done(), which
 * gives the link back before the opener hears that the dialog closed.
 */
#include "ui/textures/cockpit_texture_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "core/runtime/logger.hpp"
#include "ui/common/widgets.hpp"
#include "ui/main_window/desktop_session.hpp"
#include "ui/textures/gallery_grid.hpp"
#include "ui/textures/gallery_link.hpp"
#include "ui/textures/panel_type_dialog.hpp"

namespace panelora::ui {

TextureSelectionDialog::TextureSelectionDialog(DesktopSession& session, QWidget* parent)
    : QDialog(parent),
      _session(session),
      _decoder(
          session.handover(), this,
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
    set_role(*heading, "PanelTitle");
    layout->addWidget(heading);
    auto* hint =
        make_child<QLabel>("Click on the texture that shows your aircraft's cockpit panel.", this);
    set_role(*hint, "Muted");
    layout->addWidget(hint);
    _gallery = make_child<GalleryGrid>("Available Textures", SELECTION_THUMBNAIL_BOX, this);
    layout->addWidget(_gallery, 1);
    _status = make_child<QLabel>("Scanning textures...", this);
    _status->setObjectName("ScanStatus");
    _status->setTextFormat(Qt::PlainText);
    layout->addWidget(_status);

    auto* buttons = make_child<QHBoxLayout>();
    buttons->addStretch(1);
    auto* cancel = make_button(this, "CancelButton", "Cancel", "Secondary");
    auto* no_panel = make_button(this, "NoPanelButton", "No 2D Panel");
    buttons->addWidget(cancel);
    buttons->addWidget(no_panel);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(no_panel, &QPushButton::clicked, this, [this] { choose_no_2d_panel(); });
}

// Members are destroyed in reverse order of declaration, so `_hold` goes before the `_decoder`
// that its frames feed.
TextureSelectionDialog::~TextureSelectionDialog() = default;

void TextureSelectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A second show while the link is held must not take it again or restart the scan. After
    // done() the hold is empty, so showing the dialog anew does both.
    if (_hold) {
        return;
    }
    // `_hold` goes in by reference, because the frame handler must see its state at delivery, not
    // its empty value now.
    _hold = hold_link_for_gallery(_session, *this, _hold, _decoder,
                                  [this](const service::ScanReport& report) { _on_scan(report); });
    _hold->scan_cockpit_gallery();
}

void TextureSelectionDialog::done(int result) {
    // Released before QDialog::done(), which emits `finished`: an opener that wants the link next
    // finds this hold already gone.
    _hold.reset();
    QDialog::done(result);
}

void TextureSelectionDialog::_on_scan(const service::ScanReport& report) {
    using Order = service::TextureScan::Order;
    // One report can carry several orders, and the last one with a status text wins: a rescan
    // followed by a gallery order leaves the "Receiving" line. The stage text below can still
    // replace it.
    for (const service::TextureScan::Send& sent : report.sent) {
        if (sent.order == Order::stop_streams) {
            core::log("[TextureSelectionDialog] Stopping previous streams (S0)...");
        } else if (sent.order == Order::rescan) {
            core::log("[TextureSelectionDialog] Sending Rescan (D)...");
            _status->setText("Refreshing cockpit textures (Rescan)...");
        } else if (sent.order == Order::gallery) {
            core::log("[TextureSelectionDialog] Sending Gallery Scan (G)...");
            _status->setText("Receiving textures from X-Plane...");
        }
    }
    const char* text = scan_stage_text(report.stage);
    // Once a texture has been decoded, the no_textures stage is ignored, so the "Found" line
    // stays.
    if (text != nullptr &&
        (report.stage != service::TextureScan::Stage::no_textures || _texture_data.empty())) {
        // A repeated `lost` report finds its own text already in the label, so the loss is logged
        // once until another text replaces it.
        if (report.stage == service::TextureScan::Stage::lost && _status->text() != text) {
            core::log("[TextureSelectionDialog] ", SCAN_LOST_TEXT);
        }
        _status->setText(text);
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
    // The number of buttons is the next free place, so a broken image leaves no gap here: after
    // places 0 to 3 comes 4.
    QToolButton* button =
        _gallery->add(_gallery->count(), decoded.image,
                      QString("ID %1\n%2x%3").arg(texture_id).arg(width).arg(height));
    connect(button, &QToolButton::clicked, this,
            [this, texture_id, width, height] { _select(texture_id, width, height); });
    _status->setText(QString("Found %1 texture(s). Click one to select.")
                         .arg(static_cast<int>(_texture_data.size())));
}

void TextureSelectionDialog::_select(int texture_id, int width, int height) {
    _result = TextureSelection{.id = texture_id, .width = width, .height = height};
    core::log("[TextureSelectionDialog] User selected texture ID ", texture_id, " (", width, "x",
              height, ")");
    accept();
}

void TextureSelectionDialog::choose_no_2d_panel() {
    ask_panel_type(this, [this](const std::string& type) {
        // `id` stays -1 and the sizes stay 0; the non-empty `special` is what marks this choice.
        _result = TextureSelection{.special = NO_2D_PANEL, .type = type};
        core::log("[TextureSelectionDialog] User selected 'No 2D Panel' mode (Type: ", type, ")");
        accept();
    });
}

}  // namespace panelora::ui
