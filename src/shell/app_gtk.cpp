// The application shell on GTK 3 + WebKitGTK: the window "main", the page scheme, the
// command bridge, events to the page, the single-instance guard and the restarter.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <csignal>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/settings.hpp"
#include "core/utf8.hpp"
#include "lib/dispatch.hpp"
#include "lib/hub.hpp"
#include "platform/platform.hpp"
#include "shell/bridge_call.hpp"
#include "shell/compositing.hpp"
#include "shell/context.hpp"
#include "shell/launch.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_files.hpp"
#include "shell/restarter.hpp"
#include "shell/shell_commands.hpp"
#include "shell/single_instance.hpp"
#include "updater/updater.hpp"

namespace kvo::shell {

namespace {

constexpr std::size_t CONFIG_STACK_SIZE = 8 * 1024 * 1024;
constexpr const char* CONFIG_THREAD_NAME = "kvo-config";
constexpr const char* BRIDGE_NAME = "kvo";
constexpr int EXIT_FAILURE_STATUS = 101;

#ifdef NDEBUG
constexpr bool RELEASE_BUILD = true;
#else
constexpr bool RELEASE_BUILD = false;
#endif

// Software rendering without compositing paints sooner and uses less memory (see the
// start-up benchmark); the page has no 3D content that would need it.
constexpr auto HARDWARE_ACCELERATION = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
// The same is told to WebKit in its environment (NO_COMPOSITING_VARIABLE) before it starts: a start
// with only the web view's setting paints later (see the start-up benchmark).

// Without compositing WebKit draws no backdrop filter: the page is told so by a class on its root
// element (it then makes its glass dense instead of blurring what lies behind it).
constexpr const char* NO_BACKDROP_BLUR_SCRIPT =
    "document.documentElement && document.documentElement.classList.add('no-backdrop-blur');";

// The page's background (its --bg): the window and the web view show it until the page draws.
constexpr const char* PAGE_BACKGROUND = "#1c1916";

// Nothing the page draws reaches the screen while the window is fully covered or minimised, yet its
// moving screens would keep a core busy: the page is told so (a class on its root element and an
// event) and holds every movement where it stands until the window shows again.
std::string window_unseen_script(bool unseen) {
    return std::string("document.documentElement.classList.toggle('window-unseen',") + (unseen ? "true" : "false") +
           ");window.dispatchEvent(new Event('kvo-window-unseen'));";
}

// Whether WebKit composites in this process, with its environment as it is now.
bool composites_here(const LaunchOptions& options) {
    const char* off = std::getenv(NO_COMPOSITING_VARIABLE);
    return composited(options.compositing, off ? std::optional<std::string_view>(off) : std::nullopt);
}

[[noreturn]] void fail(std::string_view reason) {
    std::fprintf(stderr, "error while running KVO Hub: %.*s\n", static_cast<int>(reason.size()), reason.data());
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE_STATUS);
}

// Builds the context on its own thread with a large stack, as the configuration is deep.
Context build_context(std::span<const embedded::File> page_files) {
    struct Job {
        std::span<const embedded::File> files;
        std::optional<Context> context;
        std::string error;
    } job{page_files, std::nullopt, {}};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONFIG_STACK_SIZE);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            pthread_setname_np(pthread_self(), CONFIG_THREAD_NAME);
            try {
                job->context = run::inner(job->files);
            } catch (const std::exception& error) {
                job->error = error.what();
            } catch (...) {
                job->error = "unknown failure";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "failed to spawn the configuration thread with a stack of 8 MiB: %s\n",
                     std::strerror(created));
        std::_Exit(EXIT_FAILURE_STATUS);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated configuration failed during its creation: %s\n", job.error.c_str());
        std::_Exit(EXIT_FAILURE_STATUS);
    }
    return std::move(*job.context);
}

std::string display_failure() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return std::string("cannot open display ") + (display && *display ? display : wayland);
}

std::string working_folder() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

// WebKit takes an error message as a C string and drops one that is not valid UTF-8 (the
// page's call then resolves as if it had succeeded): replace what it cannot carry.
std::string page_error_text(std::string_view error) {
    std::string text = utf8::lossy(error);
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
        text.replace(at, 1, utf8::REPLACEMENT);
    return text;
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// The window's own background, drawn by the toolkit and, before the toolkit's first frame, filled
// in by the window system.
void paint_background(GtkWidget* window, const GdkRGBA& colour) {
    GtkCssProvider* style = gtk_css_provider_new();
    char* value = gdk_rgba_to_string(&colour);
    std::string css = std::string("window { background-color: ") + value + "; }";
    g_free(value);
    gtk_css_provider_load_from_data(style, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);
    gtk_widget_realize(window);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window), &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Ends the event loop while it runs. A quit asked for once it has ended (a second signal, a call
// still queued) comes while the program closes and changes nothing.
void end_event_loop() {
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

// The close waits this long at most for the page's storage to be written (see close_web_view): far
// above the fraction of a second it takes (a few seconds on a machine loaded with sanitizer builds),
// so that only a page or WebKit process that hangs makes the program end without it. The window is
// gone meanwhile.
constexpr auto STORAGE_CLOSE_LIMIT = std::chrono::seconds(30);
constexpr guint CLOSE_POLL_MS = 10;
// Answers once the page's storage writes before it have reached the network process: the list of
// the page's databases is asked there on the same channel, after them (see page_storage_reached).
constexpr const char* STORAGE_ROUND_TRIP = "return indexedDB.databases().then(() => true);";
// The executables of WebKit's own processes begin with this.
constexpr std::string_view WEBKIT_PROCESS_PREFIX = "WebKit";

void mark_stage(const LaunchOptions& options, std::string_view stage) {
    if (options.on_stage)
        options.on_stage(stage);
}

// A page call waiting for its answer. WebKit's objects are released on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
};

// WebKit reads an answer in the JavaScript context it keeps for page messages (each of its own
// virtual machine), whatever context the value was made in, and replaces that context once it went
// unused for 10 s. An answer is therefore made in the context WebKit holds at that moment: the one
// of the latest message, while that was used less than this long ago, else the one a script run in
// the page finds (WebKit makes its result in its context of the moment). The shell lets go of a
// context once it is no longer fresh, as WebKit does later.
constexpr guint PAGE_CONTEXT_FRESH_SECONDS = 5;
constexpr auto PAGE_CONTEXT_FRESH_FOR = std::chrono::seconds(PAGE_CONTEXT_FRESH_SECONDS);
constexpr guint PAGE_CONTEXT_SEARCH_SECONDS = 15;
// The answer when the page runs no script in that time (it is gone or hangs) and no message came.
constexpr const char* PAGE_GONE = "the page did not answer";

void release_pending(PendingReply* pending) {
    auto release = [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingReply*>(data);
        webkit_script_message_reply_unref(pending->reply);
        delete pending;
        return G_SOURCE_REMOVE;
    };
    if (on_main_thread())
        release(pending);
    else
        g_idle_add(release, pending);
}

class GtkShell final : public App, public ShellHost, public Running {
public:
    GtkShell(Context context, LaunchOptions options, Executable executable)
        : m_context(std::move(context)), m_options(std::move(options)), m_executable(std::move(executable)),
          m_platform(platform::host()) {
        if (m_options.system_root)
            m_platform.system_root = *m_options.system_root;
        updater::Config updater_settings = updater_config(m_context, m_executable.path);
        if (m_options.updater) {
            updater_settings.feed_url = m_options.updater->feed_url;
            updater_settings.pubkey = m_options.updater->pubkey;
            updater_settings.allow_loopback_http_for_tests = m_options.updater->allow_loopback_http;
        }
        m_updater = std::make_unique<updater::Updater>(std::move(updater_settings));
        m_commands = std::make_unique<ShellCommands>(m_context, *this, *m_updater);
    }

    // App
    void emit(std::string_view event, const Json& payload) override {
        std::string script = "window.__kvo_emit&&window.__kvo_emit(" + to_page_text(Json(std::string(event))) + "," +
                             to_page_text(payload) + ")";
        m_queue.post_script(std::move(script));
    }
    void present_main_window() override {
        m_queue.post([this] { present(); });
    }
    Runtime& runtime() override { return m_runtime; }
    const Settings& settings() const override {
        return m_options.settings ? *m_options.settings : built_in_settings();
    }
    const platform::Platform& platform() const override { return m_platform; }

    // ShellHost
    void send_channel(std::uint64_t channel, const Json& message) override {
        std::string script = "window.__kvo_channel&&window.__kvo_channel(" + std::to_string(channel) + "," +
                             to_page_text(message) + ")";
        m_queue.post_script(std::move(script));
    }
    Result<void> restart() override {
        if (auto ready = check_restartable(m_executable); !ready)
            return ready;
        m_restart = true;
        m_queue.post([] { end_event_loop(); });
        return {};
    }

    // Running
    App& app() override { return *this; }
    void quit(int status) override {
        m_queue.post([this, status] {
            m_status = status;
            end_event_loop();
        });
    }

    void start_guard(SingleInstance* guard) {
        m_guard = guard;
        if (guard)
            guard->listen(m_runtime, [this](SecondStart) { present_main_window(); });
    }

    void create_window();
    [[noreturn]] void run_and_exit();

private:
    bool page_storage_reached();
    void close_web_view();
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);

    bool is_own_address(std::string_view address) const {
        if (is_page_address(address))
            return true;
        return !m_context.dev_url.empty() && address.starts_with(m_context.dev_url + "/");
    }
    void run_script(const std::string& script) {
        if (m_view)
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    }
    void present() {
        if (!m_window)
            return;
        // Each request is made whatever became of the one before.
        GtkWindow* window = GTK_WINDOW(m_window);
        gtk_window_deiconify(window);
        gtk_widget_show(m_window);
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    }
    // Tells the page whether the window is unseen, when that changed or a page loaded.
    void tell_unseen(bool force) {
        bool unseen = m_covered || m_minimised;
        if (unseen == m_told_unseen && !force)
            return;
        m_told_unseen = unseen;
        run_script(window_unseen_script(unseen));
    }
    void handle_call(const std::string& name, const Json& args, Reply reply);
    Reply make_reply(WebKitScriptMessageReply* reply);
    void note_page_context(JSCContext* context);
    void drop_page_context();
    void with_page_context(std::function<void(JSCContext*)> answer);
    static void on_page_context_found(GObject* view, GAsyncResult* result, gpointer self);

    Context m_context;
    LaunchOptions m_options;
    Executable m_executable;
    platform::Platform m_platform;
    Runtime m_runtime;
    Hub m_hub;
    std::unique_ptr<updater::Updater> m_updater;
    std::unique_ptr<ShellCommands> m_commands;
    MainQueue m_queue{[this](const std::string& script) { run_script(script); }};
    SingleInstance* m_guard = nullptr;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitWebContext* m_web_context = nullptr;
    // Main thread only: WebKit's context for page messages as last seen, and when it was last used.
    JSCContext* m_page_context = nullptr;
    std::chrono::steady_clock::time_point m_page_context_used;
    std::vector<std::function<void(JSCContext*)>> m_answers_awaiting_context;
    GCancellable* m_page_context_search = nullptr; // a search for WebKit's context is under way
    guint m_page_context_timeout = 0;
    guint m_page_context_check = 0; // lets go of the context once it is no longer fresh
    bool m_covered = false;   // fully covered by other windows, as the X server reports it
    bool m_minimised = false;
    bool m_told_unseen = false;
    bool m_restart = false;
    int m_status = 0;
};

void GtkShell::create_window() {
    std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / m_context.identifier).string();
    std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / m_context.identifier).string();
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    m_web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    webkit_web_context_register_uri_scheme(m_web_context, PAGE_SCHEME, &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_NAME).c_str(),
                     G_CALLBACK(&GtkShell::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_NAME, nullptr);
    if (!composites_here(m_options)) {
        WebKitUserScript* script = webkit_user_script_new(NO_BACKDROP_BLUR_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    if (!m_options.user_script.empty()) {
        WebKitUserScript* script = webkit_user_script_new(m_options.user_script.c_str(),
                                                          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, !RELEASE_BUILD);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!m_options.compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, HARDWARE_ACCELERATION);
    else if (!*m_options.compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_options.console_to_stdout);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager",
                                          content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    GdkRGBA background{};
    gdk_rgba_parse(&background, PAGE_BACKGROUND);
    webkit_web_view_set_background_color(m_view, &background);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);

    // The web process starts with the load: the window is made while it comes up.
    const WindowConfig& config = m_context.window;
    std::string start = m_context.dev_url.empty() ? page_address(config.start_page) : m_context.dev_url + "/";
    mark_stage(m_options, "web_view");
    webkit_web_view_load_uri(m_view, start.c_str());

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    paint_background(m_window, background);
    if (!m_context.default_icon.png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(m_context.default_icon.png.data()),
                                              m_context.default_icon.png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
                gtk_window_set_default_icon(icon);
                gtk_window_set_icon(window, icon);
            }
        }
        if (loader)
            g_object_unref(loader);
    }
    // Closed by the user: the window goes at once, the page stays until the close path has seen its
    // storage through (run_and_exit).
    g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                         gtk_widget_hide(window);
                         end_event_loop();
                         return TRUE;
                     }),
                     this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         shell->m_window = nullptr;
                         shell->m_view = nullptr;
                         end_event_loop();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_add_events(m_window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(m_window, "visibility-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventVisibility* event, gpointer self) -> gboolean {
                         auto* shell = static_cast<GtkShell*>(self);
                         shell->m_covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
                         shell->tell_unseen(false);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(m_window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                         auto* shell = static_cast<GtkShell*>(self);
                         shell->m_minimised = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
                         shell->tell_unseen(false);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         if (event == WEBKIT_LOAD_FINISHED && shell->m_told_unseen)
                             shell->tell_unseen(true);
                     }),
                     this);

    if (config.visible) {
        gtk_widget_show_all(m_window);
        if (config.focus)
            gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(m_view));
    }
    mark_stage(m_options, "window_shown");
    // The page is dark: the toolkit's own pop-ups (menus, lists, tooltips) are drawn dark too. Asked
    // once the window is out and the page on its way: switching the theme reloads it.
    g_idle_add_full(G_PRIORITY_LOW, [](gpointer) -> gboolean {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
        return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

// Runs the main loop until `done` holds or `limit` has passed; whether it holds.
bool run_loop_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Wakes the loop to look again when nothing else does.
    guint tick = g_timeout_add(CLOSE_POLL_MS, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

// The text of a file under /proc, empty when it cannot be read (its process has ended meanwhile).
std::string read_proc_file(const std::string& path) {
    std::string text;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return text;
    char buffer[512];
    for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(file);
    return text;
}

// WebKit's own processes (web content, network, GPU) started by this one and still running: the
// children whose executable is one of WebKit's. An ended child waiting to be reaped counts as gone.
std::vector<pid_t> webkit_children() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        const std::string stat = read_proc_file(folder + "/stat");
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld", &state, &parent) != 2 || parent != self ||
            state == 'Z' || state == 'X')
            continue;
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(folder + "/exe", error);
        if (!error && exe.filename().string().starts_with(WEBKIT_PROCESS_PREFIX))
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

// Whether what the page stored has reached WebKit's network process, which keeps local storage. The
// page's storage writes and its questions about its databases travel on one channel from the web
// process to the network process, which handles them in order on one queue: once the question is
// answered, the writes made before it are held there, and the network process writes them to disk
// before it ends.
bool GtkShell::page_storage_reached() {
    if (!m_view)
        return true;
    struct RoundTrip {
        bool done = false;
        bool reached = false;
    };
    auto trip = std::make_shared<RoundTrip>();
    auto* held = new std::shared_ptr<RoundTrip>(trip);
    GCancellable* cancel = g_cancellable_new();
    webkit_web_view_call_async_javascript_function(
        m_view, STORAGE_ROUND_TRIP, -1, nullptr, nullptr, nullptr, cancel,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<RoundTrip>> trip(static_cast<std::shared_ptr<RoundTrip>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            (*trip)->reached = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            (*trip)->done = true;
            if (value)
                g_object_unref(value);
            g_clear_error(&error);
        },
        held);
    const bool answered = run_loop_until([&] { return trip->done; }, STORAGE_CLOSE_LIMIT);
    if (!answered)
        g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    return answered && trip->reached;
}

// Closes the window, the page and the web context, and waits until WebKit's processes have ended:
// the network process writes the page's storage to disk before it does.
void GtkShell::close_web_view() {
    const auto started = std::chrono::steady_clock::now();
    const bool reached = page_storage_reached();
    if (m_window) {
        GtkWidget* window = std::exchange(m_window, nullptr);
        m_view = nullptr;
        g_signal_handlers_disconnect_by_data(window, this);
        gtk_widget_destroy(window);
    }
    if (m_web_context) {
        g_object_unref(m_web_context);
        m_web_context = nullptr;
    }
    const auto left = STORAGE_CLOSE_LIMIT - (std::chrono::steady_clock::now() - started);
    const bool ended = run_loop_until([] { return webkit_children().empty(); },
                                      std::max<std::chrono::steady_clock::duration>(left, std::chrono::seconds(0)));
    if (!reached || !ended)
        std::fprintf(stderr, "KVO Hub: closing without knowing that the page's storage is written (%s within %lld s)\n",
                     !reached ? "the page did not answer" : "WebKit's processes did not end",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(STORAGE_CLOSE_LIMIT).count()));
}

void GtkShell::run_and_exit() {
    // Asked to end (log-out, kill): close as when the window is closed, so storage is written. The
    // first signal ends the loop; later ones, also those that come while closing below, do nothing.
    // The handlers stay until the end: removing the last one of a signal gives it back its default
    // action, and a second signal would then kill the program before its storage is written.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, [](gpointer) -> gboolean {
            end_event_loop();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    gtk_main();

    mark_stage(m_options, "closing");
    if (m_window)
        gtk_widget_hide(m_window);
    close_web_view();
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);

    if (m_guard)
        m_guard->release();
    std::fflush(nullptr);
    if (m_restart)
        fail(exec_again(m_executable));
    std::_Exit(m_status);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::string_view address = webkit_uri_scheme_request_get_uri(request);
    std::optional<embedded::Asset> asset;
    if (is_page_address(address)) {
        std::string_view path = address.substr(PAGE_ORIGIN.size());
        path = path.substr(0, path.find_first_of("?#"));
        if (shell->m_options.on_stage)
            mark_stage(shell->m_options, "asked " + std::string(path));
        asset = find_page_file(shell->m_context.page_files, path);
        if (shell->m_options.on_stage)
            mark_stage(shell->m_options, "unpacked " + std::string(path));
    }

    GBytes* bytes = asset ? g_bytes_new(asset->bytes.data(), asset->bytes.size()) : g_bytes_new(nullptr, 0);
    gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);

    // The content type goes into the headers: setting headers drops a separately set type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_set_content_type(headers, asset ? asset->content_type.c_str() : "text/plain", nullptr);
    soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    if (asset)
        webkit_uri_scheme_response_set_status(response, 200, "OK");
    else
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

Reply GtkShell::make_reply(WebKitScriptMessageReply* reply) {
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply)};
    std::shared_ptr<PendingReply> held(pending, &release_pending);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [this, held, answered](Result<Json> result) {
        if (answered->exchange(true))
            return;
        bool ok = result.has_value();
        std::string text = ok ? to_page_text(*result) : page_error_text(result.error());
        m_queue.post([this, held, ok, text = std::move(text)]() mutable {
            if (!ok) {
                webkit_script_message_reply_return_error_message(held->reply, text.c_str());
                return;
            }
            with_page_context([held, text = std::move(text)](JSCContext* context) {
                if (!context) {
                    webkit_script_message_reply_return_error_message(held->reply, PAGE_GONE);
                    return;
                }
                JSCValue* value = jsc_value_new_string(context, text.c_str());
                webkit_script_message_reply_return_value(held->reply, value);
                g_object_unref(value);
            });
        });
    };
}

void GtkShell::note_page_context(JSCContext* context) {
    if (context != m_page_context) {
        drop_page_context();
        m_page_context = JSC_CONTEXT(g_object_ref(context));
    }
    m_page_context_used = std::chrono::steady_clock::now();
    if (!m_page_context_check)
        m_page_context_check = g_timeout_add_seconds(PAGE_CONTEXT_FRESH_SECONDS, [](gpointer self) -> gboolean {
            auto* shell = static_cast<GtkShell*>(self);
            if (std::chrono::steady_clock::now() - shell->m_page_context_used < PAGE_CONTEXT_FRESH_FOR ||
                shell->m_page_context_search)
                return G_SOURCE_CONTINUE;
            shell->m_page_context_check = 0;
            shell->drop_page_context();
            return G_SOURCE_REMOVE;
        }, this);
}

void GtkShell::drop_page_context() {
    // Unreferenced at the top of the main loop: the last reference ends a virtual machine, which
    // is not done from within WebKit's handling of a message.
    if (JSCContext* context = std::exchange(m_page_context, nullptr))
        g_idle_add([](gpointer context) -> gboolean {
            g_object_unref(context);
            return G_SOURCE_REMOVE;
        }, context);
}

void GtkShell::with_page_context(std::function<void(JSCContext*)> answer) {
    if (m_page_context && std::chrono::steady_clock::now() - m_page_context_used < PAGE_CONTEXT_FRESH_FOR) {
        answer(m_page_context);
        m_page_context_used = std::chrono::steady_clock::now();
        return;
    }
    // What was posted after this answer waits for it, so the page sees them in their order.
    m_answers_awaiting_context.push_back(std::move(answer));
    m_queue.pause();
    if (m_page_context_search)
        return;
    if (!m_view) {
        on_page_context_found(nullptr, nullptr, this);
        return;
    }
    m_page_context_search = g_cancellable_new();
    m_page_context_timeout = g_timeout_add_seconds(PAGE_CONTEXT_SEARCH_SECONDS, [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        shell->m_page_context_timeout = 0;
        g_cancellable_cancel(shell->m_page_context_search);
        return G_SOURCE_REMOVE;
    }, this);
    webkit_web_view_evaluate_javascript(m_view, "undefined", -1, nullptr, nullptr, m_page_context_search,
                                        &GtkShell::on_page_context_found, this);
}

void GtkShell::on_page_context_found(GObject* view, GAsyncResult* result, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    JSCValue* found = view ? webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr) : nullptr;
    if (found) {
        shell->note_page_context(jsc_value_get_context(found));
        g_object_unref(found);
    }
    if (shell->m_page_context_timeout)
        g_source_remove(std::exchange(shell->m_page_context_timeout, 0));
    if (shell->m_page_context_search)
        g_object_unref(std::exchange(shell->m_page_context_search, nullptr));
    // Without an answer from the page, a message that came meanwhile may have shown the context.
    JSCContext* context = shell->m_page_context && std::chrono::steady_clock::now() - shell->m_page_context_used <
                                                       PAGE_CONTEXT_FRESH_FOR
                              ? shell->m_page_context
                              : nullptr;
    for (auto& answer : std::exchange(shell->m_answers_awaiting_context, {}))
        answer(context);
    shell->m_queue.resume();
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    mark_stage(shell->m_options, "page_call");
    shell->note_page_context(jsc_value_get_context(message));
    // Only our own page may call: another document never reaches the program's commands.
    const char* address = shell->m_view ? webkit_web_view_get_uri(shell->m_view) : nullptr;
    if (!address || !shell->is_own_address(address)) {
        webkit_script_message_reply_return_error_message(reply, "the bridge is closed to this page");
        return TRUE;
    }
    if (!jsc_value_is_string(message)) {
        webkit_script_message_reply_return_error_message(reply, "the bridge takes a JSON text");
        return TRUE;
    }
    char* text = jsc_value_to_string(message);
    auto call = read_page_call(text);
    g_free(text);
    if (!call) {
        webkit_script_message_reply_return_error_message(reply, call.error().c_str());
        return TRUE;
    }
    shell->handle_call(call->name, call->args, shell->make_reply(reply));
    return TRUE;
}

void GtkShell::handle_call(const std::string& name, const Json& args, Reply reply) {
    if (m_options.extra_commands && !is_shell_command(name) && m_options.extra_commands(*this, name, args, reply))
        return;
    route(*m_commands, *this, m_hub, m_context.window.label, name, args, std::move(reply));
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The page never leaves its own files; links to the web go through open_link.
        if (address && shell->is_own_address(address))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

void launch(LaunchOptions options) {
    if constexpr (RELEASE_BUILD) {
        // A built program never opens the web inspector to the network.
        unsetenv("WEBKIT_INSPECTOR_SERVER");
        unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // Before the toolkit and WebKit start (their processes inherit it); a value already set wins.
    if (!options.compositing || !*options.compositing)
        setenv(NO_COMPOSITING_VARIABLE, "1", 0);
    mark_stage(options, "started");
    Context context = build_context(options.page_files);
    mark_stage(options, "configuration");

    auto executable = current_executable();
    if (!executable)
        fail(executable.error());

    g_set_prgname(context.package.package_name.c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        fail(display_failure());
    mark_stage(options, "display");

    SecondStart start{std::vector<std::string>(executable->args.begin() + (executable->args.empty() ? 0 : 1),
                                               executable->args.end()),
                      working_folder()};
    SingleInstance::Outcome outcome{};
    auto guard = SingleInstance::acquire_first(instance_folders(context.identifier), start, outcome);
    if (!guard)
        fail("single-instance guard: " + guard.error());
    if (outcome == SingleInstance::Outcome::HandedOver) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    mark_stage(options, "single_instance");

    // Lives until the process ends: run_and_exit never comes back.
    std::unique_ptr<SingleInstance> instance = std::move(*guard);
    auto* shell = new GtkShell(std::move(context), std::move(options), std::move(*executable));
    shell->start_guard(instance.release());
    shell->create_window();
    shell->run_and_exit();
}

} // namespace kvo::shell
