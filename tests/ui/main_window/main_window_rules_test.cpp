/*
 * Runs the main window's decision rules on plain values: badge texts and colours, the port
 * conflict line, the QR code's content, port parsing, the admin machine check and the trimming of
 * log floods. Each test compares function results with expected ones, without opening a window or
 * starting a service.
 */
#include "ui/main_window/main_window_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace panelora::ui {
namespace {

TEST(WindowLogicTest, BadgesFollowTheSimulators) {
    EXPECT_EQ(xplane_badge(false, false), (Badge{"X-Plane: Not Running", "#f44336"}));
    // The first flag decides alone when it is false: a second flag still set after X-Plane has
    // gone must not keep the badge green.
    EXPECT_EQ(xplane_badge(false, true), (Badge{"X-Plane: Not Running", "#f44336"}));
    EXPECT_EQ(xplane_badge(true, false), (Badge{"X-Plane: Detected", "#ffa500"}));
    EXPECT_EQ(xplane_badge(true, true), (Badge{"X-Plane: Connected", "#4caf50"}));

    EXPECT_EQ(msfs_badge(DesktopPlatform::windows, true), (Badge{"MSFS: Detected", "#4caf50"}));
    EXPECT_EQ(msfs_badge(DesktopPlatform::windows, false), (Badge{"MSFS: Not Running", "#f44336"}));
    // Where MSFS cannot run, the badge says so whatever a probe answers.
    EXPECT_EQ(msfs_badge(DesktopPlatform::linux, true), (Badge{"MSFS: N/A (Linux)", "#444444"}));
    EXPECT_EQ(msfs_badge(DesktopPlatform::mac, false), (Badge{"MSFS: N/A (Mac)", "#444444"}));
}

TEST(WindowLogicTest, ConflictWarningListsThePortsInTheirOrder) {
    EXPECT_EQ(conflict_text({}), std::nullopt);
    EXPECT_EQ(conflict_text({{8080, "nginx"}}), "!!! PORT CONFLICT: 8080 !!!");
    // The ports keep the order of the input and are not sorted, and the process names stay out of
    // the text.
    EXPECT_EQ(conflict_text({{49005, "System"}, {8080, "nginx"}, {49002, "x"}}),
              "!!! PORT CONFLICT: 49005, 8080, 49002 !!!");
}

TEST(WindowLogicTest, QrCodeCarriesTheWebSiteElseTheServersCockpitPage) {
    struct Case {
        std::string website;
        std::optional<std::string> address;
        std::string expected;
    };
    // A web site wins over the address once the blanks around it are cut, and one made of blanks
    // counts as unset. Placeholder words such as "Searching..." stand where an address would, so
    // they must give an empty payload and not a URL built around them.
    const Case cases[] = {
        {"https://example.org/app", "192.168.1.20", "https://example.org/app"},
        {"  https://example.org/app ", std::nullopt, "https://example.org/app"},
        {"", "192.168.1.20", "http://192.168.1.20:8080/"},
        {"", std::nullopt, ""},
        {"", "Searching...", ""},
        {"", "Unknown", ""},
        {"   ", "10.0.0.5", "http://10.0.0.5:8080/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.website + " / " + c.address.value_or("(none)"));
        EXPECT_EQ(qr_payload(c.website, c.address, 8080), c.expected);
    }
}

TEST(WindowLogicTest, PortsAreWholeNumbersFromOneTo65535) {
    // Outer whitespace, one plus sign and leading zeros are accepted, and "08080" is read as
    // decimal 8080. The twenty-digit entry is too large even for 64 bits, so it must be refused as
    // an overflow and not wrap round into the valid range.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"9000", 9000},
        {" 9000 ", 9000},
        {"\t1\n", 1},
        {"65535", 65535},
        {"08080", 8080},
        {"+80", 80},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-1", std::nullopt},
        {"80.0", std::nullopt},
        {"8 0", std::nullopt},
        {"0x50", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(std::string("'") + text + "'");
        EXPECT_EQ(parse_port(text), expected);
    }
}

TEST(WindowLogicTest, MachineIdBecomesAWindowsStyleUuid) {
    // The trailing newline is dropped, and the 32 hex digits are put in upper case and split
    // 8-4-4-4-12. The refused inputs are empty, one digit short, one digit long, already dashed,
    // or contain a non-hex letter.
    EXPECT_EQ(machine_uuid_from_machine_id("4c4c4544004d3510804cb4c04f4e4d32\n"),
              "4C4C4544-004D-3510-804C-B4C04F4E4D32");
    for (const char* bad :
         {"", "4c4c4544004d3510804cb4c04f4e4d3", "4c4c4544004d3510804cb4c04f4e4d322",
          "4c4c4544-004d-3510-804c-b4c04f4e4d32", "zc4c4544004d3510804cb4c04f4e4d32"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(machine_uuid_from_machine_id(bad), std::nullopt);
    }
    const std::string uuid = "4C4C4544-004D-3510-804C-B4C04F4E4D32";
    EXPECT_TRUE(is_admin_uuid(uuid, uuid));
    EXPECT_FALSE(is_admin_uuid(uuid, "4c4c4544-004d-3510-804c-b4c04f4e4d32"));  // exact match only
    EXPECT_FALSE(is_admin_uuid(uuid, ""));
    EXPECT_FALSE(is_admin_uuid(std::nullopt, uuid));
    // Two empty strings are equal, yet they must not make a machine an admin when neither side has
    // an id.
    EXPECT_FALSE(is_admin_uuid(std::string(), ""));
}

TEST(WindowLogicTest, AFloodOfLinesAddsOnlyWhatTheViewKeeps) {
    // The result is the excess over the limit, 1000000 - 20000 = 980000, and stays 0 below it,
    // where an unsigned subtraction such as 100 - 20000 would wrap round to a huge count.
    EXPECT_EQ(incoming_to_skip(0, 20000), 0U);
    EXPECT_EQ(incoming_to_skip(100, 20000), 0U);
    EXPECT_EQ(incoming_to_skip(20000, 20000), 0U);
    EXPECT_EQ(incoming_to_skip(20001, 20000), 1U);
    EXPECT_EQ(incoming_to_skip(1000000, 20000), 980000U);
}

}  // namespace
}  // namespace panelora::ui
