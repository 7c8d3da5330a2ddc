/*
 * Implements the main-thread queue. add appends under the mutex and schedules one drain when none
 * is pending. run_pending takes the whole batch, runs each job in turn and joins neighbouring
 * scripts into one call, spaced SCRIPT_INTERVAL apart. Whatever it cannot run yet, because of a
 * pause or the script interval, goes back to the front of m_items, so later posts stay behind it.
 */
#include "shell/main_queue.hpp"

#include <iterator>
#include <string_view>

namespace kvo::shell {

void MainQueue::post(std::function<void()> job) { add(Item{std::move(job), {}}); }

void MainQueue::post_script(std::string script) { add(Item{{}, std::move(script)}); }

void MainQueue::add(Item item) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    // Only the first post after a drain schedules a run; later posts join the run already on its
    // way.
    if (!m_scheduled) {
        m_scheduled = true;
        schedule(std::chrono::milliseconds(0));
    }
}

void MainQueue::pause() {
    std::lock_guard lock(m_mutex);
    m_paused = true;
}

void MainQueue::resume() {
    std::lock_guard lock(m_mutex);
    m_paused = false;
    if (!m_items.empty() && !m_scheduled) {
        m_scheduled = true;
        schedule(std::chrono::milliseconds(0));
    }
}

void MainQueue::run_pending() {
    std::deque<Item> items;
    {
        std::lock_guard lock(m_mutex);
        m_scheduled = false;
        if (m_paused)
            return; // resume() comes back for them
        // Swapping the batch out lets other threads post while it runs; what they post lands
        // behind it.
        items.swap(m_items);
    }
    auto next = items.begin();
    while (next != items.end()) {
        if (next->job) {
            next->job();
            ++next;
            std::lock_guard lock(m_mutex);
            if (m_paused) {
                // The job paused the queue: the rest go back in front without a run scheduled, and
                // resume() schedules them.
                m_items.insert(m_items.begin(), std::make_move_iterator(next), std::make_move_iterator(items.end()));
                return;
            }
            continue;
        }
        auto now = Clock::now();
        if (now < m_next_script) {
            // Too soon after the last script: this one and all behind it wait, joined by then.
            std::lock_guard lock(m_mutex);
            m_items.insert(m_items.begin(), std::make_move_iterator(next), std::make_move_iterator(items.end()));
            if (!m_scheduled) {
                m_scheduled = true;
                schedule(std::chrono::ceil<std::chrono::milliseconds>(m_next_script - now));
            }
            return;
        }
        // The run of scripts up to the next job, cut where it would pass the batch limit.
        auto last = next;
        std::size_t size = 0;
        // The first script of a run is always taken, so one larger than SCRIPT_BATCH_LIMIT runs
        // alone; scripts of 300 KiB and 300 KiB run apart, while 200 KiB and 300 KiB run joined.
        while (last != items.end() && !last->job && (last == next || size + last->script.size() <= SCRIPT_BATCH_LIMIT)) {
            size += last->script.size();
            ++last;
        }
        run_scripts(next, last);
        // Taken after the run, so the interval counts from when the page got the script.
        m_next_script = Clock::now() + SCRIPT_INTERVAL;
        next = last;
    }
}

void MainQueue::run_scripts(std::deque<Item>::iterator first, std::deque<Item>::iterator last) {
    // A lone script runs as it is, without the try wrapper.
    if (std::next(first) == last) {
        m_run_script(first->script);
        return;
    }
    // The line break ends a script's closing line comment, should it have one.
    constexpr std::string_view OPEN = "try{", CLOSE = "\n}catch(e){console.error(e)}\n";
    std::size_t size = 0;
    for (auto item = first; item != last; ++item)
        size += OPEN.size() + item->script.size() + CLOSE.size();
    std::string batch;
    batch.reserve(size);
    for (auto item = first; item != last; ++item) {
        batch += OPEN;
        batch += item->script;
        batch += CLOSE;
    }
    m_run_script(batch);
}

} // namespace kvo::shell
