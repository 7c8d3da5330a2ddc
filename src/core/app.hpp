#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "platform/platform.hpp"

namespace kvo {

// What the commands ask of the application: events to the page, the window "main",
// the runtime, and the values fixed at build time. The shell implements it; tests fake it.
class App {
public:
    virtual ~App() = default;

    // Any thread; the page receives events in the order they were emitted.
    virtual void emit(std::string_view event, const Json& payload) = 0;

    // Un-minimise, show and focus the window "main", each step tried; any thread.
    virtual void present_main_window() = 0;

    virtual Runtime& runtime() = 0;
    virtual const Settings& settings() const = 0;
    virtual const platform::Platform& platform() const = 0;
};

} // namespace kvo
