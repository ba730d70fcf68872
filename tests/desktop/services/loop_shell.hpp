/*
 * Stands in for the program's window shell on GTK's main loop, so desktop services can be driven
 * with no windows. The constructor takes the constructing thread as the main thread and opens GTK,
 * throwing when no display is reachable. run() calls the setup callback, then blocks in gtk_main
 * until a quit queued by request_exit ends it. run_on_main posts work as a GLib idle source. Every
 * window method answers with the same error, or with false, nullptr or an empty list.
 */
#pragma once
// The main-thread half of a window shell on GTK's loop, for the services'
// desktop tests: hand-over to the main thread and the loop's end. It has no
// windows.
#include <gtk/gtk.h>

#include <stdexcept>
#include <thread>

#include "platform/window_shell.hpp"

namespace penvasto::testing {

class LoopShell final : public platform::WindowShell {
public:
    // main_ is the constructing thread, so on_main_thread only means the loop thread when the same
    // thread later calls run().
    LoopShell() : main_(std::this_thread::get_id()) {
        if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display");
    }

    Expected<int, std::string> run(std::function<Status()> setup) override {
        // A failing setup returns its error before gtk_main, so the loop never starts.
        if (auto done = setup(); !done) return Unexpected(done.error());
        gtk_main();
        return exit_code_;
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
    void run_on_main(std::function<void()> work) override {
        // Always queued, never run inside the caller, as the real shell does.
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer w) -> gboolean {
            (*static_cast<std::function<void()>*>(w))();
            // Removing the source after one call makes each job run once, and removal fires the
            // destroy callback that deletes the heap-held function.
            return G_SOURCE_REMOVE;
        }, new std::function<void()>(std::move(work)), +[](gpointer w) { delete static_cast<std::function<void()>*>(w); });
    }
    Status request_exit(int code) override {
        // exit_code_ is written on the loop thread, and run() reads it there after gtk_main
        // returns, so the code given here becomes run()'s result.
        run_on_main([this, code] {
            exit_code_ = code;
            gtk_main_quit();
        });
        return {};
    }

    // No windows here.
    void set_command_handler(platform::CommandHandler) override {}
    void set_page_loaded_handler(std::function<void(std::string_view)>) override {}
    Status create_window(const platform::WindowOptions&) override { return none(); }
    bool has_window(std::string_view) override { return false; }
    Expected<bool, std::string> is_visible(std::string_view) override { return none(); }
    Status show(std::string_view) override { return none(); }
    Status show_unfocused(std::string_view) override { return none(); }
    Status hide(std::string_view) override { return none(); }
    Status center(std::string_view) override { return none(); }
    Status set_focus(std::string_view) override { return none(); }
    Status set_position(std::string_view, platform::PhysicalPosition) override { return none(); }
    Status set_size(std::string_view, platform::PhysicalSize) override { return none(); }
    Expected<platform::PhysicalSize, std::string> outer_size(std::string_view) override { return none(); }
    Status emit_all(std::string_view, const Json&) override { return none(); }
    Status emit_to(std::string_view, std::string_view, const Json&) override { return none(); }
    std::shared_ptr<platform::Channel> channel(std::string_view, std::uint64_t) override { return nullptr; }
    std::vector<platform::MonitorRect> monitors() override { return {}; }
    // Ends the process at once, without leaving the loop or returning from run().
    void exit_now(int code) override { std::exit(code); }
    void restart() override {}

private:
    // Shared by every window method, so a test that reaches one sees one fixed message.
    static Unexpected<std::string> none() { return Unexpected(std::string("no windows in this test shell")); }
    std::thread::id main_;
    int exit_code_ = 0;
};

}  // namespace penvasto::testing
