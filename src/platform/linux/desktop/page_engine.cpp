#include "platform/linux/desktop/page_engine.hpp"

#include <cstdlib>

namespace penvasto::platform::linux_desktop {

namespace {

constexpr const char* kOption = "JSC_useJIT";
// Says the option is ours, not one the user started us with.
constexpr const char* kOwnMark = "PENVASTO_PAGE_ENGINE";

}  // namespace

void set_page_engine_options() {
    if (std::getenv(kOption) != nullptr) return;
    setenv(kOption, "false", 1);
    setenv(kOwnMark, "1", 1);
}

gchar** environment_for_other_programs() {
    gchar** env = g_get_environ();
    if (g_environ_getenv(env, kOwnMark) == nullptr) return env;
    return g_environ_unsetenv(g_environ_unsetenv(env, kOption), kOwnMark);
}

void leave_page_engine_options_out(GAppLaunchContext* context) {
    if (g_getenv(kOwnMark) == nullptr) return;
    g_app_launch_context_unsetenv(context, kOption);
    g_app_launch_context_unsetenv(context, kOwnMark);
}

}  // namespace penvasto::platform::linux_desktop
