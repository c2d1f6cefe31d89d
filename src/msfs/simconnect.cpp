#include "msfs/simconnect.hpp"

#include "core/logger.hpp"

namespace panelora::msfs {

std::shared_ptr<SimConnectClient> load_simconnect_client() {
#ifdef _WIN32
    // The Windows client joins here; until it does, Windows is a machine without one.
    core::log("SimConnect library not found. MSFS support disabled.");
#endif
    return nullptr;
}

}  // namespace panelora::msfs
