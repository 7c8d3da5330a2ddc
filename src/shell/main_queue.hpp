#pragma once

// Work handed to the main thread from any thread, run there in the order it was posted:
// events, channel messages and answers to the page share this one queue, so the page sees
// them in the order the program made them.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kvo::shell {

// Scripts waiting side by side are joined into one text up to this size; a longer one runs alone.
inline constexpr std::size_t SCRIPT_BATCH_LIMIT = 512 * 1024;
// The page gets at most one script per frame; what comes meanwhile waits and is joined.
inline constexpr std::chrono::milliseconds SCRIPT_INTERVAL{16};

class MainQueue {
public:
    // Runs a script in the page; called on the main thread.
    using ScriptRunner = std::function<void(const std::string& script)>;

    explicit MainQueue(ScriptRunner run_script) : m_run_script(std::move(run_script)) {}

    void post(std::function<void()> job);
    // A script for the page (an event, a channel message). Scripts that wait next to each other
    // run as one, so a burst costs the page one task and one render instead of one per script;
    // each is guarded so that one that throws does not stop the rest. Work posted after a script
    // still runs after it, waiting with it when it waits for the next frame.
    void post_script(std::string script);
    // Main thread only. Holds back the work behind the job that calls it, and all posted later,
    // until resume(): work that job finishes later (an answer) keeps its place in the order.
    void pause();
    void resume();

private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        std::function<void()> job; // empty: `script` is a page script
        std::string script;
    };

    void add(Item item);
    // Runs run_pending on the main thread after `delay`; called with m_mutex held.
    void schedule(std::chrono::milliseconds delay);
    void run_pending();
    void run_scripts(std::deque<Item>::iterator first, std::deque<Item>::iterator last);
    static int drain(void* self); // a GSourceFunc

    ScriptRunner m_run_script;
    std::mutex m_mutex;
    std::deque<Item> m_items;
    bool m_scheduled = false;       // a run of run_pending is on its way
    bool m_paused = false;
    Clock::time_point m_next_script; // main thread only: when the page may get another script
};

} // namespace kvo::shell
