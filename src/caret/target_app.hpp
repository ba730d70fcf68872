#pragma once
// The application that holds the caret, and whether the user hid it.
#include <optional>
#include <string_view>
#include <vector>

#include "caret/caret_types.hpp"
#include "platform/desktop_windows.hpp"
#include "settings/settings.hpp"

namespace penvasto {

// id: the executable's file name, lower-cased; name: the file name without its
// last extension. Absent for a path without a file name.
std::optional<TargetApp> target_app_from_path(std::string_view path);
// Absent when the process's executable cannot be read.
std::optional<TargetApp> target_app_of_process(platform::DesktopWindows& windows, platform::ProcessId process);

// An entry ending in "*" matches ids that begin with the rest (both
// lower-cased in full); any other entry matches the whole id under ASCII
// case folding.
bool is_hidden_app(const std::vector<HiddenApp>& entries, const TargetApp& app);

}  // namespace penvasto
