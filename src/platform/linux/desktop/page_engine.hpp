#pragma once
// The pages' script engine runs without its compilers. Our two pages run a few
// small scripts on events; compiling them buys nothing a user could notice and
// costs the web process megabytes of compiler code and executable memory.
// The pages are drawn in memory rather than composited through GL: on a
// desktop without a GPU the web process first builds a software GL context,
// which held back the panel's first frame by a few hundred milliseconds and
// cost megabytes, for two small windows that a plain painter draws at once.
// WebKit takes these options only from the environment (its web process
// inherits it), so they are put there; programs started from here get the
// user's environment.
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
