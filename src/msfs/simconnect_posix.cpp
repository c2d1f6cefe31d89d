#include "msfs/simconnect.hpp"

namespace panelora::msfs {

// SimConnect exists on Windows alone (simconnect_windows.cpp).
std::shared_ptr<SimConnectClient> load_simconnect_client(const std::filesystem::path& /*library*/) {
    return nullptr;
}

}  // namespace panelora::msfs
