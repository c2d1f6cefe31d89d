#pragma once

#include <filesystem>

#include "core/configuration/config.hpp"
#include "support/https_server.hpp"

namespace panelora::shots {

// What the add-on panel looks at, played locally: the maker's repository and the add-ons'
// sources on a loopback HTTPS server, and an X-Plane folder with the companion plugin one
// version behind, FlyWithLua and SimLoad Manager installed, SGES missing, and two add-ons that
// the Skunkcrafts updater manages (a plugin with an update and a beta channel, an aircraft up
// to date). SGES downloads in two halves with a pause between them, so that an install can be
// seen under way.
class AddonFakes {
  public:
    AddonFakes(core::Config& config, const std::filesystem::path& xplane);

  private:
    test::TestCertificateAuthority _ca;
    test::HttpsTestServer _server{_ca};
};

}  // namespace panelora::shots
