/*
 * Adapts a `PaneloraReceiver` to the `PictureSource` interface by passing each call straight on,
 * with no state of its own.
 */
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "layouts/export/picture_source.hpp"
#include "streaming/receiver.hpp"

namespace panelora::service {

// A texture link as the aircraft export's source of pictures.
class ReceiverPictureSource final : public layouts::PictureSource {
  public:
    // The receiver is borrowed, not owned, and has to outlive this object.
    explicit ReceiverPictureSource(streaming::PaneloraReceiver& receiver) : _receiver(receiver) {}

    bool connected() const override { return _receiver.connected(); }
    bool send_command(std::string_view line) override { return _receiver.send_command(line); }
    // The receiver holds the callback, so destroying this object doesn't remove it; whoever
    // installs one has to exchange it again.
    PictureCallback exchange_picture_callback(PictureCallback callback) override {
        return _receiver.exchange_callback(std::move(callback));
    }
    ScanStartCallback exchange_scan_start_callback(ScanStartCallback callback) override {
        return _receiver.exchange_on_gallery_start(std::move(callback));
    }
    std::string aircraft_name() const override { return _receiver.aircraft_name(); }

  private:
    streaming::PaneloraReceiver& _receiver;
};

}  // namespace panelora::service
