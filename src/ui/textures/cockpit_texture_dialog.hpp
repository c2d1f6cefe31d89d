#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/formats/shared_bytes.hpp"
#include "service/desktop/desktop_port.hpp"
#include "ui/textures/gallery_decoder.hpp"

class QLabel;

namespace panelora::ui {

class DesktopSession;
class GalleryGrid;

// The choice made in TextureSelectionDialog.
struct TextureSelection {
    int id = -1;    // the texture; -1 for "No 2D Panel"
    int width = 0;  // pixels of the received image; 0 for "No 2D Panel"
    int height = 0;
    std::string special{};  // "no2Dpanel" for "No 2D Panel", otherwise empty
    std::string type{};     // the panel type chosen with "No 2D Panel"
    bool operator==(const TextureSelection&) const = default;
};

// "Select Cockpit Texture - Panelora": a modal chooser of the texture that shows an aircraft's
// cockpit panel, or "No 2D Panel". Opened with open(): its `finished` signal tells the opener it
// closed, and result() is then the choice (empty when the user cancelled or closed it). While it
// is shown it holds the desktop's link and the cockpit scan: it stops the plugin's streams, has
// the plugin look for its textures again and asks for its gallery, also once the link comes up
// when it opened without one. Closing or destroying it gives the hold back.
//
// Threads: UI thread. Frames come from the link thread through the hand-over; thumbnails are
// decoded on the worker pool.
class TextureSelectionDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 700;
    static constexpr const char* NO_2D_PANEL = "no2Dpanel";

    struct TextureData {
        core::SharedBytes bytes;
        int width = 0;
        int height = 0;
    };

    TextureSelectionDialog(DesktopSession& session, QWidget* parent);
    ~TextureSelectionDialog() override;
    TextureSelectionDialog(const TextureSelectionDialog&) = delete;
    TextureSelectionDialog& operator=(const TextureSelectionDialog&) = delete;

    const std::optional<TextureSelection>& result() const { return _result; }
    // Texture id -> its newest image and that image's size.
    const std::map<int, TextureData>& texture_data() const { return _texture_data; }
    // "No 2D Panel": asks the panel type, then closes with that choice.
    void choose_no_2d_panel();
    bool link_held() const { return _hold != nullptr; }
    // Closing, however it happens, gives the link back.
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _on_scan(const service::ScanReport& report);
    void _on_decoded(int texture_id, const core::SharedBytes& image, const DecodedImage& decoded);
    void _select(int texture_id, int width, int height);

    DesktopSession& _session;
    std::map<int, TextureData> _texture_data;
    std::optional<TextureSelection> _result;
    QLabel* _status = nullptr;
    GalleryGrid* _gallery = nullptr;
    GalleryDecoder _decoder;
    std::unique_ptr<service::LinkHold> _hold;
};

}  // namespace panelora::ui
