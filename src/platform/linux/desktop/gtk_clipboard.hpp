#pragma once
// The CLIPBOARD selection through GTK, on the main thread. Text we set stays
// available while this process lives (X has no clipboard of its own; the
// owner serves it). Reads wait a bounded time, so an owner that never answers
// cannot hang the caller.
#include <chrono>

#include "platform/clipboard.hpp"
#include "platform/window_shell.hpp"

namespace penvasto::platform::linux_desktop {

class GtkClipboard final : public Clipboard {
public:
    explicit GtkClipboard(WindowShell& shell, std::chrono::milliseconds read_timeout = std::chrono::milliseconds(1000));

    Expected<std::optional<std::string>, std::string> read_text() override;
    Status set_text(std::string_view text) override;
    // Leaves the clipboard empty, also when another program owned it.
    Status clear() override;

private:
    WindowShell& shell_;
    std::chrono::milliseconds read_timeout_;
};

}  // namespace penvasto::platform::linux_desktop
