#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/shared_bytes.hpp"
#include "layouts/export/package_import.hpp"
#include "ui/textures/gallery_decoder.hpp"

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
// archive order, to pick the one that shows the 2D panel, or "No 2D Panel". Modal, opened with
// open(): its `finished` signal tells the opener it closed, and result() is then the choice (empty
// when the user cancelled or closed the window). An image that does not decode leaves its place
// in the gallery empty.
//
// Threads: UI thread; thumbnails are decoded on the worker pool.
class ImportTextureSelectionDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 700;

    ImportTextureSelectionDialog(Handover& handover, std::vector<layouts::ArchiveImage> zip_images,
                                 QWidget* parent);

    const std::optional<ImportTextureSelection>& result() const { return _result; }
    // "No 2D Panel": asks the panel type, then closes with that choice.
    void choose_no_2d_panel();
    // Every image has been decoded or found broken.
    bool thumbnails_done() const { return _started && _decoder.idle(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _add_thumbnails();
    void _on_decoded(int index, const DecodedImage& decoded);
    void _select(int index, int width, int height);

    std::vector<layouts::ArchiveImage> _images;
    std::optional<ImportTextureSelection> _result;
    bool _started = false;
    GalleryGrid* _gallery = nullptr;
    GalleryDecoder _decoder;
};

}  // namespace panelora::ui
