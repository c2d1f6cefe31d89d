#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "service/desktop/desktop_link.hpp"
#include "ui/textures/gallery_decoder.hpp"

namespace panelora::ui {

class DesktopSession;

// A gallery window's hold on the desktop's link. Every frame goes to `decoder` and every scan
// report to `on_scan`, on the UI thread while `window` exists; frames that arrive once `hold`
// (the window's member that keeps what this returns) has been given back are dropped, so a
// closed window decodes nothing.
//
// Threads: UI thread.
std::unique_ptr<service::LinkHold> hold_link_for_gallery(
    DesktopSession& session, QObject& window, const std::unique_ptr<service::LinkHold>& hold,
    GalleryDecoder& decoder, std::function<void(const service::ScanReport&)> on_scan);

}  // namespace panelora::ui
