#pragma once

#include <QDialog>
#include <memory>

#include "core/formats/shared_bytes.hpp"
#include "core/runtime/worker_pool.hpp"
#include "ui/link/texture_link.hpp"

class QLabel;
class QPushButton;

namespace panelora::ui {

// "Texture Preview - ID {tid}": one texture at a readable size (shrunk to fit 850 x 580, never
// enlarged), its id, size and weight, and buttons to copy the id and to save the image. Not
// modal; present() shows it in front.
//
// Threads: UI thread. Decoding and saving run on the worker pool and come back through the
// window's queue; destroying the window waits for a save under way.
class TexturePreviewDialog : public QDialog {
  public:
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 700;

    TexturePreviewDialog(ImageWork work, int texture_id, core::SharedBytes image, QWidget* parent,
                         SaveFileChooser choose_save_file = {});
    ~TexturePreviewDialog() override;
    TexturePreviewDialog(const TexturePreviewDialog&) = delete;
    TexturePreviewDialog& operator=(const TexturePreviewDialog&) = delete;

    // Shows the window without blocking, raised and focused.
    void present();
    // "Copy ID": the id on the clipboard.
    void copy_id();
    // "💾 Save Image": asks for a file and writes the image there in the format of its extension.
    void save_image();
    // The image, or why it could not be shown, is in place.
    bool loaded() const { return _loaded; }
    int texture_id() const { return _texture_id; }

    QLabel* lbl_info = nullptr;
    QLabel* lbl_image = nullptr;
    QPushButton* btn_save = nullptr;
    QPushButton* btn_copy = nullptr;
    QPushButton* btn_close = nullptr;

  private:
    void _show_error(const std::string& error);

    int _texture_id;
    core::SharedBytes _image;
    SaveFileChooser _choose_save_file;
    bool _loaded = false;
    std::shared_ptr<GuiGate> _gate;
    GalleryDecoder _decoder;
    // Last: closed first, while what its tasks reach still exists.
    core::TaskGroup _tasks;
};

}  // namespace panelora::ui
