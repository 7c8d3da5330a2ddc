#pragma once

namespace kvo {

// Builds the application and runs the event loop on the main thread; never comes back.
[[noreturn]] void run();

} // namespace kvo
