#pragma once
// Runs a piece of GTK work on the main thread and hands its result back; a
// caller on another thread waits through the shell.
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/window_shell.hpp"

namespace penvasto::platform::linux_desktop {

template <class F> auto call_on_main(WindowShell& shell, F&& work) -> std::invoke_result_t<F> {
    using Result = std::invoke_result_t<F>;
    if (shell.on_main_thread()) return work();
    std::optional<Result> result;
    shell.run_on_main_and_wait([&] { result.emplace(work()); });
    return std::move(*result);
}

}  // namespace penvasto::platform::linux_desktop
