#include <boost/asio/signal_set.hpp>
#include <csignal>

#include "core/platform/end_requests.hpp"

namespace panelora::core::platform {

struct EndRequests::Listener {
    explicit Listener(boost::asio::io_context& control) : signals(control, SIGINT, SIGTERM) {}
    boost::asio::signal_set signals;
};

EndRequests::EndRequests(boost::asio::io_context& control, std::function<void()> on_request)
    : _listener(std::make_shared<Listener>(control)) {
    _listener->signals.async_wait(
        [on_request = std::move(on_request)](const boost::system::error_code& error, int) {
            if (!error) {
                on_request();
            }
        });
}

EndRequests::~EndRequests() = default;

}  // namespace panelora::core::platform
