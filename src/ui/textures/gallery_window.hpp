#pragma once

#include <QDialog>
#include <map>
#include <memory>

#include "core/formats/shared_bytes.hpp"
#include "service/desktop/desktop_port.hpp"
#include "ui/textures/gallery_decoder.hpp"

class QLabel;

namespace panelora::ui {

class DesktopSession;
class GalleryGrid;
class TexturePreviewDialog;

// "Show Texture - Panelora": a gallery of every texture the plugin offers, each thumbnail opening
// its preview. Not modal. While it is shown it holds the desktop's link (which runs for it, so a
// gallery opened while X-Plane is closed fills once X-Plane is there) and its texture scan: half a
// second after it opens it asks the plugin for its gallery, and asks again when the link comes
// back after a loss. Closing or destroying it gives the hold back.
//
// Threads: UI thread. Frames come from the link thread through the hand-over; thumbnails are
// decoded on the worker pool.
class TextureSelector : public QDialog {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 1100;
    static constexpr int HEIGHT = 700;

    TextureSelector(DesktopSession& session, QWidget* parent);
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
    bool link_held() const { return _hold != nullptr; }
    // Closing, however it happens, gives the link back.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _take_link();
    void _start_scan(bool debug, service::TextureScan::Duration delay);
    void _on_scan(const service::ScanReport& report);
    void _on_decoded(int texture_id, const core::SharedBytes& image, const DecodedImage& decoded);

    DesktopSession& _session;
    std::map<int, core::SharedBytes> _texture_cache;
    GalleryGrid* _gallery = nullptr;
    QLabel* _status = nullptr;  // empty unless the link lets a scan down
    GalleryDecoder _decoder;
    std::unique_ptr<service::LinkHold> _hold;
};

}  // namespace panelora::ui
