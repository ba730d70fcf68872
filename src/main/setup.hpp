#pragma once
#include "core/expected.hpp"
#include "platform/window_shell.hpp"

namespace penvasto {

class App;

// The windows, as set-up creates them (hidden; shown and placed later).
platform::WindowOptions bubble_window_options();
platform::WindowOptions chat_window_options();

// The program's one start-up step, on the main thread when the loop starts:
// settings, state, windows, tray, shortcut, welcome, URL scheme, caret
// tracker, update task. An error ends the program.
Status setup_app(App& app);

}  // namespace penvasto
