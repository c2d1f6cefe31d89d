#pragma once

// Awaiting blocking work on the worker pool from a coroutine of an event loop.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "core/runtime/logger.hpp"

namespace panelora::core {

namespace detail {

template <typename Work>
auto invoke_pool_work(Work& work, std::stop_token stop) {
    if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
        return work(std::move(stop));
    } else {
        return work();
    }
}

template <typename Work>
using PoolWorkResult =
    std::decay_t<decltype(invoke_pool_work(std::declval<Work&>(), std::stop_token{}))>;

// Hands the outcome of pool work back to the awaiting coroutine on the coroutine's own executor.
// The executor counts as busy meanwhile, so a loop with nothing else to do waits for the answer.
template <typename Handler, typename Value>
class PoolCompletion {
  public:
    explicit PoolCompletion(Handler handler)
        : _handler(std::move(handler)),
          _busy(boost::asio::prefer(boost::asio::get_associated_executor(_handler),
                                    boost::asio::execution::outstanding_work.tracked)) {}

    // Called exactly once: by the task, by its drop, or by the refused post.
    void complete(std::exception_ptr failure, std::optional<Value> value) {
        auto busy = std::move(_busy);
        boost::asio::post(busy, [handler = std::move(_handler), failure = std::move(failure),
                                 value = std::move(value)]() mutable {
            std::move(handler)(std::move(failure), std::move(value));
        });
    }

  private:
    using Busy = std::decay_t<decltype(boost::asio::prefer(
        std::declval<boost::asio::associated_executor_t<Handler>>(),
        boost::asio::execution::outstanding_work.tracked))>;

    Handler _handler;
    Busy _busy;
};

}  // namespace detail

// Runs blocking `work` on `tasks` (a WorkerPool or a TaskGroup) and resumes the awaiting
// coroutine on its own executor with the result; the loop goes on meanwhile. `work` takes a
// std::stop_token or nothing. An exception of `work` is rethrown in the coroutine. The result is
// empty when the work never ran: the queue was full, or the pool or group stopped before it
// started; one line naming `what` says so.
template <typename Tasks, typename Work>
auto run_on_pool(Tasks& tasks, std::string what, Work work)
    -> boost::asio::awaitable<std::optional<detail::PoolWorkResult<Work>>> {
    using Value = detail::PoolWorkResult<Work>;
    static_assert(!std::is_void_v<Value>, "pool work hands back a value");
    std::optional<Value> result =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                             void(std::exception_ptr, std::optional<Value>)>(
            [&tasks](auto handler, Work given) {
                using Completion = detail::PoolCompletion<decltype(handler), Value>;
                auto completion = std::make_shared<Completion>(std::move(handler));
                const bool accepted = tasks.post(
                    [completion, job = std::move(given)](std::stop_token stop) mutable {
                        std::optional<Value> value;
                        std::exception_ptr failure;
                        try {
                            value.emplace(detail::invoke_pool_work(job, std::move(stop)));
                        } catch (...) {
                            failure = std::current_exception();
                        }
                        completion->complete(std::move(failure), std::move(value));
                    },
                    [completion] { completion->complete(nullptr, std::nullopt); });
                if (!accepted) {
                    completion->complete(nullptr, std::nullopt);
                }
            },
            boost::asio::use_awaitable, std::move(work));
    if (!result) {
        log("[Workers] ", what, " did not run: the workers are busy or stopping.");
    }
    co_return result;
}

}  // namespace panelora::core
