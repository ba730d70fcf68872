#include "platform/linux/desktop/gtk_window_shell.hpp"

#include <deque>
#include <utility>

#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "builtin_config/page_bridge_script.hpp"
#include "platform/linux/desktop/page_engine.hpp"
#include "platform/linux/desktop/page_scheme.hpp"
#include "platform/linux/desktop/x11_window_facts.hpp"
#include "platform/linux/page_message.hpp"
#include "platform/linux/work_area.hpp"

namespace penvasto::platform::linux_desktop {

bool is_embedded_page_uri(std::string_view uri) {
    return uri.starts_with(kPageOrigin) && uri.size() > kPageOrigin.size() && uri[kPageOrigin.size()] == '/';
}

// What outlives a page: channels and answers check it before they send.
struct GtkWindowShell::PageState {
    std::string label;
    std::atomic<std::uint64_t> generation{0};  // one per committed page load
    std::atomic<bool> closed{false};
};

struct GtkWindowShell::Window {
    GtkWindowShell* shell = nullptr;
    WindowOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<PageState> state;
    std::set<std::string, std::less<>> listened;  // events the current page listens to
    // Until its page says it has loaded, events wait here (name, line): one emitted while the
    // page still loads, such as the captured text of an early Ctrl+Shift+Space, must not be lost.
    bool page_ready = false;
    std::deque<std::pair<std::string, std::string>> held;
    // Where a hidden window was asked to go, in GDK's (logical) pixels: given again once it is
    // shown, since GTK sends a position only when it differs from the one it asked for last,
    // and the user may have moved the window since.
    std::optional<std::pair<int, int>> placed_while_hidden;
    // A show without the focus waits for the page to have run the events sent before it.
    bool show_pending = false;
    bool focus_on_show = false;  // set_focus came while it waited
    std::uint64_t hides = 0;     // a wait ended by a hide shows nothing
    // What goes to the page, one JSON text a line: through its open stream, or here until it opens one.
    std::unique_ptr<PageStream> stream;
    std::string outbox;
};

namespace {

void error_line(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// JSON on one line, ASCII only: no line break or invalid byte can end up in what goes to the page.
std::string json_line(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

class PageResponder final : public Responder {
public:
    PageResponder(std::shared_ptr<GtkWindowShell::PageState> state, std::uint64_t generation,
                  std::uint64_t id, std::function<void(const std::shared_ptr<GtkWindowShell::PageState>&, std::uint64_t,
                                                       std::string)> deliver)
        : state_(std::move(state)), generation_(generation), id_(id), deliver_(std::move(deliver)) {}
    void resolve(const Json& value) override { settle(true, value); }
    void reject(const Json& value) override { settle(false, value); }

private:
    void settle(bool ok, const Json& value) {
        if (answered_.exchange(true)) return;
        deliver_(state_, generation_,
                 "[\"settle\"," + std::to_string(id_) + "," + (ok ? "true," : "false,") + json_line(value) + "]");
    }
    std::shared_ptr<GtkWindowShell::PageState> state_;
    std::uint64_t generation_;
    std::uint64_t id_;
    std::function<void(const std::shared_ptr<GtkWindowShell::PageState>&, std::uint64_t, std::string)> deliver_;
    std::atomic<bool> answered_{false};
};

class PageChannel final : public Channel {
public:
    PageChannel(std::shared_ptr<GtkWindowShell::PageState> state, std::uint64_t generation, std::uint64_t id,
                std::function<void(const std::shared_ptr<GtkWindowShell::PageState>&, std::uint64_t, std::string)> deliver)
        : state_(std::move(state)), generation_(generation), id_(id), deliver_(std::move(deliver)) {}
    Status send(const nlohmann::json& message) override {
        if (state_->closed || state_->generation != generation_)
            return Unexpected(std::string("the page of window " + state_->label + " no longer holds channel " +
                                          std::to_string(id_)));
        deliver_(state_, generation_, "[\"message\"," + std::to_string(id_) + "," + json_line(message) + "]");
        return {};
    }

private:
    std::shared_ptr<GtkWindowShell::PageState> state_;
    std::uint64_t generation_;
    std::uint64_t id_;
    std::function<void(const std::shared_ptr<GtkWindowShell::PageState>&, std::uint64_t, std::string)> deliver_;
};

std::string page_uri(std::string_view page) { return std::string(kPageOrigin) + "/" + std::string(page); }

bool page_is_ours(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && is_embedded_page_uri(uri);
}

int scale_of(GtkWidget* w) { return std::max(gtk_widget_get_scale_factor(w), 1); }

// A window of fixed size, held by equal least and largest sizes. GTK's own fixed size
// (resizable false) follows the view's natural size, which is its page's, which fills the
// window it had: it would grow with a larger size and never shrink back.
void hold_size(GtkWindow* window, GtkWidget* view, int width, int height) {
    gtk_window_set_resizable(window, TRUE);
    gtk_widget_set_size_request(view, width, height);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Physical pixels to GDK's, which are a whole multiple of them: down, so a negative
// coordinate goes the same way as a positive one.
int to_logical(std::int64_t physical, int scale) {
    std::int64_t q = physical / scale;
    if (physical % scale != 0 && physical < 0) --q;
    return static_cast<int>(q);
}

}  // namespace

GtkWindowShell::GtkWindowShell(std::filesystem::path executable, std::vector<std::string> program_args)
    : executable_(std::move(executable)), program_args_(std::move(program_args)), bridge_key_(make_bridge_key()),
      main_thread_(std::this_thread::get_id()) {
    // Placing our windows and the global shortcut need X11: on a Wayland session with XWayland
    // GTK would otherwise pick its Wayland backend, where neither works.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        throw std::runtime_error("cannot open the display (is DISPLAY set to a running X server?)");
}

GtkWindowShell::~GtkWindowShell() {
    clean_up();
    if (loop_) g_main_loop_unref(loop_);
}

void GtkWindowShell::use_config(const BuiltinConfig& config) { config_ = &config; }

void GtkWindowShell::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

void GtkWindowShell::set_page_loaded_handler(std::function<void(std::string_view)> handler) {
    page_loaded_ = std::move(handler);
}

Expected<int, std::string> GtkWindowShell::run(std::function<Status()> setup) {
    if (!on_main_thread()) return Unexpected(std::string("the loop must run on the thread that opened the display"));
    if (!config_) return Unexpected(std::string("no configuration to serve the pages with"));
    loop_ = g_main_loop_new(nullptr, FALSE);
    if (auto done = setup(); !done) return Unexpected(done.error());
    if (!exit_requested_) g_main_loop_run(loop_);
    return exit_code_.load();
}

// --- the main thread ------------------------------------------------------------

bool GtkWindowShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkWindowShell::run_on_main(std::function<void()> work) {
    std::lock_guard g(queue_mutex_);
    queue_.push_back(std::move(work));
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
    // One source drains the whole queue, so work runs in the order it came.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
            static_cast<GtkWindowShell*>(self)->drain_main_queue();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void GtkWindowShell::drain_main_queue() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard g(queue_mutex_);
        batch.swap(queue_);
        drain_scheduled_ = false;
    }
    for (auto& work : batch) work();
}

template <class F> auto GtkWindowShell::on_main(F work) -> decltype(work()) {
    if (on_main_thread()) return work();
    std::optional<decltype(work())> result;
    run_on_main_and_wait([&] { result.emplace(work()); });
    return std::move(*result);
}

// --- windows -------------------------------------------------------------------------

GtkWindowShell::Window* GtkWindowShell::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Status GtkWindowShell::window_op(std::string_view label, const std::function<void(Window&)>& op) {
    return on_main([&]() -> Status {
        Window* w = find(label);
        if (!w) return Unexpected("window not found: " + std::string(label));
        op(*w);
        return {};
    });
}

Status GtkWindowShell::create_window(const WindowOptions& o) {
    return on_main([&]() -> Status {
        if (!config_) return Unexpected(std::string("no configuration to serve the pages with"));
        if (find(o.label)) return Unexpected("a window labelled " + o.label + " already exists");
        if (!context_) {
            context_ = webkit_web_context_new();
            // A page's messages come on the pages' own scheme rather than as script messages:
            // reading those would start a JavaScript engine in this process for nothing else.
            register_page_scheme(context_, *config_,
                                 PageBridge{.key = bridge_key_,
                                            .posted = [this](WebKitWebView* view, std::vector<DecodedPageMessage> messages) {
                                                if (Window* w = find_view(view)) on_page_messages(*w, std::move(messages));
                                            },
                                            .opened = [this](WebKitWebView* view, WebKitURISchemeRequest* request) {
                                                Window* w = find_view(view);
                                                if (!w || !page_is_ours(view)) return false;
                                                retire_stream(*w);  // a newer one replaces it
                                                w->stream = PageStream::open(request);
                                                if (w->stream) w->stream->write(std::exchange(w->outbox, {}));
                                                return true;
                                            }});
        }
        auto w = std::make_unique<Window>();
        w->shell = this;
        w->options = o;
        w->state = std::make_shared<PageState>();
        w->state->label = o.label;

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        const std::string allowed = std::string(kPageOrigin) + "/*";
        const char* allow_list[] = {allowed.c_str(), nullptr};
        for (const auto& source : config_->page_api_scripts) {
            const std::string keyed = with_bridge_key(source, bridge_key_);
            WebKitUserScript* script = webkit_user_script_new(keyed.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
            webkit_user_content_manager_add_script(ucm, script);
            webkit_user_script_unref(script);
        }
        // The second view shares the first one's web process.
        GtkWidget* view = first_view_ ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                                                "user-content-manager", ucm, nullptr))
                                      : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                                "user-content-manager", ucm, nullptr));
        g_object_unref(ucm);
        w->view = WEBKIT_WEB_VIEW(view);
        if (!first_view_) first_view_ = w->view;

        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);

        // Only the embedded origin may be shown; links elsewhere go nowhere.
        g_signal_connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                                 WebKitPolicyDecisionType type, gpointer) -> gboolean {
                             if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                             if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                                 webkit_policy_decision_ignore(decision);
                                 return TRUE;
                             }
                             auto* action = webkit_navigation_policy_decision_get_navigation_action(
                                 WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                             const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                             if (uri != nullptr && is_embedded_page_uri(uri)) return FALSE;
                             error_line("Penvasto: refused to leave the program's pages for " + std::string(uri ? uri : "?"));
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }),
                         nullptr);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Window* win) {
                             if (event != WEBKIT_LOAD_COMMITTED) return;
                             ++win->state->generation;
                             win->listened.clear();
                             win->page_ready = false;
                             drop_page_mail(*win);
                         }),
                         w.get());
        // A crashed web process would leave a blank window for good.
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, Window* win) {
                             const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "its process crashed"
                                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "its process used too much memory"
                                                                                                    : "its process was ended";
                             error_line("Penvasto: the page of window " + win->options.label + " stopped (" + why +
                                        "); loading it again");
                             drop_page_mail(*win);
                             webkit_web_view_load_uri(v, page_uri(win->options.page).c_str());
                         }),
                         w.get());

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        w->window = window;
        gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
        // Both windows share the title; the role tells them apart from outside.
        gtk_window_set_role(GTK_WINDOW(window), o.label.c_str());
        const int width = static_cast<int>(o.inner_size.width);
        const int height = static_cast<int>(o.inner_size.height);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        if (!o.resizable) hold_size(GTK_WINDOW(window), view, width, height);
        if (o.min_inner_size) {
            GdkGeometry hints{};
            hints.min_width = static_cast<int>(o.min_inner_size->width);
            hints.min_height = static_cast<int>(o.min_inner_size->height);
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
        gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window), o.skip_taskbar);
        // X11 has no "never focus": refuse input focus and present as a utility
        // window, which window managers do not activate on map.
        gtk_window_set_accept_focus(GTK_WINDOW(window), o.focusable);
        if (!o.focusable) gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
        gtk_window_set_focus_on_map(GTK_WINDOW(window), o.focusable && o.focused);
        if (o.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
        // Transparency needs an RGBA visual, which X11 offers only while a
        // compositing manager runs; without one the window stays opaque.
        if (o.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window);
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
                gtk_widget_set_visual(window, rgba);
                gtk_widget_set_app_paintable(window, TRUE);
                const GdkRGBA clear{0, 0, 0, 0};
                webkit_web_view_set_background_color(w->view, &clear);
            }
        }
        // `shadow`: an undecorated X11 window's shadow is the compositor's
        // choice; there is no hint to ask for or against one.
        // `accept_first_mouse`: X11 delivers the click that activates a window
        // to the window anyway.
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                             gtk_widget_hide(widget);  // closing only hides: the program lives in the tray
                             return TRUE;
                         }),
                         nullptr);
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show(view);
        gtk_widget_realize(window);

        webkit_web_view_load_uri(w->view, page_uri(o.page).c_str());
        Window* made = w.get();
        windows_[o.label] = std::move(w);
        {
            std::lock_guard g(labels_mutex_);
            labels_.insert(o.label);
        }
        if (o.visible) gtk_widget_show(made->window);
        return {};
    });
}

// Start leaves much freed memory in the allocator (the decompressed pages, the
// page scheme's replies, the threads' first work): once every page has first
// loaded and the work that follows has settled, it goes back to the system.
void GtkWindowShell::trim_after_start() {
    if (trim_scheduled_) return;
    for (const auto& [label, w] : windows_)
        if (!w->page_ready) return;
    trim_scheduled_ = true;
    g_timeout_add(1000, +[](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

bool GtkWindowShell::has_window(std::string_view label) {
    std::lock_guard g(labels_mutex_);
    return labels_.contains(label);
}

Expected<bool, std::string> GtkWindowShell::is_visible(std::string_view label) {
    return on_main([&]() -> Expected<bool, std::string> {
        Window* w = find(label);
        if (!w) return Unexpected("window not found: " + std::string(label));
        return static_cast<bool>(gtk_widget_get_visible(w->window));
    });
}

void GtkWindowShell::map(Window& w) {
    gtk_widget_show(w.window);
    if (auto at = std::exchange(w.placed_while_hidden, std::nullopt))
        gtk_window_move(GTK_WINDOW(w.window), at->first, at->second);
}

Status GtkWindowShell::show(std::string_view label) {
    return window_op(label, [](Window& w) {
        w.show_pending = false;
        map(w);
    });
}

namespace {

// A show of a window waiting for its page.
struct PendingShow {
    GtkWindowShell* shell;
    std::string label;
    std::uint64_t hides;
};

// openbox does not focus a kept-above window on map; presenting it with the server's time does.
void present(GtkWidget* window) {
    gtk_window_present_with_time(GTK_WINDOW(window), x11_server_time(gtk_widget_get_window(window)));
}

// Past this a page that does not answer is shown all the same.
constexpr guint kPageWaitMs = 250;

}  // namespace

void GtkWindowShell::finish_show(std::string_view label, std::uint64_t hides) {
    Window* w = find(label);
    if (!w || w->hides != hides || !std::exchange(w->show_pending, false)) return;
    // A user time of 0 on the mapped window asks the window manager not to focus it.
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_focus_on_map(window, FALSE);
    map(*w);
    gtk_window_set_focus_on_map(window, w->options.focusable && w->options.focused);
    if (std::exchange(w->focus_on_show, false)) present(w->window);
}

Status GtkWindowShell::show_unfocused(std::string_view label) {
    return window_op(label, [this](Window& w) {
        // Behind the page's events in the queue, then behind their scripts in the page: the
        // page has run them before it shows.
        run_on_main([this, label = w.options.label] {
            Window* now = find(label);
            if (!now || now->show_pending || gtk_widget_get_visible(now->window)) return;
            now->show_pending = true;
            if (!now->page_ready || !page_is_ours(now->view)) return finish_show(label, now->hides);
            // The page posts this back once it has taken it, and so the events before it.
            send_to_page(*now, "[\"barrier\"," + std::to_string(now->hides) + "]");
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, kPageWaitMs,
                +[](gpointer data) -> gboolean {
                    const auto* pending = static_cast<PendingShow*>(data);
                    pending->shell->finish_show(pending->label, pending->hides);
                    return G_SOURCE_REMOVE;
                },
                new PendingShow{this, label, now->hides}, +[](gpointer data) { delete static_cast<PendingShow*>(data); });
        });
    });
}

void GtkWindowShell::move(Window& w, int x, int y) {
    gtk_window_move(GTK_WINDOW(w.window), x, y);
    if (gtk_widget_get_visible(w.window))
        w.placed_while_hidden.reset();
    else
        w.placed_while_hidden.emplace(x, y);
}

Status GtkWindowShell::hide(std::string_view label) {
    return window_op(label, [](Window& w) {
        ++w.hides;
        w.show_pending = w.focus_on_show = false;
        gtk_widget_hide(w.window);
    });
}

Status GtkWindowShell::center(std::string_view label) {
    return window_op(label, [](Window& w) {
        GdkDisplay* display = gtk_widget_get_display(w.window);
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* gw = gtk_widget_get_window(w.window); gw && gtk_widget_get_visible(w.window))
            monitor = gdk_display_get_monitor_at_window(display, gw);
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    });
}

Status GtkWindowShell::set_focus(std::string_view label) {
    return window_op(label, [](Window& w) {
        // A window still waiting for its page takes the focus once it shows.
        if (w.show_pending)
            w.focus_on_show = true;
        else
            present(w.window);
    });
}

Status GtkWindowShell::set_position(std::string_view label, PhysicalPosition position) {
    return window_op(label, [&](Window& w) {
        const int scale = scale_of(w.window);
        move(w, to_logical(position.x, scale), to_logical(position.y, scale));
    });
}

Status GtkWindowShell::set_size(std::string_view label, PhysicalSize size) {
    return window_op(label, [&](Window& w) {
        const int scale = scale_of(w.window);
        const int width = std::max(1, static_cast<int>(size.width) / scale);
        const int height = std::max(1, static_cast<int>(size.height) / scale);
        if (!w.options.resizable) hold_size(GTK_WINDOW(w.window), GTK_WIDGET(w.view), width, height);
        gtk_window_resize(GTK_WINDOW(w.window), width, height);
    });
}

std::optional<std::uint64_t> GtkWindowShell::x_window_id(std::string_view label) {
    return on_main([&]() -> std::optional<std::uint64_t> {
        Window* w = find(label);
        if (!w) return std::nullopt;
        gtk_widget_realize(w->window);
        return x11_window_id(gtk_widget_get_window(w->window));
    });
}

Expected<PhysicalSize, std::string> GtkWindowShell::outer_size(std::string_view label) {
    return on_main([&]() -> Expected<PhysicalSize, std::string> {
        Window* w = find(label);
        if (!w) return Unexpected("window not found: " + std::string(label));
        const int scale = scale_of(w->window);
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
        if (GdkWindow* gw = gtk_widget_get_window(w->window); gw && gtk_widget_get_mapped(w->window)) {
            GdkRectangle frame;  // with the window manager's frame
            gdk_window_get_frame_extents(gw, &frame);
            width = frame.width;
            height = frame.height;
        }
        return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                            static_cast<std::uint32_t>(std::max(height, 0) * scale)};
    });
}

WebKitWebView* GtkWindowShell::web_view(std::string_view label) {
    Window* w = find(label);
    return w ? w->view : nullptr;
}

// --- pages ---------------------------------------------------------------------------

GtkWindowShell::Window* GtkWindowShell::find_view(WebKitWebView* view) {
    for (auto& [label, w] : windows_)
        if (w->view == view) return w.get();
    return nullptr;
}

// What the page's stream still held goes first to the stream the page opens next.
void GtkWindowShell::retire_stream(Window& w) {
    if (!w.stream) return;
    w.outbox = w.stream->take_unsent() + w.outbox;
    w.stream.reset();
}

// Not JavaScript run in the page: its results would start a JavaScript engine in this process.
void GtkWindowShell::send_to_page(Window& w, std::string_view line) {
    std::string text(line);
    text += '\n';
    if (w.stream && w.stream->ended()) retire_stream(w);
    if (w.stream) w.stream->write(text);
    else w.outbox += text;
}

// What was meant for the page that went away goes nowhere; its stream ends.
void GtkWindowShell::drop_page_mail(Window& w) {
    w.outbox.clear();
    w.stream.reset();
}

void GtkWindowShell::deliver(const std::shared_ptr<PageState>& state, std::uint64_t generation, std::string line) {
    // Always through the queue, so answers and channel messages keep the
    // order in which they were given, whichever thread gave them.
    run_on_main([this, state, generation, line = std::move(line)] {
        if (state->closed || state->generation != generation) return;
        Window* w = find(state->label);
        if (!w || !page_is_ours(w->view)) return;
        send_to_page(*w, line);
    });
}

void GtkWindowShell::deliver_event(Window& w, std::string_view event, const Json& payload) {
    const std::string line = "[\"event\"," + json_line(Json(std::string(event))) + "," + json_line(payload) + "]";
    auto state = w.state;
    const std::string name(event);
    run_on_main([this, state, name, line] {
        if (state->closed) return;
        Window* target = find(state->label);
        if (!target || !page_is_ours(target->view)) return;
        if (!target->page_ready) {
            constexpr std::size_t kMostHeld = 64;  // a page that never loads must not grow this
            if (target->held.size() == kMostHeld) target->held.pop_front();
            target->held.emplace_back(name, line);
            return;
        }
        if (!target->listened.contains(name)) return;
        send_to_page(*target, line);
    });
}

Status GtkWindowShell::emit_all(std::string_view event, const nlohmann::json& payload) {
    return on_main([&]() -> Status {
        for (auto& [label, w] : windows_) deliver_event(*w, event, payload);
        return {};
    });
}

Status GtkWindowShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    return window_op(label, [&](Window& w) { deliver_event(w, event, payload); });
}

std::shared_ptr<Channel> GtkWindowShell::channel(std::string_view window, std::uint64_t id) {
    auto state = on_main([&]() -> std::shared_ptr<PageState> {
        Window* w = find(window);
        return w ? w->state : nullptr;
    });
    auto deliver_fn = [this](const std::shared_ptr<PageState>& s, std::uint64_t g, std::string script) {
        deliver(s, g, std::move(script));
    };
    if (!state) {
        state = std::make_shared<PageState>();
        state->label = std::string(window);
        state->closed = true;
    }
    return std::make_shared<PageChannel>(state, state->generation.load(), id, deliver_fn);
}

void GtkWindowShell::on_page_messages(Window& w, std::vector<DecodedPageMessage> messages) {
    const auto state = w.state;
    const auto generation = state->generation.load();
    PageMessageTarget target{
        .responder = [this, state, generation](std::uint64_t id) -> std::shared_ptr<Responder> {
            return std::make_shared<PageResponder>(state, generation, id,
                                                   [this](const std::shared_ptr<PageState>& s, std::uint64_t g,
                                                          std::string script) { deliver(s, g, std::move(script)); });
        },
        .loaded = [this, label = w.options.label] {
            if (Window* loaded = find(label)) {
                loaded->page_ready = true;
                auto held = std::exchange(loaded->held, {});
                for (const auto& [name, line] : held)
                    if (loaded->listened.contains(name)) send_to_page(*loaded, line);
            }
            if (page_loaded_) page_loaded_(label);
            trim_after_start();
        },
        .barrier = [this, label = w.options.label](std::uint64_t hides) { finish_show(label, hides); },
        .shell_operation = [this, &w](std::string_view op, const Json& args) { return shell_operation(w, op, args); },
        .commands = command_handler_,
        .error_line = error_line,
    };
    route_page_messages(*config_, w.options.label, page_is_ours(w.view), std::move(messages), target);
}

Expected<Json, std::string> GtkWindowShell::shell_operation(Window& w, std::string_view op, const Json& args) {
    GtkWindow* window = GTK_WINDOW(w.window);
    const int scale = scale_of(w.window);
    if (op == "event:listen" || op == "event:unlisten") {
        if (!args.contains("event") || !args["event"].is_string())
            return Unexpected("invalid args for " + std::string(op) + ": `event` must be a string");
        const auto& name = args["event"].get_ref<const std::string&>();
        if (op == "event:unlisten") {
            w.listened.erase(name);
            return Json(nullptr);
        }
        // The shell sends a handful of events; what a page may make it keep is bounded.
        constexpr std::size_t kLongestName = 64;
        constexpr std::size_t kMostListened = 64;
        if (name.size() > kLongestName)
            return Unexpected("event:listen: an event name is at most " + std::to_string(kLongestName) + " bytes");
        if (w.listened.size() == kMostListened && !w.listened.contains(name))
            return Unexpected("event:listen: a page listens to at most " + std::to_string(kMostListened) + " events");
        w.listened.insert(name);
        return Json(nullptr);
    }
    if (op == "window:start_drag") {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return Unexpected(std::string("no pointer to move the window with"));
        // The request comes after the press; once the button is up a move
        // would wait for a release that already happened and eat the next
        // click (the second half of a double press).
        GdkModifierType buttons{};
        gdk_device_get_state(pointer, gtk_widget_get_window(w.window), nullptr, &buttons);
        if ((buttons & GDK_BUTTON1_MASK) == 0) return Json(false);
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
        return Json(true);
    }
    if (op == "window:toggle_maximize") {
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
        return Json(nullptr);
    }
    if (op == "window:title") return Json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    if (op == "window:is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(w.window)));
    if (op == "window:is_focused") return Json(static_cast<bool>(gtk_window_is_active(window)));
    if (op == "window:is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(window)));
    if (op == "window:scale_factor") return Json(scale);
    if (op == "window:inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        return Json{{"width", width * scale}, {"height", height * scale}};
    }
    if (op == "window:outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        return Json{{"x", x * scale}, {"y", y * scale}};
    }
    return Unexpected(std::string(op) + " is not available");
}

// --- monitors --------------------------------------------------------------------------

std::vector<MonitorRect> GtkWindowShell::monitors() {
    return on_main([&] {
        std::vector<MonitorRect> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        const auto work = x11_desktop_work_area(display);
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle g;
            gdk_monitor_get_geometry(monitor, &g);
            const int scale = gdk_monitor_get_scale_factor(monitor);
            const Rect area = to_physical(g.x, g.y, g.width, g.height, scale);
            out.push_back(MonitorRect{area, monitor_work_area(area, work), static_cast<double>(std::max(scale, 1))});
        }
        return out;
    });
}

// --- appearance ----------------------------------------------------------------------------

// WebKitGTK draws a select's open list with GTK widgets, which the page's colour scheme does
// not reach: GTK's dark preference makes them follow a dark panel. "system" puts back what
// the desktop set, which the page's own prefers-color-scheme follows too.
void GtkWindowShell::set_native_appearance(std::string_view appearance) {
    run_on_main_and_wait([&] {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return;
        gboolean now = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
        if (!desktop_prefers_dark_) desktop_prefers_dark_ = now != FALSE;
        const bool dark = appearance == "dark" || (appearance != "light" && *desktop_prefers_dark_);
        // Any set reloads the whole theme, an unchanged value too: at start that is
        // some 15 ms before the first window.
        if (dark != (now != FALSE)) g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    });
}

// --- ends of the process -----------------------------------------------------------------

Status GtkWindowShell::request_exit(int code) {
    exit_code_ = code;
    exit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_);  // safe from any thread
    return {};
}

void GtkWindowShell::clean_up() {
    if (!on_main_thread()) return;
    for (auto& [label, w] : windows_) {
        w->state->closed = true;
        drop_page_mail(*w);
        if (w->window) gtk_widget_destroy(w->window);
        w->window = nullptr;
    }
    windows_.clear();
    std::lock_guard g(labels_mutex_);
    labels_.clear();
}

void GtkWindowShell::exit_now(int code) {
    run_on_main_and_wait([this] { clean_up(); });
    std::fflush(nullptr);
    // Other threads may still run; no static destructor must race them.
    _exit(code);
}

void GtkWindowShell::restart() {
    run_on_main_and_wait([this] { clean_up(); });
    std::fflush(nullptr);
    std::vector<char*> argv;
    for (auto& a : program_args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new copy sets the pages' options again, as its own.
    gchar** env = environment_for_other_programs();
    execve(executable_.c_str(), argv.data(), env);
    g_strfreev(env);
    error_line("Penvasto: could not start again: " + std::string(std::strerror(errno)));
    _exit(101);
}

}  // namespace penvasto::platform::linux_desktop
