#pragma once
// The CLIPBOARD selection through GTK, on the main thread. Text we set stays
// available while this process lives (X has no clipboard of its own; the
// owner serves it). Reads wait a bounded time, so an owner that never answers
// cannot hang the caller; a whole read of every target is bounded as a whole too.
#include <chrono>

#include "platform/clipboard.hpp"
#include "platform/window_shell.hpp"

namespace penvasto::platform::linux_desktop {

class GtkClipboard final : public Clipboard {
public:
    explicit GtkClipboard(WindowShell& shell, std::chrono::milliseconds read_timeout = std::chrono::milliseconds(1000),
                          std::chrono::milliseconds whole_read_timeout = std::chrono::milliseconds(3000));

    Expected<std::optional<std::string>, std::string> read_text() override;
    Status set_text(std::string_view text) override;
    // Leaves the clipboard empty, also when another program owned it.
    Status clear() override;
    // Every target but those about the selection itself; a target the owner
    // refuses is one nobody can have and is left out.
    Expected<ClipboardContent, std::string> read_all(std::size_t limit) override;
    Status set_all(const ClipboardContent& content) override;

private:
    WindowShell& shell_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds whole_read_timeout_;
};

}  // namespace penvasto::platform::linux_desktop
