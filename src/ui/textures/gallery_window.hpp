#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <optional>

#include "core/formats/shared_bytes.hpp"
#include "ui/link/texture_link.hpp"
#include "ui/textures/texture_rules.hpp"

class QLabel;
class QPushButton;
class QTimer;

namespace panelora::ui {

class GalleryGrid;
class TexturePreviewDialog;

// "Show Texture - Panelora": a gallery of every texture the plugin offers, each thumbnail opening
// its preview. Not modal: open it with show() or open(). While it is shown it holds the texture
// link's frame and gallery-start callbacks; closing or destroying it gives them back. Half a
// second after it opens it asks the plugin for its gallery.
//
// Threads: UI thread. Frames come from the link thread through the window's queue; thumbnails
// are decoded on the worker pool.
class TextureSelector : public QDialog {
  public:
    static constexpr int WIDTH = 1100;
    static constexpr int HEIGHT = 700;

    TextureSelector(TextureDialogDeps deps, QWidget* parent);
    ~TextureSelector() override;
    TextureSelector(const TextureSelector&) = delete;
    TextureSelector& operator=(const TextureSelector&) = delete;

    // "🔄 Scan" ("G") and "🐞 Debug Scan (G+)": a new gallery.
    void scan();
    void debug_scan();
    // The preview of a texture shown in the gallery; null when it is not (any more).
    TexturePreviewDialog* open_preview(int texture_id);

    // Texture id -> the bytes of its newest thumbnail.
    const std::map<int, core::SharedBytes>& texture_cache() const { return _texture_cache; }
    bool link_held() const { return _lease.has_value(); }
    // Closing, however it happens, gives the link's callbacks back.
    void done(int result) override;

    QPushButton* btn_scan = nullptr;
    QPushButton* btn_debug_scan = nullptr;
    GalleryGrid* gallery = nullptr;
    QLabel* lbl_status = nullptr;  // empty unless the link lets a scan down

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _take_link();
    void _give_link_back();
    void _start_scan(const char* command, const char* log_line);
    void _on_frame(int texture_id, const core::SharedBytes& image);
    void _on_gallery_start(long long count);
    void _on_decoded(int texture_id, const core::SharedBytes& image, const DecodedImage& decoded);
    void _watch_link();

    TextureDialogDeps _deps;
    std::shared_ptr<GuiGate> _gate;
    std::optional<LinkLease> _lease;
    int _round = 0;  // counts openings, so that a timer of an earlier one does nothing
    GalleryScan _scan;
    std::map<int, core::SharedBytes> _texture_cache;
    QTimer* _link_watch = nullptr;
    GalleryDecoder _decoder;
};

}  // namespace panelora::ui
