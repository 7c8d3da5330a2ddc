#pragma once

// Both benchmark programs report their first paint the same way: once the document has loaded,
// two animation frames later the page posts "painted" and the program prints the wall-clock
// time, which the script compares with the moment it started the program.

#include <cstdio>
#include <ctime>

namespace kvo::bench {

inline constexpr const char* PAINT_PROBE = R"js(
(function () {
  function painted() {
    requestAnimationFrame(() => requestAnimationFrame(() =>
      window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({cmd: '__bench_painted', args: {}}))));
  }
  if (document.readyState === 'complete') painted(); else window.addEventListener('load', painted);
})();
)js";

inline void print_paint_time() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("PAINTED %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

} // namespace kvo::bench
