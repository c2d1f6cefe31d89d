// The simulator stand-in's parts: its side of X-Plane's datagrams against the server's side, the
// subscription schedule, the flight, the displays, the texture service and the X-Plane folder.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "core/platform/unique_fd.hpp"
#include "display_renderer.hpp"
#include "flight_model.hpp"
#include "layouts/database_manager.hpp"
#include "sim_folder.hpp"
#include "streaming/image_decode.hpp"
#include "support/fake_xplane.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "texture_service.hpp"
#include "xplane/datagrams.hpp"
#include "xplane_side.hpp"
#include "xplane_udp.hpp"

namespace panelora::sim {
namespace {

using namespace std::chrono_literals;
using test::Deadline;
using test::eventually;

// The SimFolder tests write the layout store with this key, and the first of them reads it back
// with the same one.
constexpr const char* KEY = "0123456789abcdef0123456789abcdef";

// --- datagrams ---------------------------------------------------------------------------------

TEST(XplaneSide, DecodesWhatTheServerEncodes) {
    const auto request = decode_rref_request(xplane::encode_rref_request(60, 3, "sim/time/paused"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->frequency, 60);
    EXPECT_EQ(request->id, 3);
    EXPECT_EQ(request->path, "sim/time/paused");

    const auto write = decode_dref(xplane::encode_dref("AirbusFBW/APHDG", 123.5f));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->path, "AirbusFBW/APHDG");
    EXPECT_EQ(write->value, 123.5f);

    EXPECT_EQ(decode_cmnd(xplane::encode_cmnd("sim/operation/pause_toggle")),
              "sim/operation/pause_toggle");
}

TEST(XplaneSide, TheServerDecodesWhatItEncodes) {
    const std::vector<xplane::RrefValue> pairs = {{1, 250.5f}, {301, -0.25f}, {818, 1e9f}};
    const auto reply = encode_rref_reply(pairs);
    // Five bytes of prefix, then four for the id and four for the value of each pair: three pairs
    // make 29 bytes.
    EXPECT_EQ(reply.size(), 5u + 8 * pairs.size());
    EXPECT_EQ(xplane::classify_datagram(reply), xplane::DatagramKind::rref);
    EXPECT_EQ(xplane::decode_rref_reply(reply), pairs);

    // A data row is an index with eight values. The negative and fractional ones guard against a
    // conversion to integers on the way.
    const xplane::DataRow row{108, {1, 0, 2.5f, -10, 0, 0, 0, 0}};
    const auto data = encode_data_rows(std::span(&row, 1));
    EXPECT_EQ(xplane::classify_datagram(data), xplane::DatagramKind::data);
    EXPECT_EQ(xplane::decode_data_rows(data), std::vector<xplane::DataRow>{row});
}

TEST(XplaneSide, RefusesCutOrForeignDatagrams) {
    // Takes a string_view, not a C string, so that the zero bytes inside the samples count. This
    // is also why the samples below pass their lengths explicitly.
    const auto bytes = [](std::string_view text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    // Cut at 0, 3, 4 and 9 bytes. The last holds the five-byte prefix and a complete frequency of
    // 1, but neither id nor path.
    for (const std::string_view cut :
         {std::string_view(""), std::string_view("RRE"), std::string_view("RREF"),
          std::string_view("RREF\0\1\0\0\0", 9)}) {
        EXPECT_FALSE(decode_rref_request(bytes(cut))) << cut.size();
    }
    // The prefix takes five of the eight bytes, which leaves three of the float's four.
    EXPECT_FALSE(decode_dref(bytes(std::string_view("DREF\0\0\0\x80", 8))));
    // The prefix alone is refused too: a command needs a path.
    EXPECT_FALSE(decode_cmnd(bytes(std::string_view("CMND\0", 5))));
    // A well-formed datagram of another kind must be told apart by its prefix, not by its length.
    EXPECT_FALSE(decode_cmnd(xplane::encode_dref("x", 1)));
    // A path without its zero padding ends with the datagram.
    const auto unpadded = bytes(std::string_view("CMND\0sim/a", 10));
    EXPECT_EQ(decode_cmnd(unpadded), "sim/a");
    // The backslash is escaped along with the control characters, so a path that literally
    // contains the text \x0a cannot be mistaken for an escaped newline.
    EXPECT_EQ(printable("sim/\n\x7f\\"), "sim/\\x0a\\x7f\\x5c");
}

// --- subscriptions -----------------------------------------------------------------------------

TEST(SubscriptionTable, AnswersEachIdAtItsRateToItsPort) {
    // A subscription is identified by port and id together: id 1 on port 6000 counts as added
    // although port 5000 already uses id 1.
    SubscriptionTable table;
    EXPECT_EQ(table.subscribe(5000, {60, 1, "a"}, 0), SubscriptionTable::Change::added);
    EXPECT_EQ(table.subscribe(5000, {30, 2, "b"}, 0), SubscriptionTable::Change::added);
    EXPECT_EQ(table.subscribe(6000, {10, 1, "c"}, 0), SubscriptionTable::Change::added);

    std::map<std::pair<int, int>, int> sent;  // (port, id) -> replies in one second
    // The 100 ticks cover 0 to 0.99 s in steps of 10 ms. At 60 Hz a reply falls due about every
    // 1.67 ticks, so replies land on uneven ticks; the tolerance of 1 below allows for one more or
    // less at the ends of the second.
    for (int tick = 0; tick < 100; ++tick) {
        for (const auto& reply : table.due(
                 tick * 0.01, [](std::string_view path) { return path == "a" ? 1.5f : 2.5f; })) {
            for (const auto& pair : reply.pairs) {
                ++sent[{reply.port, pair.id}];
                // Only path "a" yields 1.5, so this also checks that a reply takes its value from
                // its own subscription's path.
                EXPECT_EQ(pair.value, reply.port == 5000 && pair.id == 1 ? 1.5f : 2.5f);
            }
        }
    }
    EXPECT_NEAR((sent[{5000, 1}]), 60, 1);
    EXPECT_NEAR((sent[{5000, 2}]), 30, 1);
    EXPECT_NEAR((sent[{6000, 1}]), 10, 1);

    // Frequency 0 ends one subscription; the same id of another port stays.
    EXPECT_EQ(table.subscribe(5000, {0, 1, "a"}, 1), SubscriptionTable::Change::removed);
    // Nothing was asked for between 0.99 s and 10 s, yet port 5000 gets a single pair for id 2:
    // replies that were missed are not made up for in a burst.
    const auto replies = table.due(10, [](std::string_view) { return 0.0f; });
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].pairs, (std::vector<xplane::RrefValue>{{2, 0.0f}}));
    EXPECT_EQ(replies[1].port, 6000);
}

TEST(SubscriptionTable, ResubscribingReplacesAndTheTableIsBounded) {
    SubscriptionTable table;
    EXPECT_EQ(table.subscribe(5000, {30, 7, "a"}, 0), SubscriptionTable::Change::added);
    // Same port and id, so the new path and rate take the old entry's place and the size stays 1.
    EXPECT_EQ(table.subscribe(5000, {60, 7, "b"}, 0), SubscriptionTable::Change::replaced);
    EXPECT_EQ(table.size(), 1u);
    // Each id is new on port 5001, so each pass adds an entry. The loop depends on that: if the
    // table refused entries below LIMIT, it would not end.
    for (int id = 0; table.size() < SubscriptionTable::LIMIT; ++id) {
        table.subscribe(5001, {30, id, "x"}, 0);
    }
    EXPECT_EQ(table.subscribe(5002, {30, 1, "y"}, 0), SubscriptionTable::Change::refused);
    EXPECT_EQ(table.size(), SubscriptionTable::LIMIT);
}

// --- the flight ----------------------------------------------------------------------------------

// The flight moves at most a second per step, as the stand-in's clock drives it.
void fly(FlightModel& flight, int seconds) {
    for (int second = 0; second < seconds; ++second) {
        flight.advance(1);
    }
}

TEST(FlightModel, ClimbsOutTurnsAndMoves) {
    FlightModel flight(Family::toliss);
    const float start_altitude = flight.value("sim/cockpit2/gauges/indicators/altitude_ft_pilot");
    const float start_latitude = flight.value("sim/flightmodel/position/latitude");
    // Still on the runway leg, which lasts 40 s. More than 800 ft in 30 s means an average climb
    // above 1600 ft/min.
    fly(flight, 30);
    EXPECT_GT(flight.value("sim/cockpit2/gauges/indicators/altitude_ft_pilot"),
              start_altitude + 800);
    EXPECT_NE(flight.value("sim/flightmodel/position/latitude"), start_latitude);
    EXPECT_EQ(flight.value("sim/cockpit2/controls/gear_handle_down"), 0.0f);
    EXPECT_EQ(flight.instruments().lateral_mode, "NAV");

    // The route turns 90 degrees right after the runway leg (40 s), before the next turn (100 s).
    fly(flight, 68);
    // 30 s and 68 s make 98 s, late enough for the first turn to be finished and 2 s short of the
    // next.
    const double runway = profile_of(Family::toliss).runway_heading;
    // remainder() folds the difference into -180 to 180 so that north causes no jump: with a
    // target of 370 and a heading of 9, -361 becomes -1, which is within the tolerance.
    EXPECT_NEAR(std::remainder(flight.instruments().heading - (runway + 90), 360.0), 0, 3);

    // Levels off at the selected altitude.
    fly(flight, 400);
    EXPECT_NEAR(flight.instruments().altitude_ft, profile_of(Family::toliss).cruise_alt_ft, 20);
    EXPECT_NEAR(flight.instruments().vvi_fpm, 0, 50);
}

TEST(FlightModel, FamilyDatarefsWritesAndCommands) {
    FlightModel airliner(Family::toliss);
    EXPECT_EQ(airliner.value("AirbusFBW/HDGmanaged"), 1.0f);
    EXPECT_EQ(airliner.value("AirbusFBW/AP1Engage"), 1.0f);
    // Selecting a heading leaves the managed lateral mode, and the aircraft turns to it.
    EXPECT_TRUE(airliner.write("AirbusFBW/APHDG", 90));
    EXPECT_EQ(airliner.value("AirbusFBW/HDGmanaged"), 0.0f);
    EXPECT_EQ(airliner.instruments().lateral_mode, "HDG");
    // Three minutes leave time to complete the turn, whatever heading the aircraft had when 90 was
    // selected.
    fly(airliner, 180);
    EXPECT_NEAR(airliner.value("sim/cockpit2/gauges/indicators/heading_AHARS_deg_mag_pilot"), 90,
                2);
    EXPECT_TRUE(airliner.run_command("AirbusFBW/HDGup"));
    // The command steps the same target that the write above set, from 90 to 91.
    EXPECT_EQ(airliner.value("AirbusFBW/APHDG"), 91.0f);
    EXPECT_TRUE(airliner.write("AirbusFBW/APAlt", 12000));
    // The aircraft's own dataref and the simulator's general one show the same selected altitude,
    // so a write to one has to appear in the other.
    EXPECT_EQ(airliner.value("sim/cockpit2/autopilot/altitude_dial_ft"), 12000.0f);

    FlightModel cessna(Family::default_family);
    // The other family does not know the AirbusFBW names. Reading one gives 0 rather than an
    // error, so only the result of write() or run_command() tells an unknown name from a real
    // zero.
    EXPECT_EQ(cessna.value("AirbusFBW/AP1Engage"), 0.0f);
    EXPECT_FALSE(cessna.write("AirbusFBW/APHDG", 90));
    EXPECT_FALSE(cessna.run_command("AirbusFBW/HDGup"));
    EXPECT_EQ(cessna.value("sim/cockpit2/autopilot/heading_mode"), 2.0f);  // LNAV
    EXPECT_TRUE(cessna.write("sim/cockpit2/autopilot/heading_dial_deg_mag_pilot", 200));
    // The dial is read back under a second name, and turning it also switches the mode from 2 to
    // 1, as it does for the airliner.
    EXPECT_EQ(cessna.value("sim/cockpit/autopilot/heading_mag"), 200.0f);
    EXPECT_EQ(cessna.value("sim/cockpit2/autopilot/heading_mode"), 1.0f);  // HDG

    // Read-only, unknown and non-finite writes change nothing.
    EXPECT_FALSE(cessna.write("sim/cockpit2/gauges/indicators/altitude_ft_pilot", 0));
    EXPECT_FALSE(cessna.write("no/such/dataref", 1));
    // The dial must still show the cruise altitude afterwards, which the next check confirms: a
    // NaN let in here would spread through later calculations.
    EXPECT_FALSE(cessna.write("sim/cockpit2/autopilot/altitude_dial_ft",
                              std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(cessna.value("sim/cockpit2/autopilot/altitude_dial_ft"),
              profile_of(Family::default_family).cruise_alt_ft);
    EXPECT_EQ(cessna.value("no/such/dataref"), 0.0f);
    EXPECT_FALSE(cessna.run_command("sim/no/such/command"));
}

TEST(FlightModel, NothingMovesWhilePaused) {
    FlightModel flight(Family::default_family);
    // A fatal check, since the comparisons below mean nothing if the flight was not paused.
    ASSERT_TRUE(flight.run_command("sim/operation/pause_toggle"));
    EXPECT_EQ(flight.value("sim/time/paused"), 1.0f);
    // Taken after the pause, so exact equality is right: position and attitude must both stand
    // still over the ten steps.
    const float latitude = flight.value("sim/flightmodel/position/latitude");
    const float pitch = flight.value("sim/cockpit2/gauges/indicators/pitch_AHARS_deg_pilot");
    fly(flight, 10);
    EXPECT_EQ(flight.value("sim/flightmodel/position/latitude"), latitude);
    EXPECT_EQ(flight.value("sim/cockpit2/gauges/indicators/pitch_AHARS_deg_pilot"), pitch);
}

// --- displays ------------------------------------------------------------------------------------

TEST(DisplayRenderer, EncodesDecodableImagesThatFollowTheFlight) {
    const DisplayRenderer renderer(240, 200);
    FlightModel flight(Family::toliss);
    // A copy of the readings, which stays as it was while the flight moves on; the cases below
    // need both moments.
    const Instruments before = flight.instruments();
    flight.advance(2);
    const Instruments after = flight.instruments();

    struct Case {
        Display display;
        ImageFormat format;
        int width;
    };
    // Covers both image formats and both widths: the panel is 480 wide, twice the 240 of a single
    // display.
    for (const Case& c :
         {Case{Display::pfd, ImageFormat::png, 240}, Case{Display::nd, ImageFormat::webp, 240},
          Case{Display::panel, ImageFormat::png, 480}}) {
        const std::string first = encode_image(renderer.render(c.display, before), c.format, 80);
        std::string error;
        const cv::Mat decoded = streaming::decode_image(first, error);
        ASSERT_FALSE(decoded.empty()) << error;
        EXPECT_EQ(decoded.cols, c.width);
        EXPECT_EQ(decoded.rows, 200);
        // The later moment must give another image. The earlier one is then rendered once more and
        // must match byte for byte, which shows that the renderer carries nothing over from call
        // to call and that encoding is repeatable.
        EXPECT_NE(encode_image(renderer.render(c.display, after), c.format, 80), first);
        EXPECT_EQ(encode_image(renderer.render(c.display, before), c.format, 80), first);
    }
}

TEST(DisplayRenderer, ThePfdOfAMovingFlightChangesEveryFrame) {
    // Clients see a new image each frame rather than heartbeats while the aircraft flies.
    const DisplayRenderer renderer(200, 160);
    FlightModel flight(Family::toliss);
    std::string previous =
        encode_image(renderer.render(Display::pfd, flight.instruments()), ImageFormat::png, 80);
    // Two seconds of flight in steps of 1/60 s. Each image is compared with the one just before
    // it, so a single repeated frame fails the test, which a comparison with the first image would
    // miss.
    for (int frame = 0; frame < 120; ++frame) {
        flight.advance(1.0 / 60);
        std::string next =
            encode_image(renderer.render(Display::pfd, flight.instruments()), ImageFormat::png, 80);
        EXPECT_NE(next, previous) << "frame " << frame;
        previous = std::move(next);
    }
}

// --- texture service -----------------------------------------------------------------------------

// The server's side of the texture link, read by hand.
class StreamClient {
  public:
    // Connects over loopback and blocks until that is done. It throws on failure because gtest's
    // fatal assertions cannot be used in a constructor.
    explicit StreamClient(std::uint16_t port)
        : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. The temporary string lives until send() has returned.
    void send_line(const std::string& line) {
        ::send(_fd.get(), (line + "\n").data(), line.size() + 1, MSG_NOSIGNAL);
    }
    // Returns exactly `count` bytes, or nothing when the deadline passes, poll fails or the peer
    // closes; bytes read up to then are lost. A count of 0 returns an empty string at once,
    // without touching the socket.
    std::optional<std::string> read(std::size_t count, const Deadline& deadline) {
        std::string bytes;
        while (bytes.size() < count) {
            // TCP may deliver the bytes in pieces. The time left is taken anew for each piece, so
            // all of them together share one deadline.
            pollfd ready{_fd.get(), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(deadline.left().count())) <= 0) {
                return std::nullopt;
            }
            char buffer[65536];
            // Asks for no more than is still missing, so the start of the next line or frame stays
            // in the socket for the next call.
            const auto size =
                ::recv(_fd.get(), buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (size <= 0) {
                return std::nullopt;
            }
            bytes.append(buffer, static_cast<std::size_t>(size));
        }
        return bytes;
    }
    // Reads byte by byte because there is no buffer to put surplus bytes back into: the newline
    // may be followed directly by a binary frame. The newline itself is dropped.
    std::optional<std::string> line(const Deadline& deadline) {
        std::string text;
        while (true) {
            const auto byte = read(1, deadline);
            if (!byte) {
                return std::nullopt;
            }
            if (*byte == "\n") {
                return text;
            }
            text += *byte;
        }
    }
    // An empty image is a heartbeat: the window has not changed since its last image.
    struct Frame {
        std::uint32_t window;
        std::string image;
    };
    // A frame has a header of 16 bytes: '!' at 0, the window at 2 and the image's length at 8,
    // followed by the image. Anything that starts differently gives nothing, but its 16 bytes are
    // consumed, so the stream cannot be read on from there.
    std::optional<Frame> frame(const Deadline& deadline) {
        const auto header = read(16, deadline);
        if (!header || (*header)[0] != '!') {
            return std::nullopt;
        }
        Frame frame{};
        std::uint32_t length = 0;
        // memcpy because the fields are not aligned for a direct read; the numbers are taken in
        // the machine's own byte order.
        std::memcpy(&frame.window, header->data() + 2, 4);
        std::memcpy(&length, header->data() + 8, 4);
        // For a heartbeat the length is 0 and read() returns an empty string, so a heartbeat is a
        // frame with an empty image and not a failure.
        auto image = read(length, deadline);
        if (!image) {
            return std::nullopt;
        }
        frame.image = std::move(*image);
        return frame;
    }

  private:
    core::UniqueFd _fd;
};

// The members' order matters. The service uses the flight and the client connects to the service's
// port, so they are built in this order and destroyed in reverse, the client first.
class TextureServiceTest : public ::testing::Test {
  protected:
    FlightModel flight{Family::toliss};
    // Port 0 lets the system pick a free port, so tests can run side by side; the client asks the
    // service which one it got.
    TextureService service{flight,
                           {.port = 0,
                            .frames_per_second = 50,
                            .width = 96,
                            .height = 80,
                            .format = ImageFormat::png,
                            .aircraft = "ToLiss_A20N",
                            .aircraft_path = "/x"}};
    StreamClient client{service.port()};
    // Starts with the fixture and covers all reads of a test together, not each one.
    Deadline deadline{10s};

    // Takes the next line as JSON. The greeting has to be read before any frame, as it comes first
    // on the connection; a renaming sends a header again. Without a line in time the result is a
    // null Json.
    Json read_header() {
        const auto line = client.line(deadline);
        return line ? Json::parse(*line) : Json();
    }
};

TEST_F(TextureServiceTest, GreetsWithTheWindowsAndStreamsOnlyTheSubscribedOnes) {
    const Json header = read_header();
    EXPECT_EQ(header["aircraft"], "ToLiss_A20N");
    // The panel is two displays wide: 2 * 96.
    EXPECT_EQ(header["width"], 192);
    EXPECT_EQ(header["windows"], TextureService::windows(96, 80));

    // S4 selects window 2 here, where S2 selects window 1 in the next test.
    client.send_line("S4");  // window 2, the ND
    for (int k = 0; k < 5; ++k) {
        const auto frame = client.frame(deadline);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->window, 2u);
        // Heartbeats may come between the images, so an empty one is accepted and only real images
        // are decoded.
        if (!frame->image.empty()) {
            std::string error;
            const cv::Mat image = streaming::decode_image(frame->image, error);
            EXPECT_EQ(image.cols, 96) << error;
        }
    }
}

TEST_F(TextureServiceTest, SendsHeartbeatsWhileTheImageDoesNotChange) {
    read_header();
    // Paused before subscribing, so that the first image already shows the halted flight. In the
    // other order a second image could arrive where a heartbeat is expected.
    flight.run_command("sim/operation/pause_toggle");
    client.send_line("S2");
    const auto first = client.frame(deadline);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->image.empty());
    for (int k = 0; k < 3; ++k) {
        const auto next = client.frame(deadline);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->window, 1u);
        EXPECT_TRUE(next->image.empty());
    }
}

TEST_F(TextureServiceTest, AnswersTextureGalleryAirportAndRenameLines) {
    read_header();
    client.send_line("T");
    EXPECT_EQ(client.line(deadline), "T:141");

    client.send_line("G");
    // The gallery starts with a line that gives the number of frames to follow. In these frames
    // the window field carries the texture's id.
    EXPECT_EQ(client.line(deadline), "GS:3");
    for (const std::uint32_t texture : {141u, 142u, 143u}) {
        const auto frame = client.frame(deadline);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->window, texture);
        std::string error;
        // Texture 141 has the panel's double width, 192; the other two have a single display's 96.
        EXPECT_EQ(streaming::decode_image(frame->image, error).cols, texture == 141 ? 192 : 96)
            << error;
    }

    // The code is sent in lower case and comes back in upper case. substr(2) below skips the "A:"
    // in front of the JSON.
    client.send_line("Alfbo");
    const auto airport = client.line(deadline);
    ASSERT_TRUE(airport && airport->starts_with("A:"));
    const Json data = Json::parse(airport->substr(2));
    EXPECT_EQ(data["icao"], "LFBO");
    EXPECT_EQ(data["found"], true);
    // The newline inside makes this two lines, A"} and X. The quote and brace would break the
    // reply's JSON if they were copied into it unescaped. X gets no line in return, or the header
    // read after the renaming would not be the next one.
    client.send_line("A\"}\nX");  // a broken request still gets one well-formed line
    const auto unknown = client.line(deadline);
    ASSERT_TRUE(unknown && unknown->starts_with("A:"));
    EXPECT_EQ(Json::parse(unknown->substr(2))["found"], false);

    client.send_line("R2 MAP");
    const Json update = read_header();
    EXPECT_EQ(update["windows"][1]["name"], "MAP");
    // The service keeps the new name itself and does not merely echo it to this client.
    EXPECT_EQ(service.header()["windows"][1]["name"], "MAP");
}

TEST(TextureService, WithoutA2dPanelStreamsTheTexturePickedByHand) {
    FlightModel flight(Family::default_family);
    TextureService service(flight, {.port = 0,
                                    .frames_per_second = 50,
                                    .width = 64,
                                    .height = 64,
                                    .no_2d_panel = true,
                                    .aircraft = "",
                                    .aircraft_path = ""});
    StreamClient client(service.port());
    const Deadline deadline(10s);
    // Without a line in time "null" is parsed, so a timeout does not end in an exception for the
    // missing value.
    const Json header = Json::parse(client.line(deadline).value_or("null"));
    EXPECT_EQ(header["texture_name"], "no2Dpanel");
    EXPECT_EQ(header["windows"], Json::array());
    // The first two requests must produce nothing. As O143 is sent last and the first frame has to
    // be 143, a frame for either of them would fail the test.
    client.send_line("S6");    // no windows to stream
    client.send_line("O999");  // no such texture
    client.send_line("O143");
    const auto frame = client.frame(deadline);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->window, 143u);
}

// --- X-Plane's UDP interface ---------------------------------------------------------------------

TEST(XplaneUdp, AnswersSubscriptionsAppliesWritesAndSendsThePluginDatagram) {
    FlightModel flight(Family::toliss);
    test::FakeXplane server;  // the server's X-Plane socket
    // Filled by the callback while the test thread reads it, hence the mutex. Both are declared
    // before `xplane` so that they outlive it.
    std::vector<std::string> hooked;
    std::mutex hooked_mutex;
    XplaneUdp xplane(
        flight, Json{{"aircraft", {{"name", "A"}}}},
        {.xplane_port = 0, .server_port = server.port(), .plugin_interval_seconds = 0.2},
        [&](const std::string& command) {
            const std::lock_guard lock(hooked_mutex);
            hooked.push_back(command);
            return command == "PaneloraBridge/snapshot";
        });

    // The plugin's datagram reaches the server's port unasked.
    bool plugin_seen = false;
    // Other datagrams may arrive first, so it keeps receiving until the right kind comes or the
    // five seconds are used up; each wait gets only the time that is left.
    for (const Deadline deadline(5s); !plugin_seen && deadline.left().count() > 0;) {
        if (const auto datagram = server.receive(deadline.left())) {
            plugin_seen = xplane::classify_datagram(*datagram) == xplane::DatagramKind::plugin_json;
        }
    }
    EXPECT_TRUE(plugin_seen);

    // The subscription goes out before the write, so the first replies may still carry the old
    // target. The loop below therefore waits for 77 instead of checking the first reply.
    server.send_to(xplane.port(), xplane::encode_rref_request(20, 301, "AirbusFBW/APHDG"));
    server.send_to(xplane.port(), xplane::encode_dref("AirbusFBW/APHDG", 77));
    server.send_to(xplane.port(), xplane::encode_cmnd("PaneloraBridge/snapshot"));
    const std::int32_t row = 108;
    // A selection of data rows: the four letters, a zero byte and then the row's index as four
    // bytes, copied in from offset 5.
    std::vector<std::uint8_t> select = {'D', 'S', 'E', 'L', 0, 0, 0, 0, 0};
    std::memcpy(select.data() + 5, &row, 4);
    server.send_to(xplane.port(), select);

    bool target_seen = false;
    bool director_seen = false;
    // The two kinds of answer come in no fixed order, so the loop runs until both were seen or
    // time is up.
    for (const Deadline deadline(5s);
         !(target_seen && director_seen) && deadline.left().count() > 0;) {
        const auto datagram = server.receive(deadline.left());
        if (!datagram) {
            break;
        }
        for (const auto& pair : xplane::decode_rref_reply(*datagram)) {
            // |= keeps an earlier sighting when later pairs do not match. The check of the kind
            // discards pairs decoded from a datagram that is no RREF reply.
            target_seen |= xplane::classify_datagram(*datagram) == xplane::DatagramKind::rref &&
                           pair.id == 301 && pair.value == 77.0f;
        }
        if (xplane::classify_datagram(*datagram) == xplane::DatagramKind::data) {
            const auto rows = xplane::decode_data_rows(*datagram);
            // Exactly one row is expected, because only row 108 was selected.
            director_seen = rows.size() == 1 && rows[0].index == 108 && rows[0].values[0] == 1.0f;
        }
    }
    EXPECT_TRUE(target_seen);
    EXPECT_TRUE(director_seen);
    // The command may be handled after both answers were seen, so this polls, taking the lock for
    // each attempt. Comparing the whole list also requires that no other command has reached the
    // hook by then.
    EXPECT_TRUE(eventually([&] {
        const std::lock_guard lock(hooked_mutex);
        return hooked == std::vector<std::string>{"PaneloraBridge/snapshot"};
    }));
}

// --- the X-Plane folder --------------------------------------------------------------------------

TEST(SimFolder, HoldsTheLayoutDatabaseAndDataRefs) {
    const test::TempDir home;
    const AircraftProfile& profile = profile_of(Family::toliss);
    const Json layout = aircraft_layout(profile, "ToLiss_A20N", 400, 300);
    const layouts::Scrambler scrambler(KEY);
    const SimFolder folder =
        prepare_xplane_folder(home / "X-Plane 12", profile, "ToLiss_A20N", layout, scrambler,
                              FlightModel(Family::toliss).datarefs());

    EXPECT_EQ(folder.layout_store,
              home / "X-Plane 12/Resources/plugins/PaneloraBridge/Aircraft/aircraft_layouts.db");
    // Opens the file through a new DatabaseManager with the same scrambler, so the check covers
    // what is on disk and not something held in memory.
    const auto stored =
        layouts::DatabaseManager(folder.layout_store, scrambler).get_layout("ToLiss_A20N");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["windows"], layout["windows"]);
    EXPECT_EQ((*stored)["type"], "Airbus");
    EXPECT_TRUE(std::filesystem::is_directory(folder.aircraft));
    const std::string datarefs =
        test::read_file(home / "X-Plane 12/Resources/plugins/DataRefs.txt");
    // The newlines at both ends make this match a whole line: name, type, writable or not, and
    // unit, separated by tabs. The heading is marked y and the latitude below n.
    EXPECT_THAT(datarefs, ::testing::HasSubstr("\nAirbusFBW/APHDG\tfloat\ty\tdegrees\n"));
    EXPECT_THAT(datarefs,
                ::testing::HasSubstr("\nsim/flightmodel/position/latitude\tfloat\tn\tdegrees\n"));

    // Without a key nothing is stored that the plugin could not read back.
    const test::TempDir other;
    const SimFolder keyless = prepare_xplane_folder(other / "X-Plane 12", profile, "ToLiss_A20N",
                                                    layout, layouts::Scrambler(""), {});
    EXPECT_TRUE(
        layouts::DatabaseManager(keyless.layout_store, scrambler).get_all_layouts().empty());
}

TEST(SimFolder, ReusesItsOwnFolderButNeverTouchesAnotherOne) {
    const test::TempDir home;
    const AircraftProfile& profile = profile_of(Family::default_family);
    const layouts::Scrambler scrambler(KEY);
    // Only the folder differs between the calls, so the outcome depends on what is already in it.
    const auto prepare = [&](const std::filesystem::path& folder) {
        return prepare_xplane_folder(folder, profile, "Laminar_Research_C172", Json::object(),
                                     scrambler, {});
    };
    prepare(home / "X-Plane 12");
    // The second call finds the folder that the first one made and must accept it.
    EXPECT_NO_THROW(prepare(home / "X-Plane 12"));

    test::write_file(home / "X-Plane 11/Resources/plugins/DataRefs.txt", "X-Plane's own\n");
    EXPECT_THROW(prepare(home / "X-Plane 11"), std::runtime_error);
    // Throwing is not enough: the refusal has to come before anything is written. The file must
    // keep its text, and the plugin's folder must not have been created.
    EXPECT_EQ(test::read_file(home / "X-Plane 11/Resources/plugins/DataRefs.txt"),
              "X-Plane's own\n");
    EXPECT_FALSE(std::filesystem::exists(home / "X-Plane 11/Resources/plugins/PaneloraBridge"));
}

}  // namespace
}  // namespace panelora::sim
