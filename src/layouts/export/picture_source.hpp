#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/formats/shared_bytes.hpp"

namespace panelora::layouts {

// Where the aircraft export gets the pictures of a texture scan: the companion plugin's texture
// link, seen through the few operations the export needs. The layer that owns a link adapts it
// to this, so that the layouts library needs no streaming code.
//
// Threads: any thread calls these; the callbacks run on the link's own thread.
class PictureSource {
  public:
    using PictureCallback = std::function<void(const core::SharedBytes& image, int id)>;
    using ScanStartCallback = std::function<void(long long count)>;

    virtual ~PictureSource() = default;

    virtual bool connected() const = 0;
    // One command line to the plugin; false when it could not be sent.
    virtual bool send_command(std::string_view line) = 0;
    // Install a callback and return the one it replaces, in one step, so that a borrower can give
    // the slot back exactly as it found it.
    virtual PictureCallback exchange_picture_callback(PictureCallback callback) = 0;
    virtual ScanStartCallback exchange_scan_start_callback(ScanStartCallback callback) = 0;
    // The aircraft the plugin named last.
    virtual std::string aircraft_name() const = 0;
};

}  // namespace panelora::layouts
