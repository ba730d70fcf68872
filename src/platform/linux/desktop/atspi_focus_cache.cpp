#include "platform/linux/desktop/atspi_focus_cache.hpp"

#include <atspi/atspi-constants.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>

namespace penvasto::platform::linux_desktop {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kComponent = "org.a11y.atspi.Component";
// Per-pass reads must be short: the tracker waits for them. Capture reads may take longer
// (a large document), still bounded so a hung application cannot hold an opening forever.
constexpr int kPassTimeoutMs = 300;
constexpr int kReadTimeoutMs = 2000;
constexpr auto kStallPause = std::chrono::seconds(3);
// Bounds of the one tree walk made when no focus event has told us about an application.
constexpr int kWalkNodeBudget = 800;
constexpr auto kWalkTimeBudget = std::chrono::milliseconds(1500);
// How long a caret whose offset came without a box is read again on every pass: Firefox fills in
// its boxes a second or more after the change (several on a loaded machine) and sends no event.
constexpr auto kMissingBoxWait = std::chrono::seconds(10);
// How long the caret is read again on every pass after its window changed or moved: Firefox moves
// its boxes only once it has handled the move itself, later on a loaded machine, and says nothing.
constexpr auto kWindowMoveWait = std::chrono::seconds(2);

const char* const kEvents[] = {
    "object:state-changed:focused", "object:state-changed:editable", "object:state-changed:read-only",
    "object:state-changed:defunct", "object:text-caret-moved",       "object:text-changed",
    "object:text-selection-changed", "object:bounds-changed",
};

struct VariantRef {
    GVariant* v = nullptr;
    ~VariantRef() {
        if (v != nullptr) g_variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

std::optional<AtspiBox> box_of(GVariant* tuple) {
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(tuple, "(iiii)", &x, &y, &w, &h);
    return usable_box(x, y, w, h);
}

}  // namespace

std::unique_ptr<AtspiFocusCache> AtspiFocusCache::start(WindowContent window_content, std::shared_ptr<FocusWake> wake,
                                                        std::function<void(const std::string&)> on_problem) {
    std::unique_ptr<AtspiFocusCache> cache(new AtspiFocusCache(std::move(window_content)));
    cache->wake_ = std::move(wake);
    AtspiFocusCache* self = cache.get();
    self->context_ = g_main_context_new();
    self->loop_ = g_main_loop_new(self->context_, FALSE);
    // Two threads that set up the same GObject types for the first time can deadlock in
    // Debian 12's GLib (seen: this thread's first D-Bus connection against the main thread's).
    // The session bus connection, which sets up every D-Bus type, is made on this thread.
    GDBusConnection* session = nullptr;
    std::string session_problem;
    if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env != nullptr && *env != '\0') {
        g_type_class_unref(g_type_class_ref(G_TYPE_DBUS_CONNECTION));
    } else {
        GError* error = nullptr;
        session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (session == nullptr) {
            session_problem = std::string("no session bus for accessibility: ") + error->message;
            g_error_free(error);
        }
    }
    self->thread_ = std::thread([self, session, session_problem, on_problem = std::move(on_problem)] {
        pthread_setname_np(pthread_self(), "pv-a11y-events");  // so per-thread CPU figures can tell it
        g_main_context_push_thread_default(self->context_);
        std::string error = session_problem.empty() ? self->connect(session) : session_problem;
        if (session != nullptr) g_object_unref(session);
        const bool ok = error.empty();
        if (!ok && on_problem) on_problem(error);
        self->connect_outcome_.set_value(std::move(error));
        if (ok) {
            if (self->wake_) self->wake_->notify();  // a caret may have been asked for before
            g_main_loop_run(self->loop_);
        }
        g_main_context_pop_thread_default(self->context_);
    });
    return cache;
}

AtspiFocusCache::~AtspiFocusCache() {
    // Through the loop's own context: a quit before the loop runs would be lost.
    if (context_ != nullptr) {
        g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
    }
    if (thread_.joinable()) thread_.join();
    if (GDBusConnection* bus = bus_.load()) {
        if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus, subscription_);
        g_object_unref(bus);
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
}

std::string AtspiFocusCache::connect(GDBusConnection* session) {
    GError* error = nullptr;
    std::string address;
    if (session == nullptr) {
        address = std::getenv("AT_SPI_BUS_ADDRESS");
    } else {
        GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                      "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr, &error);
        if (reply == nullptr) {
            std::string text = std::string("no accessibility bus: ") + error->message;
            g_error_free(error);
            return text;
        }
        const char* value = nullptr;
        g_variant_get(reply, "(&s)", &value);
        address = value;
        g_variant_unref(reply);
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        std::string text = std::string("cannot connect to the accessibility bus: ") + error->message;
        g_error_free(error);
        return text;
    }
    // delivered on this thread's context, which is the event thread's
    subscription_ = g_dbus_connection_signal_subscribe(bus, nullptr, "org.a11y.atspi.Event.Object", nullptr,
                                                       nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_signal,
                                                       this, nullptr);
    // applications send events only while someone has registered for them
    for (const char* event : kEvents) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
            "RegisterEvent", g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr, nullptr);
        if (reply == nullptr) {
            // registries before 2.46 take the event name alone
            reply = g_dbus_connection_call_sync(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                "org.a11y.atspi.Registry", "RegisterEvent",
                                                g_variant_new("(s)", event), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kReadTimeoutMs, nullptr, nullptr);
        }
        if (reply != nullptr) g_variant_unref(reply);
    }
    bus_.store(bus);
    return {};
}

void AtspiFocusCache::on_signal(GDBusConnection*, const char* sender, const char* path, const char*,
                                const char* member, GVariant* parameters, gpointer self) {
    static_cast<AtspiFocusCache*>(self)->on_event(sender, path, member, parameters);
}

void AtspiFocusCache::on_event(const char* sender, const char* path, const char* member, GVariant* parameters) {
    if (sender == nullptr || path == nullptr) return;
    auto event = decode_event_body(parameters);
    if (!event) return;
    AccessibleRef source{sender, path};
    std::lock_guard lock(lock_);
    const bool from_focus = source == event_focus_;
    const bool same_application = !event_focus_.empty() && source.bus == event_focus_.bus;
    if (std::strcmp(member, "StateChanged") == 0) {
        if (event->kind == "focused") {
            if (event->detail1 != 0) {
                // each focus change arrives twice; the second changes nothing
                if (!from_focus) {
                    event_focus_ = std::move(source);
                    focus_unread_ = false;
                    object_dirty_ = caret_dirty_ = true;
                    settle_.clear();
                    if (wake_) wake_->notify();
                }
            } else if (from_focus) {
                event_focus_ = {};
                focus_unread_ = false;
                object_dirty_ = caret_dirty_ = true;
                if (wake_) wake_->notify();
            }
        } else if (from_focus) {
            object_dirty_ = true;
            if (wake_) wake_->notify();  // a field that becomes editable
        }
    } else if (std::strcmp(member, "TextCaretMoved") == 0 || std::strcmp(member, "TextChanged") == 0) {
        if (from_focus) {
            caret_dirty_ = true;
            // a focus told before its object was on the bus: typing in it is the time to look again
            if (focus_unread_) {
                object_dirty_ = true;
                if (wake_) wake_->notify();
            }
        } else if (!(source == caret_mover_) || !mover_fresh_) {
            // GTK 4 may tell no first focus at all: the object typed in may be it. A pass checks
            // that it is focused editable text of the application in front; an application known
            // to be another one's does not wake the tracker for its background changes
            const auto known = pids_.find(source.bus);
            caret_mover_ = std::move(source);
            mover_fresh_ = true;
            if (wake_ && (known == pids_.end() || known->second == asked_pid_)) wake_->notify();
        }
    } else if (from_focus) {
        // caret moves, text and selection changes, bounds changes; the selection event also comes
        // from the widget losing the focus, which from_focus filters out
        caret_dirty_ = true;
    }
    if (caret_may_still_scroll(member, from_focus, same_application)) {
        caret_dirty_ = true;
        settle_.changed(std::chrono::steady_clock::now());
    }
}

bool AtspiFocusCache::stalled(const std::string& bus) {
    std::lock_guard lock(lock_);
    auto found = stalled_until_.find(bus);
    if (found == stalled_until_.end()) return false;
    if (std::chrono::steady_clock::now() < found->second) return true;
    stalled_until_.erase(found);
    return false;
}

GVariant* AtspiFocusCache::call(const AccessibleRef& ref, const char* interface, const char* method,
                                GVariant* args, const char* reply_type, int timeout_ms) {
    GDBusConnection* bus = bus_.load();
    if (bus == nullptr) {
        if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    ++calls_;
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, ref.bus.c_str(), ref.path.c_str(), interface, method, args,
                                    reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
    if (reply == nullptr) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            ++timeouts_;
            std::lock_guard lock(lock_);
            stalled_until_[ref.bus] = std::chrono::steady_clock::now() + kStallPause;
        }
        g_error_free(error);
    }
    return reply;
}

std::optional<std::uint32_t> AtspiFocusCache::pid_of(const std::string& bus) {
    {
        std::lock_guard lock(lock_);
        if (auto found = pids_.find(bus); found != pids_.end()) return found->second;
    }
    VariantRef reply{call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)", kPassTimeoutMs)};
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.v, "(u)", &pid);
    std::lock_guard lock(lock_);
    pids_[bus] = pid;  // unique bus names are never reused
    return pid;
}

std::optional<std::uint64_t> AtspiFocusCache::states_of(const AccessibleRef& ref) {
    VariantRef reply{call(ref, kAccessible, "GetState", nullptr, "(au)", kPassTimeoutMs)};
    if (!reply) return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.v, "(au)", &iter);
    std::uint64_t states = 0;
    guint32 word = 0;
    for (int i = 0; i < 2 && g_variant_iter_next(iter, "u", &word); ++i) {
        states |= static_cast<std::uint64_t>(word) << (32 * i);
    }
    g_variant_iter_free(iter);
    return states;
}

bool AtspiFocusCache::refresh_object(FocusedText& text) {
    text.role = 0;
    text.states = 0;
    text.has_text = false;
    VariantRef role{call(text.ref, kAccessible, "GetRole", nullptr, "(u)", kPassTimeoutMs)};
    if (role) g_variant_get(role.v, "(u)", &text.role);
    const auto states = states_of(text.ref);
    text.states = states.value_or(0);
    VariantRef interfaces{call(text.ref, kAccessible, "GetInterfaces", nullptr, "(as)", kPassTimeoutMs)};
    if (interfaces) {
        GVariantIter* iter = nullptr;
        g_variant_get(interfaces.v, "(as)", &iter);
        const char* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            if (std::strcmp(name, kText) == 0) text.has_text = true;
        }
        g_variant_iter_free(iter);
    }
    text.document.reset();
    if (text.role == ATSPI_ROLE_PARAGRAPH) text.document = document_of(text.ref);
    return role && states && interfaces;
}

std::optional<AtspiBox> AtspiFocusCache::extents(const AccessibleRef& ref, const char* interface,
                                                  const char* method, GVariant* args, const char* reply_type) {
    VariantRef reply{call(ref, interface, method, args, reply_type, kPassTimeoutMs)};
    if (!reply) return std::nullopt;
    if (g_variant_is_of_type(reply.v, G_VARIANT_TYPE("((iiii))"))) {
        GVariant* inner = g_variant_get_child_value(reply.v, 0);
        auto box = box_of(inner);
        g_variant_unref(inner);
        return box;
    }
    return box_of(reply.v);
}

std::optional<AtspiBox> AtspiFocusCache::character_box(const FocusedText& text, int offset,
                                                       const CoordMapping& mapping) {
    const std::uint32_t coords = mapping.window_relative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    auto box = extents(text.ref, kText, "GetCharacterExtents", g_variant_new("(iu)", offset, coords), "(iiii)");
    if (!box) return std::nullopt;
    return to_physical(*box, mapping);
}

CoordMapping AtspiFocusCache::mapping_for(const FocusedText& text) {
    if (mapping_) return *mapping_;
    CoordMapping mapping;
    ScreenBox content;
    bool have_content = false;
    if (window_content_) {
        if (auto box = window_content_()) {
            content = *box;
            have_content = true;
        }
    }
    std::optional<bool> window_relative;
    {
        std::lock_guard lock(lock_);
        if (auto found = window_relative_.find(text.ref.bus); found != window_relative_.end()) {
            window_relative = found->second;
        }
    }
    if (!window_relative) {
        // toolkits without screen coordinates (GTK 4) refuse them with an error
        VariantRef screen{call(text.ref, kText, "GetCharacterExtents", g_variant_new("(iu)", 0, ATSPI_COORD_TYPE_SCREEN),
                               "(iiii)", kPassTimeoutMs)};
        VariantRef window;
        // a call that ran out of time tells nothing: a loaded Firefox would be taken for GTK 4
        // and its boxes, already on the screen, moved by its window's corner
        if (!screen && !stalled(text.ref.bus)) {
            window.v = call(text.ref, kText, "GetCharacterExtents", g_variant_new("(iu)", 0, ATSPI_COORD_TYPE_WINDOW),
                            "(iiii)", kPassTimeoutMs);
        }
        if (screen || window) {
            window_relative = !screen;
            std::lock_guard lock(lock_);
            window_relative_[text.ref.bus] = *window_relative;
        }
    }
    mapping.window_relative = window_relative.value_or(false);
    std::optional<double> scale;  // none when this read cannot tell
    if (have_content) {
        mapping.origin_x = content.left;
        mapping.origin_y = content.top;
        // the application's own size of its active window tells the scale it answers at
        VariantRef windows{call({text.ref.bus, "/org/a11y/atspi/accessible/root"}, kAccessible, "GetChildren",
                                nullptr, "(a(so))", kPassTimeoutMs)};
        if (windows) {
            GVariantIter* iter = nullptr;
            g_variant_get(windows.v, "(a(so))", &iter);
            const char* bus = nullptr;
            const char* path = nullptr;
            while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
                AccessibleRef window{bus, path};
                auto states = states_of(window);
                if (!states || !has_state(*states, ATSPI_STATE_ACTIVE)) continue;
                if (auto frame = extents(window, kComponent, "GetExtents",
                                         g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "((iiii))")) {
                    scale = application_scale(content.right - content.left, content.bottom - content.top,
                                              frame->width, frame->height);
                }
                break;
            }
            g_variant_iter_free(iter);
        }
    }
    {
        // A loaded application may not answer for its window in time, or be caught mid-resize:
        // its scale is the one last seen, which a running process keeps.
        std::lock_guard lock(lock_);
        if (scale) scales_[text.ref.bus] = *scale;
        if (auto found = scales_.find(text.ref.bus); found != scales_.end()) mapping.scale = found->second;
    }
    if (window_relative) mapping_ = mapping;  // else asked again at the next read
    return mapping;
}

std::optional<AccessibleRef> AtspiFocusCache::document_of(const AccessibleRef& paragraph) {
    VariantRef parent{call(paragraph, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kAccessible, "Parent"), "(v)", kPassTimeoutMs)};
    if (!parent) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(parent.v, "(v)", &value);
    std::optional<AccessibleRef> document;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) {
        const char* bus = nullptr;
        const char* path = nullptr;
        g_variant_get(value, "(&s&o)", &bus, &path);
        AccessibleRef ref{bus, path};
        VariantRef role{call(ref, kAccessible, "GetRole", nullptr, "(u)", kPassTimeoutMs)};
        guint32 number = 0;
        if (role) g_variant_get(role.v, "(u)", &number);
        if (number == ATSPI_ROLE_DOCUMENT_TEXT) document = std::move(ref);
    }
    g_variant_unref(value);
    return document;
}

void AtspiFocusCache::refresh_caret(FocusedText& text) {
    text.caret_offset = -1;
    text.caret.reset();
    text.line.reset();
    text.bounds.reset();
    if (text.has_text) {
        if (VariantRef offset{call(text.ref, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", kText, "CaretOffset"), "(v)", kPassTimeoutMs)}) {
            GVariant* value = nullptr;
            g_variant_get(offset.v, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) text.caret_offset = g_variant_get_int32(value);
            g_variant_unref(value);
        }
    }
    const CoordMapping mapping = mapping_for(text);
    if (text.caret_offset >= 0) {
        auto at = character_box(text, text.caret_offset, mapping);
        std::optional<AtspiBox> before;
        if (!at && text.caret_offset > 0) before = character_box(text, text.caret_offset - 1, mapping);
        text.caret = caret_box(at, before);
    }
    const std::uint32_t coords = mapping.window_relative ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN;
    if (text.caret) {
        VariantRef line{call(text.ref, kText, "GetStringAtOffset",
                             g_variant_new("(iu)", text.caret_offset, ATSPI_TEXT_GRANULARITY_LINE), "(sii)",
                             kPassTimeoutMs)};
        if (!line) {
            // Qt 5 knows only the older call
            line.v = call(text.ref, kText, "GetTextAtOffset",
                          g_variant_new("(iu)", text.caret_offset, ATSPI_TEXT_BOUNDARY_LINE_START), "(sii)",
                          kPassTimeoutMs);
        }
        if (line) {
            const char* chars = nullptr;
            gint32 start = 0;
            gint32 end = 0;
            g_variant_get(line.v, "(&sii)", &chars, &start, &end);
            // a line's break belongs to the next line's rectangle; GTK 3 puts it last, GTK 4 first
            const std::size_t length = std::strlen(chars);
            if (length > 0 && chars[length - 1] == '\n' && end > start) --end;
            if (length > 0 && chars[0] == '\n' && end > start) ++start;
            if (end > start) {
                if (auto range = extents(text.ref, kText, "GetRangeExtents", g_variant_new("(iiu)", start, end, coords),
                                         "(iiii)")) {
                    text.line = to_physical(*range, mapping);
                } else if (auto first = character_box(text, start, mapping)) {
                    // no range extents (GTK 4): the line from its first to its last character
                    if (auto last = end - 1 > start ? character_box(text, end - 1, mapping) : first) {
                        text.line = AtspiBox{first->x, first->y, last->x + last->width - first->x, first->height};
                    }
                }
            }
        }
    } else if (auto bounds = extents(text.ref, kComponent, "GetExtents", g_variant_new("(u)", coords), "((iiii))")) {
        text.bounds = to_physical(*bounds, mapping);
    }
}

std::optional<AccessibleRef> AtspiFocusCache::discover_focus(std::uint32_t pid, bool& cut_short) {
    const std::uint64_t timeouts_before = timeouts_.load();
    cut_short = false;
    VariantRef apps{call({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, kAccessible,
                         "GetChildren", nullptr, "(a(so))", kPassTimeoutMs)};
    if (!apps) {
        cut_short = timeouts_.load() != timeouts_before;
        return std::nullopt;
    }
    struct Node {
        AccessibleRef ref;
        int depth;
        bool parent_showing;
    };
    std::deque<Node> queue;
    {
        GVariantIter* iter = nullptr;
        g_variant_get(apps.v, "(a(so))", &iter);
        const char* bus = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
            if (pid_of(bus) == pid) queue.push_back({{bus, path}, 0, false});
        }
        g_variant_iter_free(iter);
    }
    const auto deadline = std::chrono::steady_clock::now() + kWalkTimeBudget;
    int visited = 0;
    // Qt leaves the focused state on the page tab and the pane around the focused editor: the
    // first focused object that can be typed in wins, else the first focused one
    std::optional<AccessibleRef> first_focused;
    while (!queue.empty() && visited < kWalkNodeBudget && std::chrono::steady_clock::now() < deadline) {
        Node node = std::move(queue.front());
        queue.pop_front();
        if (stalled(node.ref.bus)) {
            cut_short = true;
            return std::nullopt;
        }
        VariantRef children{call(node.ref, kAccessible, "GetChildren", nullptr, "(a(so))", kPassTimeoutMs)};
        if (!children) continue;
        GVariantIter* iter = nullptr;
        g_variant_get(children.v, "(a(so))", &iter);
        const char* bus = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &bus, &path) && visited < kWalkNodeBudget) {
            ++visited;
            AccessibleRef child{bus, path};
            const auto states = states_of(child);
            if (!states) continue;
            if (has_state(*states, ATSPI_STATE_FOCUSED)) {
                if (has_state(*states, ATSPI_STATE_EDITABLE)) {
                    g_variant_iter_free(iter);
                    return child;
                }
                if (!first_focused) first_focused = child;
            }
            // only the active top-level window holds the focus; below it, a subtree that is not
            // showing under a showing parent is hidden. A window's own children are always
            // entered (GTK 4 says showing of no container, its window included only sometimes)
            const bool showing = has_state(*states, ATSPI_STATE_SHOWING);
            if (node.depth == 0 && !has_state(*states, ATSPI_STATE_ACTIVE)) continue;
            if (node.depth > 1 && node.parent_showing && !showing) continue;
            queue.push_back({std::move(child), node.depth + 1, showing});
        }
        g_variant_iter_free(iter);
    }
    if (!first_focused) cut_short = timeouts_.load() != timeouts_before;
    return first_focused;
}

void AtspiFocusCache::mark_caret_stale() {
    std::lock_guard lock(lock_);
    caret_dirty_ = true;
    settle_.changed(std::chrono::steady_clock::now());
}

std::optional<FocusedText> AtspiFocusCache::focused(std::uint32_t pid, std::uint64_t window_generation) {
    std::lock_guard serial(refresh_lock_);
    AccessibleRef told;
    AccessibleRef mover;
    bool mover_fresh = false;
    bool object_dirty = false;
    bool caret_dirty = false;
    {
        std::lock_guard lock(lock_);
        told = event_focus_;
        mover = caret_mover_;
        mover_fresh = mover_fresh_;
        // a focus that could not be read yet is read again at every pass until it can
        object_dirty = object_dirty_ || focus_unread_;
        caret_dirty = caret_dirty_;
        object_dirty_ = caret_dirty_ = mover_fresh_ = false;
        asked_pid_ = pid;
    }
    const bool same_window = cached_pid_ == pid && cached_generation_ == window_generation;
    const auto now = std::chrono::steady_clock::now();
    if (!same_window) {
        mapping_.reset();
        window_settle_.changed(now, kWindowMoveWait);
    }
    {
        std::lock_guard lock(lock_);
        if (settle_.due(now, caret_read_at_)) caret_dirty = true;
    }
    // an answer cut short by a call that ran out of time is read again once the pause is over
    if (incomplete_) caret_dirty = true;
    bool box_retry = false;
    if (!object_dirty && !caret_dirty &&
        ((missing_box_until_ && now < *missing_box_until_) || window_settle_.due(now, caret_read_at_))) {
        caret_dirty = box_retry = true;
    }
    // with a usable focus known, other objects' changes are none of the tracker's business (Firefox
    // reports many, and a caret read again unasked may come back without its box for a while)
    if (mover_fresh && !object_dirty && cached_present_ && cached_.ref == told &&
        focused_editable_text(cached_.states, cached_.has_text)) {
        mover_fresh = false;
    }
    if (!object_dirty && !caret_dirty && !mover_fresh && same_window && (!cached_present_ || cached_.ref == told)) {
        if (cached_present_) return cached_;
        return std::nullopt;
    }
    auto remember_none = [&]() -> std::optional<FocusedText> {
        cached_present_ = false;
        cached_pid_ = pid;
        cached_generation_ = window_generation;
        return std::nullopt;
    };
    AccessibleRef focus = told;
    // GTK 4 may tell an application's first focus too early to be read, or not at all; the
    // object typed in then stands for it when it is focused editable text of this application.
    // Only when no usable focus is known: a background field's changes never take it.
    std::optional<FocusedText> adopted;
    // An application too slow to tell whether the object typed in is its focus is asked again
    // at a later pass: the typing that named the object may be over by then.
    auto ask_mover_again = [&] {
        std::lock_guard lock(lock_);
        if (caret_mover_ == mover) mover_fresh_ = true;
    };
    auto adopt_mover = [&]() -> bool {
        if (!mover_fresh || mover.empty() || mover == focus || pid_of(mover.bus) != pid) return false;
        mover_fresh = false;  // looked at once per event
        if (stalled(mover.bus)) {
            ask_mover_again();
            return false;
        }
        FocusedText candidate;
        candidate.ref = mover;
        candidate.pid = pid;
        if (!refresh_object(candidate)) {
            if (stalled(mover.bus)) ask_mover_again();
            return false;
        }
        if (!focused_editable_text(candidate.states, candidate.has_text)) return false;
        adopted = std::move(candidate);
        focus = mover;
        std::lock_guard lock(lock_);
        if (event_focus_ == told) {
            event_focus_ = mover;
            focus_unread_ = false;
        }
        return true;
    };
    if (focus.empty() || pid_of(focus.bus) != pid) adopt_mover();
    if (focus.empty() || pid_of(focus.bus) != pid) {
        // no focus event from this application yet (it had the focus before we listened, or its
        // events are still on the way): look for its focused object once per activation
        if (discovered_for_ == std::pair{pid, window_generation} && !object_dirty) return remember_none();
        discovered_for_ = std::pair{pid, window_generation};
        bool cut_short = false;
        auto found = discover_focus(pid, cut_short);
        if (!found) {
            // looked for again once the application answers
            incomplete_ = cut_short;
            if (cut_short) discovered_for_.reset();
            return remember_none();
        }
        focus = std::move(*found);
        object_dirty = true;
        std::lock_guard lock(lock_);
        if (event_focus_ == told) event_focus_ = focus;  // unless an event told us better meanwhile
    }
    if (stalled(focus.bus)) {
        incomplete_ = true;
        return remember_none();
    }
    incomplete_ = false;
    FocusedText text;
    if (adopted) {
        text = std::move(*adopted);
    } else if (cached_present_ && cached_.ref == focus && !object_dirty) {
        text = cached_;
    } else {
        text.ref = focus;
        text.pid = pid;
        const bool complete = refresh_object(text);
        {
            std::lock_guard lock(lock_);
            if (event_focus_ == focus) focus_unread_ = !complete;
        }
        // LibreOffice gives the focus back to its paragraph and then to the pane around it, while
        // the paragraph keeps its focused state: a text object that still says so stays the focus
        if (!text.has_text && last_text_.bus == focus.bus && !(last_text_ == focus)) {
            auto states = states_of(last_text_);
            if (states && has_state(*states, ATSPI_STATE_FOCUSED) && has_state(*states, ATSPI_STATE_EDITABLE)) {
                FocusedText previous;
                previous.ref = last_text_;
                previous.pid = pid;
                refresh_object(previous);
                if (previous.has_text) {
                    text = std::move(previous);
                    std::lock_guard lock(lock_);
                    if (event_focus_ == focus) {
                        event_focus_ = text.ref;
                        focus_unread_ = false;
                    }
                }
            }
        }
    }
    if (!focused_editable_text(text.states, text.has_text) && adopt_mover()) text = std::move(*adopted);
    if (text.has_text) last_text_ = text.ref;
    refresh_caret(text);
    incomplete_ = stalled(text.ref.bus);
    caret_read_at_ = now;
    if (text.caret || text.caret_offset <= 0) {
        missing_box_until_.reset();
    } else if (!box_retry) {
        missing_box_until_ = now + kMissingBoxWait;
    }
    cached_ = text;
    cached_present_ = true;
    cached_pid_ = pid;
    cached_generation_ = window_generation;
    return text;
}

std::optional<TextSelection> AtspiFocusCache::selection(const AccessibleRef& ref) {
    VariantRef count{call(ref, kText, "GetNSelections", nullptr, "(i)", kReadTimeoutMs)};
    if (!count) return std::nullopt;
    gint32 n = 0;
    g_variant_get(count.v, "(i)", &n);
    if (n < 1) return TextSelection{};
    VariantRef range{call(ref, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)", kReadTimeoutMs)};
    if (!range) return std::nullopt;
    TextSelection selection;
    g_variant_get(range.v, "(ii)", &selection.start, &selection.end);
    if (selection.end <= selection.start) return TextSelection{};
    VariantRef chars{call(ref, kText, "GetText", g_variant_new("(ii)", selection.start, selection.end), "(s)",
                          kReadTimeoutMs)};
    if (!chars) return std::nullopt;
    const char* value = nullptr;
    g_variant_get(chars.v, "(&s)", &value);
    selection.text = value;
    return selection;
}

std::optional<std::string> AtspiFocusCache::document_text(const AccessibleRef& document) {
    VariantRef children{call(document, kAccessible, "GetChildren", nullptr, "(a(so))", kReadTimeoutMs)};
    if (!children) return std::nullopt;
    std::string text;
    GVariantIter* iter = nullptr;
    g_variant_get(children.v, "(a(so))", &iter);
    const char* bus = nullptr;
    const char* path = nullptr;
    bool first = true;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
        auto paragraph = whole_text({bus, path});
        if (!paragraph) continue;
        if (!first) text += '\n';
        first = false;
        text += *paragraph;
    }
    g_variant_iter_free(iter);
    return text;
}

std::optional<std::string> AtspiFocusCache::whole_text(const AccessibleRef& ref) {
    VariantRef chars{call(ref, kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)", kReadTimeoutMs)};
    if (!chars) return std::nullopt;
    const char* value = nullptr;
    g_variant_get(chars.v, "(&s)", &value);
    return std::string(value);
}

}  // namespace penvasto::platform::linux_desktop
