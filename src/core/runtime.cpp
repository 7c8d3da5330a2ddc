/*
 * Runs posted jobs on detached threads that start on demand and share one mutex-guarded queue.
 * post starts a worker only when fewer threads sit idle than jobs wait and the limit allows. A
 * worker takes jobs from the front until it has idled ten seconds. The destructor waits until the
 * thread count is zero.
 */
#include "core/runtime.hpp"

#include <chrono>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace kvo {

namespace {
constexpr auto IDLE_THREAD_LIFETIME = std::chrono::seconds(10);
constexpr std::size_t MAX_TASK_THREADS = 256;
constexpr std::size_t MAX_BLOCKING_THREADS = 512;
} // namespace

ElasticPool::ElasticPool(std::string name, std::size_t max_threads)
    : m_name(std::move(name)), m_max_threads(max_threads) {}

ElasticPool::~ElasticPool() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_done.wait(lock, [this] { return m_threads == 0; });
}

void ElasticPool::post(std::function<void()> job) {
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Example: two idle workers and two queued jobs need no new thread, but a third job starts
    // one.
    if (m_idle >= m_jobs.size() || m_threads >= m_max_threads) {
        m_wake.notify_one();
        return;
    }
    ++m_threads;
    try {
        std::thread(&ElasticPool::worker, this).detach();
    } catch (const std::system_error&) {
        // No new thread: the running ones take the job; with none at all, the caller runs it.
        --m_threads;
        if (m_threads > 0) {
            m_wake.notify_one();
            return;
        }
        auto orphan = std::move(m_jobs.back());
        m_jobs.pop_back();
        // Unlocked first, so the job may post to this pool without deadlocking on the mutex.
        lock.unlock();
        orphan();
    }
}

void ElasticPool::worker() {
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            if (m_stopping)
                break;
            ++m_idle;
            bool woke = m_wake.wait_for(lock, IDLE_THREAD_LIFETIME, [this] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            // wait_for returns the predicate's value, so false means ten idle seconds passed and
            // the thread leaves.
            if (!woke)
                break;
            continue;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    --m_threads;
    if (m_threads == 0)
        m_done.notify_all();
}

Runtime::Runtime() : m_tasks("kvo-task", MAX_TASK_THREADS), m_blocking("kvo-blocking", MAX_BLOCKING_THREADS) {}

} // namespace kvo
