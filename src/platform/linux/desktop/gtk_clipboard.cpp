#include "platform/linux/desktop/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/linux/desktop/main_thread_call.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

::GtkClipboard* system_clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display == nullptr ? nullptr : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

const std::string kNoDisplay = "the clipboard needs a display";

// One read; the answer may come after the reader gave up, so it is shared.
struct Read {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<std::string> text;

    static void start(std::shared_ptr<Read> read) {
        ::GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) return read->finish(nullptr);
        gtk_clipboard_request_text(
            clipboard,
            +[](::GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<Read>> self(static_cast<std::shared_ptr<Read>*>(data));
                (*self)->finish(text);
            },
            new std::shared_ptr<Read>(std::move(read)));
    }
    void finish(const char* answer) {
        std::lock_guard lock(mutex);
        if (answer != nullptr) text = answer;
        done = true;
        done_cv.notify_all();
    }
};

}  // namespace

GtkClipboard::GtkClipboard(WindowShell& shell, std::chrono::milliseconds read_timeout) : shell_(shell), read_timeout_(read_timeout) {}

Expected<std::optional<std::string>, std::string> GtkClipboard::read_text() {
    auto read = std::make_shared<Read>();
    const auto timeout = Unexpected("the clipboard's owner did not answer within " + std::to_string(read_timeout_.count()) + " ms");
    if (shell_.on_main_thread()) {
        if (system_clipboard() == nullptr) return Unexpected(kNoDisplay);
        // The answer is dispatched by this very loop: run it until the answer or the deadline.
        Read::start(read);
        bool expired = false;
        const guint timer = g_timeout_add(static_cast<guint>(read_timeout_.count()), +[](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        }, &expired);
        while (!expired) {
            {
                std::lock_guard lock(read->mutex);
                if (read->done) break;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        if (!expired) g_source_remove(timer);
        std::lock_guard lock(read->mutex);
        if (!read->done) return timeout;
        return read->text;
    }
    shell_.run_on_main([read] { Read::start(read); });
    std::unique_lock lock(read->mutex);
    if (!read->done_cv.wait_for(lock, read_timeout_, [&] { return read->done; })) return timeout;
    return read->text;
}

Status GtkClipboard::set_text(std::string_view text) {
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

Status GtkClipboard::clear() {
    return call_on_main(shell_, [&]() -> Status {
        ::GtkClipboard* clipboard = system_clipboard();
        if (clipboard == nullptr) return Unexpected(kNoDisplay);
        // Owning the selection with no text to offer empties it, whoever had it.
        // GTK wants at least one target: a private one that serves nothing.
        static const GtkTargetEntry nothing[] = {{const_cast<gchar*>("application/x-penvasto-empty"), 0, 0}};
        const bool owned = gtk_clipboard_set_with_data(
                               clipboard, nothing, 1, +[](::GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
                               +[](::GtkClipboard*, gpointer) {}, nullptr) != FALSE;
        if (!owned) return Unexpected(std::string("the clipboard could not be taken over"));
        return {};
    });
}

}  // namespace penvasto::platform::linux_desktop
