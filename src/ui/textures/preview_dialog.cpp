/*
 * Shows one encoded texture in a window whose size text comes from the image header and whose
 * pixels arrive later from a decoder. The constructor builds the widgets, then either reports an
 * unreadable header at once or queues the decode, whose callback fills in the picture or the error
 * text. The encoded bytes stay with the dialog, so saving decodes them afresh at full size instead
 * of writing the shrunk preview.
 */
#include "ui/textures/preview_dialog.hpp"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "core/runtime/logger.hpp"
#include "streaming/image_decode.hpp"
#include "ui/common/widgets.hpp"

namespace panelora::ui {

TexturePreviewDialog::TexturePreviewDialog(Handover& handover, int texture_id,
                                           core::SharedBytes image, QWidget* parent)
    : QDialog(parent),
      _handover(handover),
      _texture_id(texture_id),
      _image(image ? std::move(image) : core::share_bytes({})),
      _decoder(handover, this, preview_size,
               [this](int, const core::SharedBytes&, const DecodedImage& decoded) {
                   // Set for a failed decode too: it means that the outcome is settled, not that a
                   // picture is there.
                   _loaded = true;
                   if (!decoded.ok()) {
                       _show_error(decoded.error);
                       return;
                   }
                   // The conversion waits until here because a QPixmap belongs to the UI thread,
                   // while the worker may only make a QImage.
                   _picture->setPixmap(QPixmap::fromImage(decoded.image));
               }) {
    setObjectName("TexturePreviewDialog");
    setWindowTitle(QString("Texture Preview - ID %1").arg(_texture_id));
    resize(WIDTH, HEIGHT);

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(16, 16, 16, 12);
    _picture = make_child<QLabel>(this);
    _picture->setObjectName("PreviewImage");
    _picture->setAlignment(Qt::AlignCenter);
    // The label also shows error strings, and with the default format Qt would render any that
    // look like rich text as markup.
    _picture->setTextFormat(Qt::PlainText);
    _picture->setWordWrap(true);
    layout->addWidget(_picture, 1);

    auto* bar = make_child<QFrame>(this);
    set_role(*bar, "Panel");
    auto* bar_layout = make_child<QHBoxLayout>(bar);
    bar_layout->setContentsMargins(12, 8, 12, 8);
    _info = make_child<QLabel>(bar);
    _info->setObjectName("PreviewInfo");
    _info->setTextFormat(Qt::PlainText);
    bar_layout->addWidget(_info, 1);
    // From the right edge inwards: "Close", "Copy ID", "💾 Save Image".
    auto* save = make_button(bar, "SaveImageButton", "💾 Save Image", "Confirm");
    auto* copy = make_button(bar, "CopyIdButton", "Copy ID");
    auto* close_button = make_button(bar, "CloseButton", "Close", "Secondary");
    for (QPushButton* button : {save, copy, close_button}) {
        bar_layout->addWidget(button);
    }
    layout->addWidget(bar);
    connect(save, &QPushButton::clicked, this, [this] { save_image(); });
    connect(copy, &QPushButton::clicked, this, [this] { copy_id(); });
    connect(close_button, &QPushButton::clicked, this, [this] { close(); });

    // The header gives the size at once; the pixels follow from a worker.
    const auto size = streaming::declared_image_size(*_image);
    if (!size) {
        _loaded = true;
        _show_error(_image->empty() ? "no image data" : "not a PNG, JPEG or WebP image");
        return;
    }
    _info->setText(qstr(preview_info_text(_texture_id, static_cast<int>(size->width),
                                          static_cast<int>(size->height), _image->size())));
    // Comes last because the decoder's callback writes to the picture label and may hide the info
    // line, so both must exist by now.
    _decoder.add(_texture_id, _image);
}

void TexturePreviewDialog::present() {
    show();
    raise();
    activateWindow();
}

void TexturePreviewDialog::_show_error(const std::string& error) {
    // After a failed decode this line already shows a size taken from the header, which would sit
    // oddly beside the error.
    _info->hide();
    _picture->setPixmap({});
    _picture->setText(qstr("Error previewing image: " + error));
    core::log("Error in TexturePreviewDialog: ", error);
}

void TexturePreviewDialog::copy_id() {
    QGuiApplication::clipboard()->setText(QString::number(_texture_id));
    show_message(this, QMessageBox::Information, "Clipboard",
                 QString("ID %1 copied!").arg(_texture_id));
}

void TexturePreviewDialog::save_image() {
    QFileDialog* dialog =
        choose_path(this, QFileDialog::AnyFile, QFileDialog::AcceptSave, "Save Texture",
                    QString("texture_%1.png").arg(_texture_id), "PNG Images (*.png);;All Files (*)",
                    [this](const QString& path) { save_to(path); });
    // Applies to names typed into this dialog without an extension; save_to() has the same rule
    // for paths that reach it directly.
    dialog->setDefaultSuffix("png");
}

void TexturePreviewDialog::save_to(QString path) {
    // The suffix is what follows the last dot, so "wing" becomes "wing.png" and "wing.jpg" stays.
    // It also selects the output format, so it must be settled before the job is posted.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += ".png";
    }
    // Serves both the finished job and a refused one; an empty string means success, as
    // save_image_as() returns it.
    auto report = [this, path](const std::string& error) {
        if (error.empty()) {
            show_message(this, QMessageBox::Information, "Saved", "Image saved to:\n" + path);
        } else {
            show_message(this, QMessageBox::Critical, "Error",
                         qstr("Failed to save image: " + error));
        }
    };
    // The job captures its own handle to the bytes and a copy of the path, so the worker reads no
    // member of the dialog.
    const bool posted = _handover.run(
        this, [image = _image, path] { return save_image_as(*image, path); }, report);
    if (!posted) {
        report("no worker free to write the file");
    }
}

}  // namespace panelora::ui
