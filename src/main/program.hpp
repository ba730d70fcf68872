#pragma once
// The program's entry in portable form: the desktop layer builds the platform
// objects and hands them over; everything after that is here.
#include <optional>
#include <string>

#include "builtin_config/builtin_config.hpp"
#include "core/expected.hpp"
#include "main/app.hpp"

namespace penvasto {

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it. The error is the whole fatal message.
Expected<BuiltinConfig, std::string> build_config_on_large_stack(EmbeddedAssets assets);

// Installs the handlers on the platform objects (second start, shortcut,
// page commands, page loads) and runs the shell's loop with setup_app as its
// set-up step. Answers the exit status; fatal failures end the process.
int run_program(App& app);

// The same for the real program: the configuration first, then an App that
// lives as long as the process (detached threads hold it).
int run_program(Platform platform, EmbeddedAssets assets, std::optional<platform::Icon> default_window_icon);

}  // namespace penvasto
