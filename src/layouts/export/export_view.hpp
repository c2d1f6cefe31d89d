#pragma once

#include <functional>
#include <string>

namespace panelora::layouts {

// What the aircraft export shows and asks: its progress window ("Export Aircraft", a status line,
// a progress bar and a "Cancel" button) and its message boxes. The desktop window implements it;
// tests answer it.
//
// Threads: post() may be called from any thread. The export calls every other member only from
// actions it posted, so they run on the user-interface thread. The window's "Cancel" button and
// closing the window call ExportManager::cancel_export(). The view outlives every ExportManager
// that uses it.
class ExportView {
  public:
    virtual ~ExportView() = default;

    // Runs `action` later on the user-interface thread, in the order posted. Returns at once
    // without running anything itself: the export posts while holding its own lock.
    virtual void post(std::function<void()> action) = 0;

    // Opens the progress window with the status "Status: Initializing..." and the bar at 0; when
    // it is open already, brings it to the front and sets the bar back to 0.
    virtual void show_progress() = 0;
    virtual void close_progress() = 0;
    virtual void set_status(const std::string& text) = 0;
    // 0.0 to 1.0.
    virtual void set_progress(double fraction) = 0;

    virtual void show_error(const std::string& title, const std::string& text) = 0;
    virtual void show_info(const std::string& title, const std::string& text) = 0;
    // A question with the answers yes (true) and no (false). Returns at once, so that no event
    // loop runs inside the export's actions; `answer` is called later on the user-interface
    // thread, never from within this call (closing the question answers no). It may not be
    // called at all when the view goes away first.
    virtual void ask_yes_no(const std::string& title, const std::string& text,
                            std::function<void(bool yes)> answer) = 0;
};

}  // namespace panelora::layouts
