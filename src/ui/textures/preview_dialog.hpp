#pragma once

#include <QDialog>

#include "core/formats/shared_bytes.hpp"
#include "ui/textures/gallery_decoder.hpp"

class QLabel;

namespace panelora::ui {

class Handover;

// "Texture Preview - ID {tid}": one texture at a readable size (shrunk to fit 850 x 580, never
// enlarged), its id, size and weight, and buttons to copy the id and to save the image. Not
// modal; present() shows it in front.
//
// Threads: UI thread. Decoding and saving run on the worker pool and come back through the
// hand-over.
class TexturePreviewDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 700;

    TexturePreviewDialog(Handover& handover, int texture_id, core::SharedBytes image,
                         QWidget* parent);

    // Shows the window without blocking, raised and focused.
    void present();
    // "Copy ID": the id on the clipboard.
    void copy_id();
    // "💾 Save Image": asks for a file and writes the image there in the format of its extension.
    void save_image();
    // Writes the image into `path` (".png" added when it has no extension) and says how it went.
    void save_to(QString path);
    // The image, or why it could not be shown, is in place.
    bool loaded() const { return _loaded; }
    int texture_id() const { return _texture_id; }

  private:
    void _show_error(const std::string& error);

    Handover& _handover;
    int _texture_id;
    core::SharedBytes _image;
    bool _loaded = false;
    QLabel* _info = nullptr;
    QLabel* _picture = nullptr;
    GalleryDecoder _decoder;
};

}  // namespace panelora::ui
