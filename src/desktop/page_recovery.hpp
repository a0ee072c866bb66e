#pragma once
// A window whose page lost its web process (killed, or out of memory) loads it
// again after a short pause, a few times at most. A page that still does not
// come back is not started over and over: the window shows instead that it
// could not be loaded again, with a button that tries once more.
#include <chrono>
#include <deque>
#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace desktop::page_recovery {

// The pause before each load again: the ended process is gone by then, and
// what ended it (memory, a killed process) may have passed.
constexpr std::chrono::milliseconds RELOAD_PAUSE{500};

// The loads again a window may start on its own: three within a minute.
class ReloadBudget {
public:
    // Takes one at `now`; false when the last minute has used them up.
    [[nodiscard]] bool take(std::chrono::steady_clock::time_point now);
    // The user asked for the page again: a fresh start.
    void refill() { taken_.clear(); }

private:
    std::deque<std::chrono::steady_clock::time_point> taken_;
};

// Shows in the window, in place of its web view (kept aside), that the page
// could not be loaded again, with a button that calls `retry`.
void show_stopped(GtkWindow* window, std::function<void()> retry);

// Puts the web view kept aside back into its window; nothing when none is.
void put_view_back(GtkWindow* window);

}  // namespace desktop::page_recovery
