/*
 * Takes the desktop's link for a gallery window and routes what arrives to the UI thread: frames
 * into the decoder, scan reports to the callback. A guarded pointer to the window goes with each
 * post, because `hold` and `decoder` are references into that window.
 */
#include "ui/textures/gallery_link.hpp"

#include <QPointer>
#include <utility>

#include "ui/main_window/desktop_session.hpp"

namespace panelora::ui {

std::unique_ptr<service::LinkHold> hold_link_for_gallery(
    DesktopSession& session, QObject& window, const std::unique_ptr<service::LinkHold>& hold,
    GalleryDecoder& decoder, std::function<void(const service::ScanReport&)> on_scan) {
    const QPointer<QObject> self(&window);
    Handover& handover = session.handover();
    auto taken = session.port().link().hold(
        [self, &handover, &hold, &decoder](const core::SharedBytes& image, int texture_id) {
            handover.post(self, [&hold, &decoder, image, texture_id] {
                // Checked on delivery, not on arrival, as the hold may be given back while the
                // frame waits.
                if (hold) {
                    decoder.add(texture_id, image);
                }
            });
        });
    taken->set_on_scan(
        [self, &handover, on_scan = std::move(on_scan)](const service::ScanReport& report) {
            handover.post(self, [on_scan, report] { on_scan(report); });
        });
    return taken;
}

}  // namespace panelora::ui
