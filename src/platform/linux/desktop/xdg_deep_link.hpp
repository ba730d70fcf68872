#pragma once
// Links of the program's URL scheme: registered per user as a desktop entry
// (x-scheme-handler/<scheme>) made the default through xdg-mime. The desktop
// then starts the program with the link; a running copy gets it as a second
// start's arguments.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/deep_link.hpp"
#include "platform/window_shell.hpp"

namespace penvasto::platform::linux_desktop {

class XdgDeepLink final : public DeepLink {
public:
    // `own_args`: this process's command line. When the desktop started the
    // program for a link, it is raised once the listener is installed.
    // `executable`: what the desktop entry starts; empty for this process's own.
    XdgDeepLink(WindowShell& shell, std::vector<std::string> own_args, std::string executable = {});

    // The scheme counts as registered for the arguments' test at once; its
    // desktop entry is written before this returns, with a failure returned.
    // Making the entry the desktop's default finishes later, on the main loop.
    Status register_scheme(std::string_view scheme) override;
    void handle_arguments(const std::vector<std::string>& args) override;
    void listen_new_url(std::function<void(std::string_view payload)> listener) override;

private:
    bool is_our_link(const std::string& arg) const;
    void start_defaults_later();
    void run_next_default();

    WindowShell& shell_;
    std::vector<std::string> own_args_;
    std::string executable_;
    std::vector<std::string> schemes_;
    std::function<void(std::string_view)> listener_;
    std::deque<std::vector<std::string>> defaults_;  // xdg-mime runs still to start
    bool tool_running_ = false;  // or waiting to start
};

}  // namespace penvasto::platform::linux_desktop
