#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/shared_bytes.hpp"
#include "layouts/export/package_import.hpp"
#include "ui/link/texture_link.hpp"
#include "ui/textures/texture_rules.hpp"

class QPushButton;

namespace panelora::ui {

class GalleryGrid;

// The choice made in ImportTextureSelectionDialog.
struct ImportTextureSelection {
    std::string type{};  // "texture" or "no2dpanel"
    // The chosen image ("texture"): its name in the archive, its bytes and its full size.
    std::string filename{};
    core::SharedBytes data{};
    int width = 0;
    int height = 0;
    std::string panel_type{};  // the panel type chosen with "No 2D Panel"
};

// "Select Cockpit Texture (Import) - Panelora": the images of an imported aircraft archive, in
// archive order, to pick the one that shows the 2D panel, or "No 2D Panel". Modal: exec() waits
// for the choice; open() shows it without blocking. result() is empty when the user cancelled or
// closed the window. An image that does not decode leaves its place in the gallery empty.
//
// Threads: UI thread; thumbnails are decoded on the worker pool.
class ImportTextureSelectionDialog : public QDialog {
  public:
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 700;

    ImportTextureSelectionDialog(ImageWork work, std::vector<layouts::ArchiveImage> zip_images,
                                 QWidget* parent);

    const std::optional<ImportTextureSelection>& result() const { return _result; }
    // "No 2D Panel": asks the panel type, then closes with that choice.
    void choose_no_2d_panel();
    // Every image has been decoded or found broken.
    bool thumbnails_done() const { return _started && _decoder.idle(); }

    GalleryGrid* gallery = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_no_panel = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _add_thumbnails();
    void _on_decoded(int index, const DecodedImage& decoded);
    void _select(int index, int width, int height);

    std::vector<layouts::ArchiveImage> _images;
    std::optional<ImportTextureSelection> _result;
    bool _started = false;
    GalleryDecoder _decoder;
};

}  // namespace panelora::ui
