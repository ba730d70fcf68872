#pragma once
// The window shell: the main-thread event loop, the web-view windows by
// label, events and page commands, channels, hand-over to the main thread,
// monitors and the ends of the process.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "platform/channel.hpp"
#include "platform/event_emitter.hpp"
#include "platform/geometry.hpp"
#include "platform/page_call.hpp"

namespace penvasto::platform {

// Everything a window is created with. Unlisted choices are the shell's own;
// no position is given, the program places windows when it shows them.
struct WindowOptions {
    std::string label;
    std::string page;  // file name in the embedded front end
    std::string title;
    LogicalSize inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool visible = false;
    bool focused = true;
    bool focusable = true;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool visible_on_all_workspaces = false;
    bool accept_first_mouse = false;
    bool operator==(const WindowOptions&) const = default;
};

// Returns true when the call was taken (answered now or later); false leaves
// it to the shell, which rejects it as an unknown command.
using CommandHandler = std::function<bool(PageCall call)>;

class WindowShell : public EventEmitter {
public:
    // Builds the windows' loop on the calling (main) thread, calls `setup`
    // once there and then dispatches until the program ends. Answers the exit
    // status, or the error that stopped the loop (setup's error included).
    virtual Expected<int, std::string> run(std::function<Status()> setup) = 0;

    // Installed before run; called on the main thread for every page call
    // that is not one of the shell's own operations.
    virtual void set_command_handler(CommandHandler handler) = 0;
    // Installed before run; called on the main thread when a window's page has
    // loaded and its scripts are listening.
    virtual void set_page_loaded_handler(std::function<void(std::string_view label)> handler) = 0;

    // --- windows, by label; operations on a missing window fail -----------
    virtual Status create_window(const WindowOptions& options) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Expected<bool, std::string> is_visible(std::string_view label) = 0;
    virtual Status show(std::string_view label) = 0;
    // Shows the window while the window in front keeps the keyboard focus
    // (set_focus gives it to the window later), once the events emitted
    // before have reached its page.
    virtual Status show_unfocused(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
    virtual Status center(std::string_view label) = 0;
    virtual Status set_focus(std::string_view label) = 0;
    virtual Status set_position(std::string_view label, PhysicalPosition position) = 0;
    virtual Status set_size(std::string_view label, PhysicalSize size) = 0;
    virtual Expected<PhysicalSize, std::string> outer_size(std::string_view label) = 0;

    // --- events: emit_all (EventEmitter) and to one window's page ------------
    virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

    // A command's channel to the page of `window`. Sends fail once the page
    // no longer holds it (reloaded or closed).
    virtual std::shared_ptr<Channel> channel(std::string_view window, std::uint64_t id) = 0;

    // --- the main thread --------------------------------------------------------
    virtual bool on_main_thread() const = 0;
    // Queues `work` for the main thread and returns at once.
    virtual void run_on_main(std::function<void()> work) = 0;
    // Runs `work` on the main thread and returns when it is done; on the main
    // thread it runs at once. The caller must hold no lock the work may take.
    virtual void run_on_main_and_wait(std::function<void()> work) {
        if (on_main_thread()) return work();
        std::promise<void> done;
        run_on_main([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    virtual std::vector<MonitorRect> monitors() = 0;

    // The panel's appearance ("system", "light" or "dark") for what the pages borrow from the
    // toolkit and cannot style themselves, such as a select's open list. Main thread only.
    virtual void set_native_appearance(std::string_view /*appearance*/) {}

    // --- ends of the process ----------------------------------------------------
    // Asks the loop to end with `code`; fails when the loop cannot be reached.
    virtual Status request_exit(int code) = 0;
    // Clean-up before exit, then ends the process at once with `code`.
    virtual void exit_now(int code) = 0;
    // Clean-up before exit, starts a new copy of the executable, ends this one.
    virtual void restart() = 0;
};

}  // namespace penvasto::platform
