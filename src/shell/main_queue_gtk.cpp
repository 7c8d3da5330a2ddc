#include "shell/main_queue.hpp"

#include <glib.h>

namespace kvo::shell {

void MainQueue::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (!m_scheduled) {
        m_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
    }
}

int MainQueue::drain(void* self) {
    auto* queue = static_cast<MainQueue*>(self);
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(queue->m_mutex);
        jobs.swap(queue->m_jobs);
        queue->m_scheduled = false;
    }
    for (auto& job : jobs)
        job();
    return G_SOURCE_REMOVE;
}

} // namespace kvo::shell
