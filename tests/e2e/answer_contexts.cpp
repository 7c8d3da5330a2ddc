// WebKit reads an answer to a page call in the JavaScript context it keeps for page messages: one
// it makes with JSGlobalContextCreate and drops once unused for 10 s. A value made in another
// context (another virtual machine) is then used across machines. The harness's own definitions of
// the two functions below win over the libraries' (the executable's symbols come first), so it sees
// which context WebKit holds and checks each answer against it, then calls the real function.

#include "answer_contexts.hpp"

#include <atomic>
#include <dlfcn.h>

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit2.h>

namespace {

std::atomic<JSGlobalContextRef> g_webkit_context{nullptr};
std::atomic<int> g_created{0};
std::atomic<int> g_answers{0};
std::atomic<int> g_mismatched{0};

template <class Function> Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" JSGlobalContextRef JSGlobalContextCreate(JSClassRef global_class) {
    static auto create = real<JSGlobalContextRef (*)(JSClassRef)>("JSGlobalContextCreate");
    JSGlobalContextRef context = create(global_class);
    // WebKit's context for page messages is the only plain one this process makes.
    if (!global_class) {
        g_webkit_context = context;
        ++g_created;
    }
    return context;
}

extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
    static auto answer = real<void (*)(WebKitScriptMessageReply*, JSCValue*)>("webkit_script_message_reply_return_value");
    // JSC's own bridge from its GLib objects to its C API, exported for WebKit.
    static auto js_context = real<JSGlobalContextRef (*)(JSCContext*)>("_Z22jscContextGetJSContextP11_JSCContext");
    if (!js_context) { // another JSC: answers go uncounted, which the test reports
        answer(reply, value);
        return;
    }
    JSContextGroupRef made_in = JSContextGetGroup(js_context(jsc_value_get_context(value)));
    answer(reply, value);
    // WebKit made its context inside the call if it had dropped the one before.
    JSGlobalContextRef read_in = g_webkit_context;
    ++g_answers;
    if (!read_in || JSContextGetGroup(read_in) != made_in)
        ++g_mismatched;
}

namespace kvo::test {

AnswerContexts answer_contexts() { return {g_created, g_answers, g_mismatched}; }

} // namespace kvo::test
