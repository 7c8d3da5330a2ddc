#pragma once

// Work handed to the main thread from any thread, run there in the order it was posted:
// events, channel messages and answers to the page share this one queue, so the page sees
// them in the order the program made them.

#include <deque>
#include <functional>
#include <mutex>

namespace kvo::shell {

class MainQueue {
public:
    void post(std::function<void()> job);

private:
    static int drain(void* self); // a GSourceFunc

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_scheduled = false;
};

} // namespace kvo::shell
