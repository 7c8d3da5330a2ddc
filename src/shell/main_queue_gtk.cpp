/*
 * Puts MainQueue's drain on the GLib main loop: an idle source when there is no delay, a timeout
 * otherwise.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

namespace kvo::shell {

void MainQueue::schedule(std::chrono::milliseconds delay) {
    if (delay.count() <= 0)
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
    else
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
    static_cast<MainQueue*>(self)->run_pending();
    // Each source fires once; the next run needs a new schedule call.
    return G_SOURCE_REMOVE;
}

} // namespace kvo::shell
