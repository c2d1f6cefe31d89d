#include "core/platform/smbios.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace panelora::core {
namespace {

// A raw table as GetSystemFirmwareTable('RSMB') hands it out: the header with the SMBIOS
// version and the table's length, then `structures`.
std::vector<std::uint8_t> raw_table(int major, int minor, std::vector<std::uint8_t> structures) {
    const auto length = static_cast<std::uint32_t>(structures.size());
    std::vector<std::uint8_t> raw = {0,
                                     static_cast<std::uint8_t>(major),
                                     static_cast<std::uint8_t>(minor),
                                     0,
                                     static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length >> 16),
                                     static_cast<std::uint8_t>(length >> 24)};
    for (const std::uint8_t byte : structures) {
        raw.push_back(byte);
    }
    return raw;
}

const std::vector<std::uint8_t> UUID_BYTES = {0x44, 0x45, 0x4C, 0x4C, 0x4D, 0x00, 0x10, 0x35,
                                              0x80, 0x4C, 0xB4, 0xC0, 0x4F, 0x4E, 0x4D, 0x32};

// BIOS information with two strings, then system information with the UUID, then the end.
std::vector<std::uint8_t> structures(const std::vector<std::uint8_t>& uuid) {
    std::vector<std::uint8_t> bytes = {0, 6, 0, 0, 1, 2, 'V', 'e', 'n', 0, 'v', '1', 0, 0};
    std::vector<std::uint8_t> system = {1, 27, 1, 0, 1, 2, 3, 4};
    system.insert(system.end(), uuid.begin(), uuid.end());
    system.insert(system.end(), {6, 5, 6});  // wake-up type, SKU, family
    system.insert(system.end(), {'M', 'a', 'k', 'e', 'r', 0, 0});
    bytes.insert(bytes.end(), system.begin(), system.end());
    bytes.insert(bytes.end(), {127, 4, 2, 0, 0, 0});
    return bytes;
}

TEST(SmbiosTest, TheProductUuidIsWrittenAsTheManagementInterfaceShowsIt) {
    // From SMBIOS 2.6 on the first three fields are little-endian.
    EXPECT_EQ(product_uuid_from_smbios(raw_table(3, 4, structures(UUID_BYTES))),
              "4C4C4544-004D-3510-804C-B4C04F4E4D32");
    EXPECT_EQ(product_uuid_from_smbios(raw_table(2, 6, structures(UUID_BYTES))),
              "4C4C4544-004D-3510-804C-B4C04F4E4D32");
    // Before, the bytes stand in their stored order.
    EXPECT_EQ(product_uuid_from_smbios(raw_table(2, 5, structures(UUID_BYTES))),
              "44454C4C-4D00-1035-804C-B4C04F4E4D32");
}

TEST(SmbiosTest, NoUsableUuidIsAbsent) {
    const std::vector<std::uint8_t> unset(16, 0x00);
    const std::vector<std::uint8_t> not_present(16, 0xFF);
    auto cut = raw_table(3, 4, structures(UUID_BYTES));
    cut.resize(30);  // ends inside the system information
    auto garbled = raw_table(3, 4, structures(UUID_BYTES));
    garbled[9] = 2;  // a structure shorter than its own header
    const std::vector<std::vector<std::uint8_t>> tables = {
        raw_table(3, 4, structures(unset)),
        raw_table(3, 4, structures(not_present)),
        raw_table(3, 4, {0, 6, 0, 0, 1, 2, 0, 0, 127, 4, 2, 0, 0, 0}),  // no system information
        cut,
        garbled,
        {},
    };
    for (std::size_t i = 0; i < tables.size(); ++i) {
        EXPECT_EQ(product_uuid_from_smbios(tables[i]), std::nullopt) << "table " << i;
    }
}

}  // namespace
}  // namespace panelora::core
