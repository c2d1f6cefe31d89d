#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Harnesses for every reader of outside input: plain functions, called by the libFuzzer entry
// points (with -DPANELORA_FUZZ=ON and clang) and by the corpus replay test of the normal build.
// Each one never lets an exception out, checks the invariants it can afford and aborts when one
// breaks, so that the fuzzer reports it. Each returns how much it produced (messages, entries,
// files, ...), which the replay test uses to see that the valid seeds get all the way through.
namespace panelora::fuzz {

using Input = std::span<const std::uint8_t>;

// The texture link's stream decoder, fed the input whole, in pieces of 1 to 32 bytes and received
// in place in reads of other sizes (all sizes taken from the input itself): the events must be the
// same every way. Returns the frames decoded.
long long feed_receiver_stream(Input input);

// One datagram on the X-Plane port (RREF, DATA or anything else), handed to the telemetry reader
// twice, the second time past the throttle. Returns the messages broadcast.
long long feed_xplane_datagram(Input input);

// The companion plugin's JSON datagrams, separated by NUL bytes, handed one after the other to
// one telemetry reader. Returns the messages broadcast.
long long feed_plugin_json(Input input);

// An X-Crafts flight-plan log. Returns the points of the plan.
long long feed_flight_plan(Input input);

// One client message (JSON text, as read from a WebSocket) through the running service's command
// routing, with X-Plane and the companion plugin played on loopback. Returns the texts sent back
// to the client.
long long feed_client_command(Input input);

// A request head on the WebSocket port through the service's HTTP parsing and, when it asks for
// the cockpit page, its answer. Returns 1 when it was answered as a page request.
long long feed_http_request(Input input);

// An updater configuration (as text and as a file in any of its encodings, also rewritten with
// its "disabled" line set) and the remote sizes and once lists. Returns the entries read.
long long feed_skunkcrafts(Input input);

// The repository catalogue "plugin.txt", and the version files read beside it. Returns the
// catalogue entries.
long long feed_plugin_catalogue(Input input);

// The aircraft repository document, applied to an empty layout store. Returns the layouts saved.
long long feed_aircraft_repo(Input input);

// One layout document, saved as a client's text and written straight into the store's file as
// another program would, then read by a store opened afresh. Returns the documents read back.
long long feed_stored_layout(Input input);

// A member name of an archive through core::safe_member_path. Returns the parts left.
long long feed_zip_member_name(Input input);

// A ZIP archive extracted with core::ZipReader::extract_all into a fresh folder. Returns the files
// written.
long long feed_zip_archive(Input input);

struct Target {
    std::string_view name;  // also the name of its seed corpus folder
    long long (*feed)(Input input);
};

// Every harness, by name.
std::span<const Target> targets();

// Drops every log line from now on: the fuzzers would otherwise spend their time printing.
void silence_log();

}  // namespace panelora::fuzz
