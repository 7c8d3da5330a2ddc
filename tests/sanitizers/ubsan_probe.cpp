// Checks the sanitizer set-up of the tests: `overflow` commits a signed overflow of our own,
// `jsc` creates and tears down JavaScriptCore contexts (whose teardown trips UBSan's vptr check).
// Prints "after" when it gets past its step.

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jsc/jsc.h>

namespace {

volatile int g_large = INT_MAX;

int overflow() {
    int sum = g_large;
    sum += 1;
    return sum;
}

void jsc_teardown() {
    // Our own shared_ptr as well: the executable then carries the release path JSC binds to.
    auto owned = std::make_shared<int>(1);
    owned.reset();
    for (int n = 0; n < 2; ++n) {
        JSCContext* context = jsc_context_new();
        JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((x) => x * 2).join(',')", -1);
        g_object_unref(value);
        g_object_unref(context);
    }
}

} // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "overflow") == 0) {
        std::printf("sum %d\n", overflow());
    } else if (std::strcmp(mode, "jsc") == 0) {
        jsc_teardown();
    } else {
        std::fprintf(stderr, "usage: %s overflow|jsc\n", argv[0]);
        return 2;
    }
    std::printf("after\n");
    return 0;
}
