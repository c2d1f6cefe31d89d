#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/formats/json.hpp"
#include "core/formats/shared_bytes.hpp"
#include "core/runtime/busy_counter.hpp"
#include "core/runtime/shared_record.hpp"

namespace panelora::core {

using ConnectionPtr = std::shared_ptr<ClientConnection>;

// Where a client wants its display frames as UDP chunks.
struct UdpEndpoint {
    std::string address;  // IPv4 text
    std::uint16_t port = 0;
    bool operator==(const UdpEndpoint&) const = default;
};

// Catalogue record of the current aircraft.
struct AircraftRecord {
    std::string type = "default";
    std::string name = "Unknown";
    bool operator==(const AircraftRecord&) const = default;
};

using PortConflicts = std::vector<std::pair<std::uint16_t, std::string>>;

// Where one window's display frames go, read in one step: the window's subscribers that are still
// connected, split by how they take frames, and the loop that writes WebSocket frames. The
// connections are held weakly: an audience kept on the texture link's thread must never be what
// ends a connection there.
struct FrameAudience {
    bool requested = false;  // the window is in REQUESTED_WINDOWS
    std::vector<std::weak_ptr<ClientConnection>> websocket;
    std::vector<UdpEndpoint> udp;
    std::optional<boost::asio::any_io_executor> loop;
};

// The process-wide runtime state. `app` creates the one instance and hands it down.
//
// It holds only what several components share; what one component reads and writes lives in
// that component.
//
// Threads: the UI thread writes SERVER_RUNNING and DEBUG_MODE; the service thread writes almost
// everything else; texture link threads write CURRENT_AIRCRAFT_PATH; worker threads fill the
// cached paths. Therefore:
//  - flags and numbers are atomics;
//  - records and texts that are replaced whole are SharedRecords;
//  - the collections shared by several threads sit behind one mutex and are reached only through
//    the accessors below, which hold it for one read, change or copy; iterate over the copies;
//  - members marked "service thread" are touched by the service thread alone.
class State {
  public:
    State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // --- Service and clients ---
    std::atomic<bool> SERVER_RUNNING{true};
    std::atomic<bool> DEBUG_MODE{false};
    std::atomic<bool> WEBFMC_DETECTED{false};
    SharedRecord<std::optional<std::string>> WEBFMC_IP;

    // The service loop's executor; absent until the service thread has started.
    void set_loop(std::optional<boost::asio::any_io_executor> loop);
    std::optional<boost::asio::any_io_executor> LOOP() const;

    void add_client(const ConnectionPtr& connection);
    // False when the connection was not (or no longer) registered.
    bool remove_client(const ConnectionPtr& connection);
    bool has_client(const ConnectionPtr& connection) const;
    std::vector<ConnectionPtr> CONNECTED_CLIENTS() const;
    std::size_t client_count() const;

    void set_port_conflicts(PortConflicts conflicts);
    PortConflicts PORT_CONFLICTS() const;

    // Add-on installs and updates while they write into the X-Plane folder; quitting lets them
    // finish so that no add-on is left half-written.
    BusyCounter addon_file_work;

    // --- X-Plane link and telemetry ---
    // The UDP socket bound to MY_PORT; absent until the service has opened it.
    SharedRecord<std::shared_ptr<boost::asio::ip::udp::socket>> sock;
    std::atomic<double> LAST_XPLANE_PACKET_TIME{0.0};
    std::atomic<double> LAST_RREF_PACKET_TIME{0.0};
    SharedRecord<Json> LAST_XPLANE_DATA{Json::object()};
    SharedRecord<Json> LAST_PLUGIN_INFO;
    SharedRecord<AircraftRecord> CURRENT_AIRCRAFT_DATA;
    SharedRecord<std::optional<std::string>> CURRENT_AIRCRAFT_PATH;

    // --- Aircraft family detection ---
    std::atomic<bool> TOLISS_DETECTED{false};
    std::atomic<bool> XCRAFTS_DETECTED{false};
    std::atomic<bool> ZIBO_DETECTED{false};
    std::atomic<bool> Q4XP_DETECTED{false};
    std::atomic<bool> PHENOM_DETECTED{false};

    // --- Cached paths ---
    SharedRecord<std::optional<std::string>> CACHED_XPLANE_PATH;
    SharedRecord<std::optional<std::string>> CACHED_XCRAFTS_PATH;

    // --- Display streaming ---
    // Adds the connection to the window's subscribers and the window to REQUESTED_WINDOWS.
    void subscribe_window(int window_id, const ConnectionPtr& connection);
    // Removes the connection; a window left without subscribers (and not held by a desktop
    // viewer) leaves REQUESTED_WINDOWS.
    // Returns whether the window is still subscribed.
    bool unsubscribe_window(int window_id, const ConnectionPtr& connection);
    // Removes the connection from every window (clean-up of a dropped client); returns the windows
    // that were left without subscribers.
    std::vector<int> unsubscribe_everywhere(const ConnectionPtr& connection);
    std::vector<ConnectionPtr> window_subscribers(int window_id) const;
    std::map<int, std::vector<ConnectionPtr>> WINDOW_SUBSCRIBERS() const;

    bool is_window_requested(int window_id) const;
    std::set<int> REQUESTED_WINDOWS() const;

    // A desktop viewer's hold on a window: it stays requested while any viewer holds it, whatever
    // the client apps do, and the last release leaves it requested only while apps stream it.
    // Several viewers may hold one window; each release gives back one hold. release_window()
    // returns whether the window is still requested.
    void hold_window(int window_id);
    bool release_window(int window_id);

    FrameAudience frame_audience(int window_id) const;
    // Changes with everything a frame audience is made of (the loop, the clients, the windows'
    // subscribers, the UDP registrations): an audience read after the version was taken stays
    // valid while the version does, so the texture link reads it again only after a change.
    std::uint64_t audience_version() const {
        return _audience_version.load(std::memory_order_acquire);
    }

    void set_udp_texture_client(const ConnectionPtr& connection, UdpEndpoint endpoint);
    bool remove_udp_texture_client(const ConnectionPtr& connection);
    std::optional<UdpEndpoint> udp_texture_client(const ConnectionPtr& connection) const;
    std::map<ConnectionPtr, UdpEndpoint> UDP_TEXTURE_CLIENTS() const;

  private:
    // Called with the lock held by everything that changes a frame audience.
    void _audience_changed() { _audience_version.fetch_add(1, std::memory_order_release); }

    std::atomic<std::uint64_t> _audience_version{0};
    mutable std::mutex _mutex;  // guards every collection below
    std::optional<boost::asio::any_io_executor> _loop;
    std::set<ConnectionPtr> _connected_clients;
    PortConflicts _port_conflicts;
    std::set<int> _requested_windows;
    std::map<int, std::set<ConnectionPtr>> _window_subscribers;
    std::map<int, int> _desktop_holds;  // window id -> number of viewers holding it
    std::map<ConnectionPtr, UdpEndpoint> _udp_texture_clients;
};

}  // namespace panelora::core
