/*
 * A test double of App that records emitted events and counts main-window presentations under one
 * mutex, so tests can read them from any thread while the code under test emits. Settings and
 * platform are plain members, given at construction or changed through the mutable accessors, and
 * the runtime is a real one owned by the fake.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/app.hpp"

namespace kvo::test {

// An App for tests: records events, counts window requests, runs a real runtime.
class FakeApp : public App {
public:
    explicit FakeApp(Settings settings = built_in_settings(), platform::Platform platform = platform::host())
        : m_settings(std::move(settings)), m_platform(std::move(platform)) {}

    struct Event {
        std::string name;
        Json payload;
    };

    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(event), payload});
    }
    void present_main_window() override {
        std::lock_guard lock(m_mutex);
        ++m_presented;
    }
    Runtime& runtime() override { return m_runtime; }
    const Settings& settings() const override { return m_settings; }
    const platform::Platform& platform() const override { return m_platform; }

    // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
    // emitting.
    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    int presented() const {
        std::lock_guard lock(m_mutex);
        return m_presented;
    }

    Settings& mutable_settings() { return m_settings; }
    platform::Platform& mutable_platform() { return m_platform; }

private:
    Settings m_settings;
    platform::Platform m_platform;
    // mutable so that the const readers events() and presented() can lock it.
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    int m_presented = 0;
    Runtime m_runtime;
};

} // namespace kvo::test
