#include "core/firewall.hpp"

namespace panelora::core {

Json check_firewall_status() {
    return Json{{"status", "skipped"}, {"message", "Not on Windows"}};
}

}  // namespace panelora::core
