#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/formats/shared_bytes.hpp"
#include "ui/link/texture_link.hpp"
#include "ui/textures/texture_rules.hpp"

class QLabel;
class QPushButton;
class QTimer;

namespace panelora::ui {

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
// cockpit panel, or "No 2D Panel". On opening it stops the plugin's streams, has it look for
// textures again and asks for its gallery. exec() waits for the choice; open() shows it without
// blocking (its finished signal tells when it closed). result() is empty when the user cancelled
// or closed the window. While it is shown it holds the texture link's frame and gallery-start
// callbacks; closing or destroying it gives them back.
//
// Threads: UI thread. Frames come from the link thread through the window's queue; thumbnails
// are decoded on the worker pool and `texture_data` is written on the UI thread alone.
class TextureSelectionDialog : public QDialog {
  public:
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 700;
    static constexpr const char* NO_2D_PANEL = "no2Dpanel";

    struct TextureData {
        core::SharedBytes bytes;
        int width = 0;
        int height = 0;
    };

    TextureSelectionDialog(TextureDialogDeps deps, QWidget* parent);
    ~TextureSelectionDialog() override;
    TextureSelectionDialog(const TextureSelectionDialog&) = delete;
    TextureSelectionDialog& operator=(const TextureSelectionDialog&) = delete;

    const std::optional<TextureSelection>& result() const { return _result; }
    // Texture id -> its newest image and that image's size.
    const std::map<int, TextureData>& texture_data() const { return _texture_data; }
    // "No 2D Panel": asks the panel type, then closes with that choice.
    void choose_no_2d_panel();
    bool link_held() const { return _lease.has_value(); }
    // Closing, however it happens, gives the link's callbacks back.
    void done(int result) override;

    QLabel* lbl_status = nullptr;
    GalleryGrid* gallery = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_no_panel = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _take_link();
    void _give_link_back();
    // Runs `step` `delay_ms` from now unless the window has been closed meanwhile.
    void _after(int delay_ms, void (TextureSelectionDialog::*step)());
    void _stop_streams();
    void _rescan();
    void _request_gallery();
    void _on_frame(int texture_id, const core::SharedBytes& image);
    void _on_gallery_start(long long count);
    void _on_decoded(int texture_id, const core::SharedBytes& image, const DecodedImage& decoded);
    void _select(int texture_id, int width, int height);
    void _watch_link();

    TextureDialogDeps _deps;
    std::shared_ptr<GuiGate> _gate;
    std::optional<LinkLease> _lease;
    int _round = 0;  // counts openings and closings, so that a timer of an earlier one does nothing
    GalleryScan _scan;
    std::map<int, TextureData> _texture_data;
    std::optional<TextureSelection> _result;
    QTimer* _link_watch = nullptr;
    GalleryDecoder _decoder;
};

}  // namespace panelora::ui
