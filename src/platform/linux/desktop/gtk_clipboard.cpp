/*
 * Reads and writes the X clipboard through GTK calls made on the main thread. Each read is a
 * Request shared between the waiting caller and GTK's asynchronous callback, started by await.
 * When already on the main thread, await spins the loop itself; otherwise it posts the start and
 * waits on the request's condition variable. read_all asks for TARGETS and then for each content
 * target, bounded per request and overall. The write methods make this program the owner: set_text
 * hands GTK the text, set_all keeps a heap copy served by index, and clear offers one private
 * target.
 */
#include "platform/linux/desktop/gtk_clipboard.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names a macro Status; ours is the result type.
#undef Status

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/linux/desktop/main_thread_call.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

::GtkClipboard* system_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display == nullptr ? nullptr : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

const std::string kNoDisplay = "the clipboard needs a display";
// What clear() offers: nothing anyone can have.
constexpr const char* kEmptyTarget = "application/x-penvasto-empty";

// Targets that describe or act on the selection rather than carry its content.
bool is_meta_target(std::string_view name) {
    // kEmptyTarget is listed so that reading back a cleared clipboard yields no forms.
    static constexpr std::string_view meta[] = {"TARGETS",   "TIMESTAMP",        "MULTIPLE",        "SAVE_TARGETS",
                                                "DELETE",    "INSERT_SELECTION", "INSERT_PROPERTY", kEmptyTarget};
    return std::find(std::begin(meta), std::end(meta), name) != std::end(meta);
}

// One request to the clipboard's owner; the answer may come after the reader
// gave up, so it is shared.
struct Request {
    // Guards done and the result fields, since the callback writes them on the main thread while
    // the reader may wait on another.
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    // The text, for a text request.
    std::optional<std::string> text;
    // The bytes, for a target request; absent when the owner refused it.
    std::optional<ClipboardItem> item;
    // Parsed, for a TARGETS request; absent when the list could not be read.
    std::optional<std::vector<std::string>> targets;

    // Every caller holds mutex here, so a waiter sees done and the result together.
    void finish() {
        done = true;
        done_cv.notify_all();
    }
};

// Without a display the request finishes at once with no text, which read_text then returns as an
// absent value.
void request_text(std::shared_ptr<Request> request) {
    ::GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) {
        std::lock_guard lock(request->mutex);
        return request->finish();
    }
    gtk_clipboard_request_text(
        clipboard,
        +[](::GtkClipboard*, const gchar* text, gpointer data) {
            // Adopts the heap shared_ptr passed as user data and frees it on return. This keeps
            // the Request alive until GTK answers, even after the reader stopped waiting.
            std::unique_ptr<std::shared_ptr<Request>> self(static_cast<std::shared_ptr<Request>*>(data));
            std::lock_guard lock((*self)->mutex);
            if (text != nullptr) (*self)->text = text;
            (*self)->finish();
        },
        new std::shared_ptr<Request>(std::move(request)));
}

void request_target(std::shared_ptr<Request> request, const std::string& target) {
    ::GtkClipboard* clipboard = system_clipboard();
    if (clipboard == nullptr) {
        std::lock_guard lock(request->mutex);
        return request->finish();
    }
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern(target.c_str(), FALSE),
        +[](::GtkClipboard*, GtkSelectionData* data, gpointer user) {
            std::unique_ptr<std::shared_ptr<Request>> self(static_cast<std::shared_ptr<Request>*>(user));
            Request& r = **self;
            std::lock_guard lock(r.mutex);
            const gint length = gtk_selection_data_get_length(data);
            // A negative length means the owner refused or could not convert, so item stays absent
            // and read_all skips that target.
            if (length >= 0) {
                ClipboardItem item;
                gchar* name = gdk_atom_name(gtk_selection_data_get_target(data));
                gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(data));
                item.format = name != nullptr ? name : "";
                item.type = type != nullptr ? type : "";
                g_free(name);
                g_free(type);
                // The unit size GTK reports (8, 16 or 32 bits) is kept so that serve hands the
                // bytes back in the same format.
                item.unit_bits = gtk_selection_data_get_format(data);
                const guchar* bytes = gtk_selection_data_get_data(data);
                if (bytes != nullptr) item.bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
                GdkAtom* atoms = nullptr;
                gint count = 0;
                // Only a TARGETS answer is parsed into names; targets stays absent when GTK cannot
                // read the list, and read_all reports that as an error.
                if (item.format == "TARGETS" && gtk_selection_data_get_targets(data, &atoms, &count)) {
                    r.targets.emplace();
                    for (gint i = 0; i < count; ++i) {
                        gchar* listed = gdk_atom_name(atoms[i]);
                        if (listed != nullptr) r.targets->emplace_back(listed);
                        g_free(listed);
                    }
                    g_free(atoms);
                }
                r.item = std::move(item);
            }
            r.finish();
        },
        new std::shared_ptr<Request>(std::move(request)));
}

// Starts the request on the main thread and waits for its answer; false when
// none came within `timeout`.
template <class Start>
bool await(WindowShell& shell, const std::shared_ptr<Request>& request, std::chrono::milliseconds timeout, Start start) {
    // A cross-thread wait here would never end, because the answer is dispatched through this same
    // loop.
    if (shell.on_main_thread()) {
        // The answer is dispatched by this very loop: run it until the answer or the deadline.
        start(request);
        bool expired = false;
        // A negative timeout is clamped to 0, so the timer fires on the next iteration.
        const guint timer = g_timeout_add(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 0)),
                                          +[](gpointer flag) -> gboolean {
                                              *static_cast<bool*>(flag) = true;
                                              return G_SOURCE_REMOVE;
                                          },
                                          &expired);
        while (!expired) {
            {
                std::lock_guard lock(request->mutex);
                if (request->done) break;
            }
            // Blocks until some source fires; the timer makes sure that happens by the deadline.
            g_main_context_iteration(nullptr, TRUE);
        }
        // A fired timer already removed itself by returning G_SOURCE_REMOVE, so only a live one is
        // removed.
        if (!expired) g_source_remove(timer);
        std::lock_guard lock(request->mutex);
        return request->done;
    }
    // request is copied into the posted call, which keeps it alive if this wait times out first.
    shell.run_on_main([request, start] { start(request); });
    std::unique_lock lock(request->mutex);
    // The predicate also catches an answer that finished before this wait began.
    return request->done_cv.wait_for(lock, timeout, [&] { return request->done; });
}

// Whether any program owns the clipboard; absent without an X display.
std::optional<bool> clipboard_has_owner() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    // Asks the X server directly, so with no owner the read ends without sending a single request.
    return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD")) != None;
}

// Hands out the kept forms while we own the clipboard.
void serve(::GtkClipboard*, GtkSelectionData* data, guint index, gpointer user) {
    const auto& content = *static_cast<const ClipboardContent*>(user);
    // index is the info that set_all gave each target entry, so it picks the item directly; an
    // index out of range leaves data unset.
    if (index >= content.size()) return;
    const ClipboardItem& item = content[index];
    // An item with no recorded type is served under the requested target's name.
    const GdkAtom type = item.type.empty() ? gtk_selection_data_get_target(data) : gdk_atom_intern(item.type.c_str(), FALSE);
    gtk_selection_data_set(data, type, item.unit_bits, reinterpret_cast<const guchar*>(item.bytes.data()),
                           static_cast<gint>(item.bytes.size()));
}

}  // namespace

GtkClipboard::GtkClipboard(WindowShell& shell, std::chrono::milliseconds read_timeout, std::chrono::milliseconds whole_read_timeout)
    : shell_(shell), read_timeout_(read_timeout), whole_read_timeout_(whole_read_timeout) {}

Expected<std::optional<std::string>, std::string> GtkClipboard::read_text() {
    // On the main thread a missing display is reported up front; elsewhere request_text finds it
    // and the read returns no text.
    if (shell_.on_main_thread() && system_clipboard() == nullptr) return Unexpected(kNoDisplay);
    auto read = std::make_shared<Request>();
    if (!await(shell_, read, read_timeout_, request_text))
        return Unexpected("the clipboard's owner did not answer within " + std::to_string(read_timeout_.count()) + " ms");
    std::lock_guard lock(read->mutex);
    return read->text;
}

Expected<ClipboardContent, std::string> GtkClipboard::read_all(std::size_t limit) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + whole_read_timeout_;
    const auto owned = call_on_main(shell_, clipboard_has_owner);
    if (!owned) return Unexpected(kNoDisplay);
    // No owner is not an error: the content is simply empty.
    if (!*owned) return ClipboardContent{};
    // Each request waits its own bound, and all of them together the whole one.
    auto ask = [&](const std::string& target) -> Expected<std::shared_ptr<Request>, std::string> {
        // Time left in the whole read. With a 1000 ms whole bound and 300 ms per request, a
        // request starting at 850 ms gets 150 ms; once the time is spent, a request is still
        // started but given none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        auto request = std::make_shared<Request>();
        if (!await(shell_, request, std::min(read_timeout_, left), [target](std::shared_ptr<Request> r) { request_target(std::move(r), target); }))
            return Unexpected("the clipboard's owner did not hand over " + target + " in time");
        return request;
    };
    auto listed = ask("TARGETS");
    if (!listed) return Unexpected(listed.error());
    std::vector<std::string> targets;
    {
        std::lock_guard lock((*listed)->mutex);
        if (!(*listed)->targets) return Unexpected(std::string("the clipboard's owner does not say what it holds"));
        targets = std::move(*(*listed)->targets);
    }
    ClipboardContent content;
    std::size_t total = 0;
    for (const auto& target : targets) {
        // Meta targets are skipped, and a target listed twice is asked for once.
        if (is_meta_target(target)) continue;
        if (std::any_of(content.begin(), content.end(), [&](const ClipboardItem& i) { return i.format == target; })) continue;
        auto answer = ask(target);
        if (!answer) return Unexpected(answer.error());
        std::lock_guard lock((*answer)->mutex);
        // A form the owner lists but refuses to hand over is one nobody can have.
        if (!(*answer)->item) continue;
        // The limit counts all forms together and fails on the first form that takes the sum past
        // it: with a limit of 1000, forms of 600 and 500 bytes fail on the second.
        total += (*answer)->item->bytes.size();
        if (total > limit) return Unexpected("the clipboard holds more than " + std::to_string(limit) + " bytes");
        ClipboardItem item = std::move(*(*answer)->item);
        // The name comes from the TARGETS list, not from the answer's target atom.
        item.format = target;
        content.push_back(std::move(item));
    }
    return content;
}

Status GtkClipboard::set_text(std::string_view text) {
    // Checked before the clipboard is touched, so invalid text never replaces what it holds.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return Unexpected(std::string("the text is not valid UTF-8"));
    return call_on_main(shell_, [&]() -> Status {
        ::GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) return Unexpected(kNoDisplay);
        // GTK keeps its own copy and serves it while we own the selection.
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        return {};
    });
}

Status GtkClipboard::set_all(const ClipboardContent& content) {
    // Empty content clears the clipboard instead of owning it with no targets.
    if (content.empty()) return clear();
    return call_on_main(shell_, [&]() -> Status {
        ::GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) return Unexpected(kNoDisplay);
        std::vector<GtkTargetEntry> targets;
        // Each entry's info is its index in content, which serve receives to pick the item.
        for (std::size_t i = 0; i < content.size(); ++i)
            targets.push_back({const_cast<gchar*>(content[i].format.c_str()), 0, static_cast<guint>(i)});
        // Our own copy, served until another program takes the clipboard.
        auto* kept = new ClipboardContent(content);
        // Once GTK takes the data, the clear callback deletes the kept copy when ownership ends.
        const bool owned = gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), serve,
                                                       +[](::GtkClipboard*, gpointer user) { delete static_cast<ClipboardContent*>(user); },
                                                       kept) != FALSE;
        if (!owned) {
            // A refused take-over leaves kept with us, so it is deleted here.
            delete kept;
            return Unexpected(std::string("the clipboard could not be taken over"));
        }
        return {};
    });
}

Status GtkClipboard::clear() {
    return call_on_main(shell_, [&]() -> Status {
        ::GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) return Unexpected(kNoDisplay);
        // Owning the selection with no text to offer empties it, whoever had it.
        // GTK wants at least one target: a private one that serves nothing.
        static const GtkTargetEntry nothing[] = {{const_cast<gchar*>(kEmptyTarget), 0, 0}};
        // The callbacks do nothing and the user data is null: there is nothing to serve or free.
        const bool owned = gtk_clipboard_set_with_data(
                               clipboard, nothing, 1, +[](::GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
                               +[](::GtkClipboard*, gpointer) {}, nullptr) != FALSE;
        if (!owned) return Unexpected(std::string("the clipboard could not be taken over"));
        return {};
    });
}

}  // namespace penvasto::platform::linux_desktop
