#pragma once

#include <string_view>

#include "core/configuration/config.hpp"
#include "core/runtime/state.hpp"
#include "service/server/routing.hpp"
#include "xplane/installation.hpp"
#include "xplane/xplane_link.hpp"

namespace panelora::service {

// What the panel auto-segmentation uses besides the service's texture link, which it takes from
// the command's context.
struct AutoscanDeps {
    const core::Config& config;
    core::State& state;
    const xplane::XplaneLink& xplane;
    const xplane::XplaneInstallation& installation;
};

// Registers "xtexture_autoscan": has the plugin write a snapshot of the panel texture (or takes
// the link's last image), finds the displays on it, writes them as the plugin's panel definition
// "{aircraft}.tex2" and has the plugin reload it. Runs on the service loop; the image analysis
// and the file write block it while they run.
void register_autoscan_command(CommandRouter& router, AutoscanDeps services);

}  // namespace panelora::service
