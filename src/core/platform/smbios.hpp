#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace panelora::core {

// The system product UUID in a raw SMBIOS table as Windows hands it out (GetSystemFirmwareTable
// with the 'RSMB' provider: an 8-byte header with the SMBIOS version and the table's length, then
// the structures). Written as the system's management interface shows it: capitals,
// 8-4-4-4-12, the first three fields little-endian from SMBIOS 2.6 on. nullopt when the table has
// no System Information structure, it is cut short, or the UUID is unset (all 0x00 or all 0xFF).
std::optional<std::string> product_uuid_from_smbios(std::span<const std::uint8_t> raw);

}  // namespace panelora::core
