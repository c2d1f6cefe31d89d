#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string_view>

namespace panelora::core::platform {

// The class of the hidden window through which Windows asks a headless run to end.
inline constexpr std::string_view HEADLESS_WINDOW_CLASS = "PaneloraServerHeadless";

// The system's requests that a headless run end, for as long as the object lives: `on_request` is
// called once, on the thread that runs `control`, at the first of them.
// - POSIX: SIGINT and SIGTERM.
// - Windows: Ctrl+C and Ctrl+Break, the closing of the console, log-off and shut-down (the
//   console's control events), and WM_CLOSE or the end of the session (WM_ENDSESSION) sent to
//   the process's hidden top-level window of class HEADLESS_WINDOW_CLASS, which is how a program
//   without a console is asked to end.
// Windows ends the process as soon as a closing console's handler or a session's WM_ENDSESSION
// returns; both wait until the program is through with its end, which the destruction of this
// object (after everything else has stopped) signals, so that the end stays a clean one.
class EndRequests {
  public:
    EndRequests(boost::asio::io_context& control, std::function<void()> on_request);
    ~EndRequests();
    EndRequests(const EndRequests&) = delete;
    EndRequests& operator=(const EndRequests&) = delete;

    struct Listener;

  private:
    std::shared_ptr<Listener> _listener;
};

}  // namespace panelora::core::platform
