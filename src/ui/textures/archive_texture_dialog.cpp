/*
 * Shows the images of an imported archive as thumbnail buttons and records which one the user
 * picks, or the panel type chosen instead. The first show starts a short timer, which feeds the
 * images to the decoder; decoded thumbnails come back one by one and become buttons, whose click
 * stores the choice and accepts the dialog. An image's index in `_images` is decoder key, gallery
 * place and lookup key at once, so the vector must not be reordered or shrunk after construction.
 * `_result` is set before accept(), because the opener reads it once the dialog has finished.
 */
#include "ui/textures/archive_texture_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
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

constexpr int THUMBNAILS_DELAY_MS = 100;

}  // namespace

ImportTextureSelectionDialog::ImportTextureSelectionDialog(
    Handover& handover, std::vector<layouts::ArchiveImage> zip_images, QWidget* parent)
    : QDialog(parent),
      _images(std::move(zip_images)),
      _decoder(
          handover, this,
          [](int width, int height) {
              return fit_within(width, height, SELECTION_THUMBNAIL_BOX, SELECTION_THUMBNAIL_BOX);
          },
          [this](int index, const core::SharedBytes&, const DecodedImage& decoded) {
              _on_decoded(index, decoded);
          }) {
    setObjectName("ImportTextureSelectionDialog");
    setWindowTitle("Select Cockpit Texture (Import) - Panelora");
    resize(WIDTH, HEIGHT);
    setModal(true);

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(8);
    auto* heading = make_child<QLabel>("Select the Cockpit Texture", this);
    set_role(*heading, "PanelTitle");
    layout->addWidget(heading);
    auto* hint = make_child<QLabel>(
        "Choose the image that represents the 2D panel, or select 'No 2D Panel'.", this);
    set_role(*hint, "Muted");
    layout->addWidget(hint);
    _gallery = make_child<GalleryGrid>("Images found in ZIP", SELECTION_THUMBNAIL_BOX, this);
    layout->addWidget(_gallery, 1);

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

void ImportTextureSelectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!_started) {
        // Two shows within the delay start two timers; the check in _add_thumbnails() lets only
        // the first add images. With the dialog as context, the timer does not fire once the
        // dialog is gone.
        QTimer::singleShot(THUMBNAILS_DELAY_MS, this, [this] { _add_thumbnails(); });
    }
}

void ImportTextureSelectionDialog::_add_thumbnails() {
    if (_started) {
        return;
    }
    // Set before the loop, since thumbnails_done() depends on it: an archive without images counts
    // as done from here on.
    _started = true;
    for (std::size_t index = 0; index < _images.size(); ++index) {
        _decoder.add(static_cast<int>(index), _images[index].data);
    }
}

void ImportTextureSelectionDialog::_on_decoded(int index, const DecodedImage& decoded) {
    const layouts::ArchiveImage& image = _images[static_cast<std::size_t>(index)];
    if (!decoded.ok()) {
        core::log("[ImportDialog] Error adding thumbnail ", image.filename, ": ", decoded.error);
        return;
    }
    const int width = decoded.width;
    const int height = decoded.height;
    // The place is the archive index, not the next free one. If image 1 of four is broken, the
    // buttons stand at places 0, 2 and 3.
    QToolButton* button = _gallery->add(
        index, decoded.image,
        plain_button_text(image.filename) + QString("\n%1x%2").arg(width).arg(height));
    connect(button, &QToolButton::clicked, this,
            [this, index, width, height] { _select(index, width, height); });
}

void ImportTextureSelectionDialog::_select(int index, int width, int height) {
    const layouts::ArchiveImage& image = _images[static_cast<std::size_t>(index)];
    _result = ImportTextureSelection{.type = "texture",
                                     .filename = image.filename,
                                     .data = image.data,
                                     .width = width,
                                     .height = height};
    core::log("[ImportDialog] User selected ", image.filename);
    accept();
}

void ImportTextureSelectionDialog::choose_no_2d_panel() {
    // Until the callback brings a type, this method neither closes the dialog nor touches
    // `_result`. The file name, bytes and sizes keep their defaults in this choice.
    ask_panel_type(this, [this](const std::string& type) {
        _result = ImportTextureSelection{.type = "no2dpanel", .panel_type = type};
        core::log("[ImportDialog] User selected 'No 2D Panel' mode (Type: ", type, ")");
        accept();
    });
}

}  // namespace panelora::ui
