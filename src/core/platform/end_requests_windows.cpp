#include <windows.h>

#include <boost/asio/post.hpp>
#include <mutex>
#include <thread>

#include "core/platform/end_requests.hpp"
#include "core/platform/win_registry.hpp"

namespace panelora::core::platform {

namespace {

// How long the end of a session waits for the program's clean end before it lets Windows go on;
// the end itself takes at most about three seconds.
constexpr DWORD SESSION_END_WAIT_MS = 10000;
// Posted to the hidden window when the object goes: the window is destroyed on its own thread.
constexpr UINT CLOSE_LISTENER = WM_APP + 1;

}  // namespace

// Shared by the object, its window's thread and the console's control handler, which Windows
// calls on threads of its own: whichever comes last frees it.
struct EndRequests::Listener {
    Listener(boost::asio::io_context& context, std::function<void()> callback)
        : control(context), on_request(std::move(callback)) {}
    ~Listener() { ::CloseHandle(ended); }

    // Hands the request to the control loop, once, and never after the object has gone.
    void request() {
        const std::lock_guard lock(mutex);
        if (closed || requested) {
            return;
        }
        requested = true;
        boost::asio::post(control, on_request);
    }
    void close() {
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        ::SetEvent(ended);
    }

    boost::asio::io_context& control;
    const std::function<void()> on_request;
    std::mutex mutex;
    bool requested = false;
    bool closed = false;
    // Set once the program's end is through: what a closing session waits for.
    const HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND window = nullptr;
    std::thread window_thread;
};

namespace {

// The console's control handler takes no context: the listener it serves is kept here.
std::mutex& console_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<EndRequests::Listener>& console_listener() {
    static std::shared_ptr<EndRequests::Listener> listener;
    return listener;
}

BOOL WINAPI console_control(DWORD event) {
    std::shared_ptr<EndRequests::Listener> listener;
    {
        const std::lock_guard lock(console_mutex());
        listener = console_listener();
    }
    if (!listener) {
        return FALSE;
    }
    listener->request();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;  // handled: the program ends by itself
    }
    // A closing console, log-off or shut-down: Windows ends the process once this returns, so it
    // does not return before the program is through; the program's own end then ends the
    // process with its status, this thread with it.
    ::WaitForSingleObject(listener->ended, INFINITE);
    ::Sleep(INFINITE);
    return TRUE;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* listener =
        reinterpret_cast<EndRequests::Listener*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (listener == nullptr) {  // the messages of the window's creation
        return ::DefWindowProcW(window, message, w, l);
    }
    switch (message) {
        case WM_CLOSE:
            listener->request();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;  // nothing to save: the session may end
        case WM_ENDSESSION:
            if (w != FALSE) {
                listener->request();
                ::WaitForSingleObject(listener->ended, SESSION_END_WAIT_MS);
            }
            return 0;
        case CLOSE_LISTENER:
            ::DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, w, l);
    }
}

// The hidden top-level window (message-only windows get no session messages) and its loop.
void run_window(EndRequests::Listener* listener, HANDLE ready) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const std::wstring class_name = win::widen(HEADLESS_WINDOW_CLASS);
    WNDCLASSW description{};
    description.lpfnWndProc = window_procedure;
    description.hInstance = instance;
    description.lpszClassName = class_name.c_str();
    ::RegisterClassW(&description);
    listener->window = ::CreateWindowExW(0, class_name.c_str(), L"Panelora Server", WS_OVERLAPPED,
                                         0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (listener->window != nullptr) {
        ::SetWindowLongPtrW(listener->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(listener));
    }
    ::SetEvent(ready);
    if (listener->window == nullptr) {
        return;
    }
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
}

}  // namespace

EndRequests::EndRequests(boost::asio::io_context& control, std::function<void()> on_request)
    : _listener(std::make_shared<Listener>(control, std::move(on_request))) {
    {
        const std::lock_guard lock(console_mutex());
        console_listener() = _listener;
    }
    ::SetConsoleCtrlHandler(console_control, TRUE);
    // The window exists before the program goes on, so that a request right after the start
    // finds it.
    const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    _listener->window_thread = std::thread(run_window, _listener.get(), ready);
    ::WaitForSingleObject(ready, INFINITE);
    ::CloseHandle(ready);
}

EndRequests::~EndRequests() {
    _listener->close();
    ::SetConsoleCtrlHandler(console_control, FALSE);
    {
        const std::lock_guard lock(console_mutex());
        console_listener().reset();
    }
    if (_listener->window != nullptr) {
        ::PostMessageW(_listener->window, CLOSE_LISTENER, 0, 0);
    }
    _listener->window_thread.join();
}

}  // namespace panelora::core::platform
