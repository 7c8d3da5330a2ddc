#pragma once

// The one event of the native side: "hub-progress" with a `Progress`.

#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/json.hpp"

namespace kvo::installer {

inline constexpr const char* PROGRESS_EVENT = "hub-progress";

// A product's step as the page draws it on its meter.
struct Progress {
    std::string id;
    std::string phase;     // "download", "install", "done" or "error"
    double progress = 0;   // 0..1 (above 1 when more bytes came than announced), -1: no measure
    std::string error;     // the code in phase "error", else empty
    bool operator==(const Progress&) const = default;
};

Json to_json(const Progress& progress);

// Sends one "hub-progress" event; never waits for the page, a failure to send is ignored.
void emit(App& app, std::string_view id, std::string_view phase, double progress, std::string_view error = {});

} // namespace kvo::installer
