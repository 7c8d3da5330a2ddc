#pragma once

// Both benchmark programs report their first paint the same way: once the document has loaded,
// two animation frames later the page posts "painted" and the program prints the wall-clock
// time, which the script compares with the moment it started the program.

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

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

// The application's second mark: the sign-in card is in the document (so `account_load` has
// answered), the fonts are ready, then two animation frames.
inline constexpr const char* SIGN_IN_PROBE = R"js(
(function () {
  function send(cmd, args) {
    window.webkit.messageHandlers.kvo.postMessage(JSON.stringify({cmd: cmd, args: args}));
  }
  function post() { send('__bench_sign_in', {}); }
  send('__bench_stage', {name: 'page:document_end'});
  let rendered = false;
  function ready() {
    const root = document.getElementById('root');
    if (!rendered && root && root.childElementCount > 0) {
      rendered = true;
      send('__bench_stage', {name: 'page:first_render'});
    }
    if (!document.querySelector('.welcome-card')) return false;
    send('__bench_stage', {name: 'page:sign_in_card'});
    document.fonts.ready.then(() => {
      send('__bench_stage', {name: 'page:fonts_ready'});
      requestAnimationFrame(() => requestAnimationFrame(post));
    });
    return true;
  }
  if (!ready()) {
    const watch = new MutationObserver(() => { if (ready()) watch.disconnect(); });
    watch.observe(document.documentElement, {childList: true, subtree: true});
  }
})();
)js";

inline void print_time(const char* mark) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("%s %lld\n", mark, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

inline void print_paint_time() { print_time("PAINTED"); }

// A stage of the start, named without spaces: "STAGE <name> <ns>".
inline void print_stage(std::string_view stage) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::string name(stage);
    for (char& c : name)
        if (c == ' ')
            c = ':';
    std::printf("STAGE %s %lld\n", name.c_str(), static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

} // namespace kvo::bench
