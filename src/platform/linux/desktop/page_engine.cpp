/*
 * Sets WebKit's page options in the environment only where the user set none, and lists the names
 * it set under a mark variable. Programs started later get an environment with just those names
 * removed, plus the mark, so a user's own value still reaches them.
 */
#include "platform/linux/desktop/page_engine.hpp"

#include <cstdlib>
#include <string>

namespace penvasto::platform::linux_desktop {

namespace {

struct Option {
    const char* name;
    const char* value;
};
constexpr Option kOptions[] = {{"JSC_useJIT", "false"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};

// The names of the options this process set, not the user: "JSC_useJIT WEBKIT_...".
constexpr const char* kOwnMark = "PENVASTO_PAGE_ENGINE";

// Only names that match an entry of kOptions are unset; then the mark itself goes. A null mark
// unsets nothing.
template <class Unset> void unset_own_options(const char* mark, Unset unset) {
    if (mark == nullptr) return;
    gchar** names = g_strsplit(mark, " ", -1);
    for (gchar** name = names; *name != nullptr; ++name)
        for (const auto& o : kOptions)
            if (std::string(*name) == o.name) unset(o.name);
    g_strfreev(names);
    unset(kOwnMark);
}

}  // namespace

void set_page_engine_options() {
    std::string own;
    for (const auto& o : kOptions) {
        if (std::getenv(o.name) != nullptr) continue;
        setenv(o.name, o.value, 1);
        // With both options absent, the mark becomes "JSC_useJIT WEBKIT_DISABLE_COMPOSITING_MODE".
        own += own.empty() ? o.name : std::string(" ") + o.name;
    }
    if (!own.empty()) setenv(kOwnMark, own.c_str(), 1);
}

gchar** environment_for_other_programs() {
    gchar** env = g_get_environ();
    // A copy: unsetting frees the environment's own strings.
    gchar* mark = g_strdup(g_environ_getenv(env, kOwnMark));
    // g_environ_unsetenv can return a new array, so env is reassigned each time.
    unset_own_options(mark, [&env](const char* name) { env = g_environ_unsetenv(env, name); });
    g_free(mark);
    return env;
}

void leave_page_engine_options_out(GAppLaunchContext* context) {
    unset_own_options(g_getenv(kOwnMark), [context](const char* name) { g_app_launch_context_unsetenv(context, name); });
}

}  // namespace penvasto::platform::linux_desktop
