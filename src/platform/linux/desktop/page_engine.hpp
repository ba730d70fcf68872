#pragma once
// The pages' engine runs lean. Our two pages, a small panel and a bubble, run
// a few small scripts on events and paint little: the script compilers and
// compositing on the GPU (a GL context, its threads and buffers; on a desktop
// without a GPU, Mesa's software rasterizer) would cost the web process tens of
// megabytes and buy nothing a user could see. Both are switched off through
// the environment, which WebKit reads at start and its web process inherits;
// the per-view acceleration setting is not used, as it sometimes crashed the
// web process at start. Programs started from here get the user's environment.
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
