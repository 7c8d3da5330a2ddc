// The floor: a bare GTK window with an empty WebKitGTK page, reporting its first paint.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "paint_probe.hpp"

namespace {

// Answers each "kvo" message, which the probe posts two animation frames after load, by printing
// the paint time and returning a JavaScript string so the page's postMessage gets its reply; the
// temporary context and value are then released here.
gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
    kvo::bench::print_paint_time();
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_value_new_string(context, "null");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(context);
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    // A stage mark comes before and after each setup step so the benchmark can split the start;
    // "started" comes before GTK initialisation.
    kvo::bench::print_stage("started");
    gtk_init(&argc, &argv);
    kvo::bench::print_stage("display");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::kvo", G_CALLBACK(on_message), nullptr);
    // The reply-capable handler must be registered under the same "kvo" name as the signal detail
    // above, or on_message never runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kvo", nullptr);
    WebKitUserScript* script = webkit_user_script_new(kvo::bench::PAINT_PROBE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 720);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    kvo::bench::print_stage("web_view");
    // The empty document loads with about:blank as its base; the probe runs at document end and
    // waits for load before its two frames.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", "about:blank");
    gtk_widget_show_all(window);
    kvo::bench::print_stage("window_shown");
    // Blocks in the GTK loop until the window is destroyed, which quits it.
    gtk_main();
    return 0;
}
