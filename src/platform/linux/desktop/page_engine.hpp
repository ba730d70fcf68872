#pragma once
// The pages' script engine runs without its compilers. Our two pages run a few
// small scripts on events; compiling them buys nothing a user could notice and
// costs the web process megabytes of compiler code and executable memory.
// WebKit takes engine options only from the environment its web process
// inherits, so they are put there; programs started from here get the user's
// environment.
#include <gio/gio.h>

namespace penvasto::platform::linux_desktop {

// Before any thread starts: setenv is not safe beside other threads. An option
// the environment already holds stays as it is.
void set_page_engine_options();

// The environment for a program started from here, without what this process
// set for its pages. Free with g_strfreev.
gchar** environment_for_other_programs();

// The same for programs started through `context`.
void leave_page_engine_options_out(GAppLaunchContext* context);

}  // namespace penvasto::platform::linux_desktop
