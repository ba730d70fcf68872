/*
 * FakeWindowShell guards its windows, call logs, events, channels and end records with mutex_, and
 * the work handed to the main thread with a separate queue_mutex_. Queued work runs with neither
 * lock held, so it can call window operations and run_on_main. Window operations go into both
 * calls_ and timeline_, and emits go into timeline_ and emitted_ only, so timeline() shows how the
 * two interleave. The main thread is the one main_id_ names: the constructing thread, or the loop
 * thread between start_main_loop and stop_main_loop. FakeResponder keeps every resolve and reject,
 * and Emitted is one recorded event.
 */
#pragma once
// The window shell as the tests play it: windows by label with their options
// and visibility, every operation and event recorded, page calls delivered to
// the installed handler, and a main thread that is the test's own thread
// (work handed to it waits for pump()) or a loop thread of the fake's.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_channel.hpp"
#include "fakes/journal.hpp"
#include "platform/window_shell.hpp"

namespace penvasto::testing {

// Counts every answer, so a test sees a call answered twice.
class FakeResponder final : public platform::Responder {
public:
    // Both kinds of answer go into one list, so a resolve followed by a reject gives count() == 2.
    void resolve(const Json& value) override { add(true, value); }
    void reject(const Json& value) override { add(false, value); }

    int count() {
        std::lock_guard g(mutex_);
        return static_cast<int>(answers_.size());
    }
    // The one answer: (fulfilled, value).
    std::pair<bool, Json> answer() {
        std::lock_guard g(mutex_);
        // Gives the first answer only. With none yet it returns (false, "<no answer>"), which
        // looks like a rejection, so check count() to tell the two apart.
        return answers_.empty() ? std::pair<bool, Json>{false, Json("<no answer>")} : answers_.front();
    }

private:
    void add(bool ok, const Json& value) {
        std::lock_guard g(mutex_);
        answers_.emplace_back(ok, value);
    }
    std::mutex mutex_;
    std::vector<std::pair<bool, Json>> answers_;
};

// The defaulted equality lets a test compare the whole emitted() list with an expected vector.
struct Emitted {
    std::string target;  // "*" for every page, else the window's label
    std::string event;
    Json payload;
    bool operator==(const Emitted&) const = default;
};

class FakeWindowShell final : public platform::WindowShell {
public:
    // main_id_ starts as the constructing thread, so work run by pump() from that thread sees
    // on_main_thread() as true.
    explicit FakeWindowShell(Journal* journal = nullptr) : journal_(journal), main_id_(std::this_thread::get_id()) {}
    // Joins the loop thread, if there is one, before the queue and the other members are
    // destroyed.
    ~FakeWindowShell() override { stop_main_loop(); }

    // --- scripting ---------------------------------------------------------------
    std::set<std::string> fail_create;  // labels whose creation fails
    // Checked before the window lookup, so is_visible fails even for a label that does not exist.
    bool fail_visibility = false;
    // Checked after the lookup, so a missing window still reports "window not found".
    bool fail_window_ops = false;
    // The event is still recorded in emitted() and the timeline before the error is returned.
    bool fail_emit = false;
    // The attempt still goes into ends(), but no code is stored, so run returns 0 unless an
    // earlier request went through.
    bool fail_request_exit = false;
    // Like fail_window_ops, tested only after the window has been found.
    bool fail_outer_size = false;
    // One monitor by default; tests replace the list to script other layouts.
    std::vector<platform::MonitorRect> monitor_list{platform::MonitorRect{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
    // Checked only after setup has succeeded, so the windows setup made are still there when run
    // fails.
    std::optional<std::string> run_error;  // the loop fails after set-up
    // Called before the lock is taken and before fail_create is checked, so it may call back into
    // the shell and it also sees creations that go on to fail.
    std::function<void(const platform::WindowOptions&)> on_create;  // sees each creation first
    // Every appearance handed to the toolkit, with the number of windows there were then.
    std::vector<std::pair<std::string, std::size_t>> native_appearances;

    // --- running --------------------------------------------------------------------
    Expected<int, std::string> run(std::function<Status()> setup) override {
        // Setup runs on the caller's thread and run returns right after it, so any request_exit
        // must happen inside setup. The result is the last code stored: request_exit(3) then
        // request_exit(5) gives 5, and none gives 0.
        note(journal_, "shell.run");
        if (auto done = setup(); !done) return Unexpected(done.error());
        if (run_error) return Unexpected(*run_error);
        std::lock_guard g(mutex_);
        return exit_requests_.empty() ? 0 : exit_requests_.back();
    }
    // Stored without a lock, so it is set before pages are delivered.
    void set_command_handler(platform::CommandHandler handler) override {
        note(journal_, "shell.set_command_handler");
        command_handler_ = std::move(handler);
    }
    void set_page_loaded_handler(std::function<void(std::string_view)> handler) override {
        note(journal_, "shell.set_page_loaded_handler");
        page_loaded_ = std::move(handler);
    }

    // A page call as the shell delivers it, including its rejection of names
    // the handler does not take.
    void deliver(platform::PageCall call) {
        // The responder and the name are copied before the call is moved into the handler. With no
        // handler, or one that returns false, the shell rejects the call itself, so a handler that
        // answers and then returns false shows up as count() == 2.
        auto responder = call.responder;
        const std::string name = call.name;
        if (!command_handler_ || !command_handler_(std::move(call))) responder->reject("Command " + name + " not found");
    }
    void page_loaded(std::string_view label) {
        // Without a handler the notice is dropped.
        if (page_loaded_) page_loaded_(label);
    }

    // --- windows -----------------------------------------------------------------------
    struct Window {
        // visible starts from options.visible, and position and size stay empty until set_position
        // or set_size.
        platform::WindowOptions options;
        bool visible = false;
        std::optional<platform::PhysicalPosition> position;
        std::optional<platform::PhysicalSize> size;
    };

    void set_native_appearance(std::string_view appearance) override {
        std::lock_guard g(mutex_);
        native_appearances.emplace_back(appearance, windows_.size());
    }

    Status create_window(const platform::WindowOptions& options) override {
        // The journal note comes before on_create and before any failure.
        note(journal_, "shell.create_window " + options.label);
        if (on_create) on_create(options);
        std::lock_guard g(mutex_);
        // A failing label is not added, so later operations on it report "window not found".
        if (fail_create.contains(options.label)) return Unexpected("could not create window " + options.label);
        // A second creation with the same label replaces the window, clearing its position and
        // size.
        windows_[options.label] = Window{options, options.visible, {}, {}};
        return {};
    }
    bool has_window(std::string_view label) override {
        std::lock_guard g(mutex_);
        // Not recorded in calls_ or the timeline, unlike the other queries.
        return windows_.contains(std::string(label));
    }
    Expected<bool, std::string> is_visible(std::string_view label) override {
        std::lock_guard g(mutex_);
        // Recorded before either failure, so a failed query still appears in window_calls().
        record("is_visible", label);
        if (fail_visibility) return Unexpected(std::string("visibility unknown"));
        auto w = find(label);
        if (!w) return Unexpected(std::string("window not found"));
        return w->visible;
    }
    Status show(std::string_view label) override {
        // show and show_unfocused change the window the same way; only the recorded name tells
        // them apart.
        return op("show", label, [](Window& w) { w.visible = true; });
    }
    Status show_unfocused(std::string_view label) override {
        return op("show_unfocused", label, [](Window& w) { w.visible = true; });
    }
    Status hide(std::string_view label) override {
        return op("hide", label, [](Window& w) { w.visible = false; });
    }
    Status center(std::string_view label) override {
        // center and set_focus leave the window unchanged and are only recorded.
        return op("center", label, [](Window&) {});
    }
    Status set_focus(std::string_view label) override {
        return op("set_focus", label, [](Window&) {});
    }
    Status set_position(std::string_view label, platform::PhysicalPosition position) override {
        return op("set_position", label, [&](Window& w) { w.position = position; });
    }
    Status set_size(std::string_view label, platform::PhysicalSize size) override {
        return op("set_size", label, [&](Window& w) { w.size = size; });
    }
    Expected<platform::PhysicalSize, std::string> outer_size(std::string_view label) override {
        std::lock_guard g(mutex_);
        record("outer_size", label);
        auto w = find(label);
        if (!w) return Unexpected(std::string("window not found"));
        if (fail_outer_size) return Unexpected(std::string("size unknown"));
        // Without an earlier set_size, this returns a default-constructed PhysicalSize.
        return w->size.value_or(platform::PhysicalSize{});
    }

    // The system closed the window.
    void destroy_window(std::string_view label) {
        std::lock_guard g(mutex_);
        // Not recorded. A missing label does nothing, and the window's channels stay in channels_.
        windows_.erase(std::string(label));
    }
    std::optional<Window> window(std::string_view label) {
        std::lock_guard g(mutex_);
        auto w = find(label);
        // Returns a copy, so the test can read it after the lock is released.
        return w ? std::optional<Window>(*w) : std::nullopt;
    }
    // Window operations in order, as "show chat", "center chat", ...
    std::vector<std::string> window_calls() {
        std::lock_guard g(mutex_);
        return calls_;
    }
    // Window operations and events together in order, events as "emit chat assistant-opening"
    // ("*" for every page).
    std::vector<std::string> timeline() {
        std::lock_guard g(mutex_);
        return timeline_;
    }

    // --- events and channels ---------------------------------------------------------------
    Status emit_all(std::string_view event, const nlohmann::json& payload) override {
        // "*" marks an event meant for every page.
        return emit("*", event, payload);
    }
    Status emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        return emit(std::string(label), event, payload);
    }
    std::vector<Emitted> emitted() {
        std::lock_guard g(mutex_);
        return emitted_;
    }
    std::shared_ptr<platform::Channel> channel(std::string_view window, std::uint64_t id) override {
        std::lock_guard g(mutex_);
        // Keyed by (window, id). The first request creates the channel, and later ones return the
        // same pointer, so the program and the test share one FakeChannel.
        auto& ch = channels_[{std::string(window), id}];
        if (!ch) ch = std::make_shared<FakeChannel>();
        return ch;
    }
    std::shared_ptr<FakeChannel> fake_channel(std::string_view window, std::uint64_t id) {
        // Only FakeChannel objects are ever stored in channels_, so the cast holds.
        return std::static_pointer_cast<FakeChannel>(channel(window, id));
    }

    // --- the main thread -----------------------------------------------------------------
    bool on_main_thread() const override { return std::this_thread::get_id() == main_id_.load(); }
    void run_on_main(std::function<void()> work) override {
        // Only queues, even when called on the main thread; the work waits for pump() or the loop
        // thread.
        std::lock_guard g(queue_mutex_);
        queue_.push_back(std::move(work));
        queue_cv_.notify_all();
    }
    // Runs the handed-over work on the calling thread (the test playing the
    // main thread) until none is left.
    int pump() {
        int ran = 0;
        // The queue is checked again after each item, so work queued by running work also runs in
        // this same pump; next_work releases the lock before the work runs.
        while (auto work = next_work()) {
            (*work)();
            ++ran;
        }
        return ran;
    }
    // A thread of the fake's plays the main thread until stop_main_loop().
    void start_main_loop() {
        // The promise makes the call wait until the loop thread has set main_id_, so
        // on_main_thread() is right as soon as this returns. started stays on this stack until
        // ready.wait() returns, which is after set_value.
        std::promise<void> started;
        auto ready = started.get_future();
        loop_ = std::thread([this, &started] {
            main_id_ = std::this_thread::get_id();
            started.set_value();
            for (;;) {
                std::function<void()> work;
                {
                    std::unique_lock g(queue_mutex_);
                    queue_cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
                    // Returns only once the queue is empty, so work queued before stop_main_loop
                    // still runs before the thread ends.
                    if (queue_.empty()) return;
                    work = std::move(queue_.front());
                    queue_.pop_front();
                }
                work();
            }
        });
        ready.wait();
    }
    void stop_main_loop() {
        // Returns at once when no loop was started; the destructor relies on this.
        if (!loop_.joinable()) return;
        {
            std::lock_guard g(queue_mutex_);
            stop_ = true;
            queue_cv_.notify_all();
        }
        loop_.join();
        // The main thread becomes the thread that stopped the loop, so pump() from there counts as
        // main again.
        main_id_ = std::this_thread::get_id();
    }
    // Runs `work` on the main thread and waits, from the test's thread.
    void on_main(std::function<void()> work) { run_on_main_and_wait(std::move(work)); }

    std::vector<platform::MonitorRect> monitors() override {
        std::lock_guard g(mutex_);
        // Recorded without a label, as the single word "monitors".
        calls_.emplace_back("monitors");
        timeline_.emplace_back("monitors");
        return monitor_list;
    }

    // --- ends -------------------------------------------------------------------------
    Status request_exit(int code) override {
        std::lock_guard g(mutex_);
        // The attempt is recorded before the failure check, so ends() lists failed requests as
        // well.
        ends_.push_back("request_exit " + std::to_string(code));
        if (fail_request_exit) return Unexpected(std::string("event loop gone"));
        exit_requests_.push_back(code);
        return {};
    }
    // exit_now and restart are only recorded; nothing stops.
    void exit_now(int code) override {
        std::lock_guard g(mutex_);
        ends_.push_back("exit_now " + std::to_string(code));
    }
    void restart() override {
        std::lock_guard g(mutex_);
        ends_.push_back("restart");
    }
    std::vector<std::string> ends() {
        std::lock_guard g(mutex_);
        return ends_;
    }

private:
    // The caller must hold mutex_.
    void record(std::string_view what, std::string_view label) {
        calls_.push_back(std::string(what) + " " + std::string(label));
        timeline_.push_back(calls_.back());
    }
    Window* find(std::string_view label) {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : &it->second;
    }
    // Order: record, then look up the window, then test fail_window_ops, then apply the change.
    // Every attempt is logged, and a missing window takes precedence over the scripted failure.
    template <class F> Status op(std::string_view what, std::string_view label, F change) {
        std::lock_guard g(mutex_);
        record(what, label);
        Window* w = find(label);
        if (!w) return Unexpected(std::string("window not found"));
        if (fail_window_ops) return Unexpected(std::string("window operation failed"));
        change(*w);
        return {};
    }
    Status emit(std::string target, std::string_view event, const Json& payload) {
        std::lock_guard g(mutex_);
        // Recorded before fail_emit is tested, so a failed emit still appears in timeline() and
        // emitted().
        timeline_.push_back("emit " + target + " " + std::string(event));
        emitted_.push_back(Emitted{std::move(target), std::string(event), payload});
        if (fail_emit) return Unexpected(std::string("emit failed"));
        return {};
    }
    // The lock is held only to pop the item, so the work itself runs unlocked.
    std::optional<std::function<void()>> next_work() {
        std::lock_guard g(queue_mutex_);
        if (queue_.empty()) return std::nullopt;
        auto work = std::move(queue_.front());
        queue_.pop_front();
        return work;
    }

    Journal* journal_;
    std::mutex mutex_;
    std::map<std::string, Window> windows_;
    std::vector<std::string> calls_;
    std::vector<std::string> timeline_;
    std::vector<Emitted> emitted_;
    std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<FakeChannel>> channels_;
    std::vector<int> exit_requests_;
    std::vector<std::string> ends_;
    platform::CommandHandler command_handler_;
    std::function<void(std::string_view)> page_loaded_;

    // Written by the loop thread and by stop_main_loop, and read from any thread through
    // on_main_thread.
    std::atomic<std::thread::id> main_id_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<std::function<void()>> queue_;
    // Guarded by queue_mutex_ and read in the loop's wait condition.
    bool stop_ = false;
    std::thread loop_;
};

}  // namespace penvasto::testing
