#include "ui/textures/preview_dialog.hpp"

#include <QClipboard>
#include <QFileDialog>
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

namespace {

QString platform_save_file(QWidget* parent, const QString& proposed_name) {
    return QFileDialog::getSaveFileName(parent, "Save Texture", proposed_name,
                                        "PNG Images (*.png);;All Files (*)");
}

}  // namespace

TexturePreviewDialog::TexturePreviewDialog(ImageWork work, int texture_id, core::SharedBytes image,
                                           QWidget* parent, SaveFileChooser choose_save_file)
    : QDialog(parent),
      _texture_id(texture_id),
      _image(image ? std::move(image) : core::share_bytes({})),
      _choose_save_file(choose_save_file ? std::move(choose_save_file) : platform_save_file),
      _gate(std::make_shared<GuiGate>(work.gui_queue)),
      _decoder(work, preview_size,
               [this](int, const core::SharedBytes&, const DecodedImage& decoded) {
                   _loaded = true;
                   if (!decoded.ok()) {
                       _show_error(decoded.error);
                       return;
                   }
                   lbl_image->setPixmap(QPixmap::fromImage(decoded.image));
               }),
      _tasks(work.workers) {
    setObjectName("TexturePreviewDialog");
    setWindowTitle(QString("Texture Preview - ID %1").arg(_texture_id));
    resize(WIDTH, HEIGHT);

    auto* layout = make_child<QVBoxLayout>(this);
    layout->setContentsMargins(16, 16, 16, 12);
    lbl_image = make_child<QLabel>(this);
    lbl_image->setAlignment(Qt::AlignCenter);
    lbl_image->setTextFormat(Qt::PlainText);
    lbl_image->setWordWrap(true);
    layout->addWidget(lbl_image, 1);

    auto* bar = make_child<QFrame>(this);
    bar->setObjectName("Panel");
    auto* bar_layout = make_child<QHBoxLayout>(bar);
    bar_layout->setContentsMargins(12, 8, 12, 8);
    lbl_info = make_child<QLabel>(bar);
    lbl_info->setTextFormat(Qt::PlainText);
    bar_layout->addWidget(lbl_info, 1);
    // From the right edge inwards: "Close", "Copy ID", "💾 Save Image".
    btn_save = make_child<QPushButton>(QString::fromUtf8("💾 Save Image"), bar);
    btn_save->setObjectName("Confirm");
    btn_copy = make_child<QPushButton>("Copy ID", bar);
    btn_close = make_child<QPushButton>("Close", bar);
    btn_close->setObjectName("Secondary");
    for (QPushButton* button : {btn_save, btn_copy, btn_close}) {
        button->setAutoDefault(false);
        bar_layout->addWidget(button);
    }
    layout->addWidget(bar);
    connect(btn_save, &QPushButton::clicked, this, [this] { save_image(); });
    connect(btn_copy, &QPushButton::clicked, this, [this] { copy_id(); });
    connect(btn_close, &QPushButton::clicked, this, [this] { close(); });

    // The header gives the size at once; the pixels follow from a worker.
    const auto size = streaming::declared_image_size(*_image);
    if (!size) {
        _loaded = true;
        _show_error(_image->empty() ? "no image data" : "not a PNG, JPEG or WebP image");
        return;
    }
    lbl_info->setText(qstr(preview_info_text(_texture_id, static_cast<int>(size->width),
                                             static_cast<int>(size->height), _image->size())));
    _decoder.add(_texture_id, _image);
}

TexturePreviewDialog::~TexturePreviewDialog() {
    _gate->close();
}

void TexturePreviewDialog::present() {
    show();
    raise();
    activateWindow();
}

void TexturePreviewDialog::_show_error(const std::string& error) {
    lbl_info->hide();
    lbl_image->setPixmap({});
    lbl_image->setText(qstr("Error previewing image: " + error));
    core::log("Error in TexturePreviewDialog: ", error);
}

void TexturePreviewDialog::copy_id() {
    QGuiApplication::clipboard()->setText(QString::number(_texture_id));
    show_message(this, QMessageBox::Information, "Clipboard",
                 QString("ID %1 copied!").arg(_texture_id));
}

void TexturePreviewDialog::save_image() {
    QString path = _choose_save_file(this, QString("texture_%1.png").arg(_texture_id));
    if (path.isEmpty()) {
        return;
    }
    if (QFileInfo(path).suffix().isEmpty()) {
        path += ".png";
    }
    auto report = [this, path](const std::string& error) {
        if (error.empty()) {
            show_message(this, QMessageBox::Information, "Saved", "Image saved to:\n" + path)
                ->setTextFormat(Qt::PlainText);
        } else {
            show_message(this, QMessageBox::Critical, "Error",
                         qstr("Failed to save image: " + error))
                ->setTextFormat(Qt::PlainText);
        }
    };
    const bool posted = _tasks.post([gate = _gate, image = _image, path, report] {
        std::string error = save_image_as(*image, path);
        gate->post([report, error = std::move(error)] { report(error); });
    });
    if (!posted) {
        report("no worker free to write the file");
    }
}

}  // namespace panelora::ui
