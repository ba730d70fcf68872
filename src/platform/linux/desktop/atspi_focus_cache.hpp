#pragma once
// The focused text object of the desktop, learnt over the AT-SPI 2 bus with GDBus.
//
// Events (focus, caret, text, selection) are received on a thread of our own with its own
// GLib main context; they only mark what changed. The thread that asks (the caret tracker)
// refreshes what is marked, so a pass at an unchanged caret makes no D-Bus call. Every call
// carries a time-out, and an application that lets one run out is left alone for a while, so
// a hung application costs one time-out, not one per pass. We speak the bus protocol
// directly instead of through libatspi: the GTK accessibility bridge of our own windows uses
// libatspi's process-wide state, and its main context is the GTK main thread's.
#include <gio/gio.h>

#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/expected.hpp"
#include "platform/linux/desktop/focus_wake.hpp"
#include "platform/linux/desktop/atspi_reading.hpp"
#include "platform/text_accessibility.hpp"

namespace penvasto::platform::linux_desktop {

// An accessible object: the bus name of its application and its object path.
struct AccessibleRef {
    std::string bus;
    std::string path;
    bool operator==(const AccessibleRef&) const = default;
    bool empty() const { return bus.empty(); }
};

// What the tracker needs of the focused object, as of the last refresh.
struct FocusedText {
    AccessibleRef ref;
    std::uint32_t pid = 0;
    std::uint32_t role = 0;
    std::uint64_t states = 0;  // bit n: AtspiStateType n
    bool has_text = false;
    int caret_offset = -1;
    std::optional<AtspiBox> caret;  // physical screen pixels, as are the two below
    std::optional<AtspiBox> line;   // the caret's line, without its line break
    std::optional<AtspiBox> bounds; // the object's own extents, read only when there is no caret
    // A paragraph of a document made of one text object per paragraph (a word processor): its
    // whole text is the document's.
    std::optional<AccessibleRef> document;
};

struct TextSelection {
    int start = 0;
    int end = 0;
    std::string text;
};

class AtspiFocusCache {
public:
    // The active window's content on the screen (physical pixels, without the shadow of
    // decorations a toolkit draws itself): for toolkits that answer only in window coordinates
    // (GTK 4) and to learn an application's scale factor.
    using WindowContent = std::function<std::optional<ScreenBox>()>;

    // Starts the event thread, which connects to the accessibility bus (its address from the
    // session bus) without making the caller wait; until then every answer is absent.
    // `wake`, when given, is signalled once connected and whenever the focus moves or the
    // focused object's states change. `on_problem`, when given, is told on the event thread
    // why there is no connection.
    static std::unique_ptr<AtspiFocusCache> start(WindowContent window_content, std::shared_ptr<FocusWake> wake = nullptr,
                                                  std::function<void(const std::string&)> on_problem = {});
    ~AtspiFocusCache();
    AtspiFocusCache(const AtspiFocusCache&) = delete;
    AtspiFocusCache& operator=(const AtspiFocusCache&) = delete;

    // The focused object when it belongs to process `pid`; `window_generation` changes when the
    // active window changed or moved (its screen coordinates are then read again). Makes no
    // D-Bus call when nothing was marked since the last answer.
    std::optional<FocusedText> focused(std::uint32_t pid, std::uint64_t window_generation);

    // The next answer reads the caret again, as if the application had reported a change.
    void mark_caret_stale();

    // Reads for text capture; each call bounded by the read time-out. Absent on failure.
    std::optional<TextSelection> selection(const AccessibleRef& ref);
    std::optional<std::string> whole_text(const AccessibleRef& ref);
    // The text of a document made of paragraph objects, one line each.
    std::optional<std::string> document_text(const AccessibleRef& document);

    // Why no text element will ever be found (a clear text when there is no bus), or empty once
    // connected and registered for events.
    std::shared_future<std::string> connected() const { return connected_; }

    // Counts D-Bus calls made for the tracker, for the benchmark and tests.
    std::uint64_t calls_made() const { return calls_.load(); }

private:
    explicit AtspiFocusCache(WindowContent window_content) : window_content_(std::move(window_content)) {}
    // On the event thread, through `session` to the bus's address (or, without it, from the
    // environment); empty when connected.
    std::string connect(GDBusConnection* session);
    static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                          const char* member, GVariant* parameters, gpointer self);
    void on_event(const char* sender, const char* path, const char* member, GVariant* parameters);
    GVariant* call(const AccessibleRef& ref, const char* interface, const char* method, GVariant* args,
                   const char* reply_type, int timeout_ms);
    std::optional<std::uint32_t> pid_of(const std::string& bus);
    std::optional<std::uint64_t> states_of(const AccessibleRef& ref);
    // False when the object did not answer all it was asked (not on the bus yet, gone, slow).
    bool refresh_object(FocusedText& text);
    void refresh_caret(FocusedText& text);
    // `cut_short`: an application did not answer in time, so "none" tells nothing yet.
    std::optional<AccessibleRef> discover_focus(std::uint32_t pid, bool& cut_short);
    std::optional<AtspiBox> character_box(const FocusedText& text, int offset, const CoordMapping& mapping);
    std::optional<AtspiBox> extents(const AccessibleRef& ref, const char* interface, const char* method,
                                    GVariant* args, const char* reply_type);
    CoordMapping mapping_for(const FocusedText& text);
    std::optional<AccessibleRef> document_of(const AccessibleRef& paragraph);
    bool stalled(const std::string& bus);

    WindowContent window_content_;
    std::shared_ptr<FocusWake> wake_;
    std::atomic<GDBusConnection*> bus_ = nullptr;  // set once connected and registered
    std::promise<std::string> connect_outcome_;
    std::shared_future<std::string> connected_ = connect_outcome_.get_future().share();
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<std::uint64_t> timeouts_{0};
    guint subscription_ = 0;

    std::mutex refresh_lock_;  // one refresh at a time; never taken by the event thread
    FocusedText cached_;            // the last answer's object, kept to refresh only what changed
    bool cached_present_ = false;   // the last answer was an object, not "none"
    std::uint32_t cached_pid_ = 0;
    std::uint64_t cached_generation_ = 0;
    std::optional<std::pair<std::uint32_t, std::uint64_t>> discovered_for_;
    std::optional<CoordMapping> mapping_;  // for cached_pid_ and cached_generation_
    std::chrono::steady_clock::time_point caret_read_at_;  // the last read of the caret
    AccessibleRef last_text_;              // the last focused object with a text
    // until when a caret that had an offset but no box is read again on every pass
    std::optional<std::chrono::steady_clock::time_point> missing_box_until_;
    CaretSettle window_settle_;  // the caret read again after a window change
    bool incomplete_ = false;  // the last answer lacks what a call that ran out of time would have told

    std::mutex lock_;  // guards everything below; held only to copy or mark, never across a call
    AccessibleRef event_focus_;     // last object that reported gaining the focus
    bool focus_unread_ = false;     // event_focus_ could not be read at the last try
    AccessibleRef caret_mover_;     // last object other than the focus whose caret or text changed
    bool mover_fresh_ = false;      // caret_mover_ has changed since a pass last looked at it
    std::uint32_t asked_pid_ = 0;   // the application in front at the last pass
    bool object_dirty_ = true;      // the focused object changed (role, states, interfaces)
    bool caret_dirty_ = true;       // its caret, text or selection changed
    CaretSettle settle_;  // a field that may still scroll after a change
    std::map<std::string, bool> window_relative_;  // by bus: answers only in window coordinates
    std::map<std::string, double> scales_;          // by bus: the last scale its window sizes agreed on
    std::map<std::string, std::uint32_t> pids_;
    std::map<std::string, std::chrono::steady_clock::time_point> stalled_until_;
};

}  // namespace penvasto::platform::linux_desktop
