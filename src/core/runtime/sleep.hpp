#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/clock.hpp"

namespace panelora::core {

// Suspends the calling task of the service loop for `seconds`, letting the loop run meanwhile.
inline boost::asio::awaitable<void> sleep_for(double seconds) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    to_duration(seconds));
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace panelora::core
