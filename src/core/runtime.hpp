#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <deque>
#include <type_traits>

namespace kvo {

// A pool that grows a thread whenever every thread is busy (up to a limit) and lets idle
// threads go after a while, so a task that waits a long time never starves the others.
class ElasticPool {
public:
    ElasticPool(std::string name, std::size_t max_threads);
    ~ElasticPool(); // waits for the queued and running jobs
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    void post(std::function<void()> job);

private:
    void worker();

    std::string m_name;
    std::size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

// The async runtime: a task pool for command bodies and a blocking pool for long waits.
class Runtime {
public:
    Runtime();

    // Starts a task; nobody waits for it.
    void spawn(std::function<void()> task) { m_tasks.post(std::move(task)); }

    // Runs `job` on the blocking pool and waits for its result.
    template <class F> std::invoke_result_t<F> blocking(F&& job) {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        auto result = task->get_future();
        m_blocking.post([task] { (*task)(); });
        return result.get();
    }

private:
    ElasticPool m_tasks;
    ElasticPool m_blocking;
};

} // namespace kvo
