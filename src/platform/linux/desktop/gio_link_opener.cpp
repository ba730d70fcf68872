/*
 * Opens a web address with the desktop's default handler through GIO. It refuses an address that
 * holds an embedded NUL and turns a GIO failure into error text.
 */
#include "platform/linux/desktop/gio_link_opener.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/linux/desktop/page_engine.hpp"

namespace penvasto::platform::linux_desktop {

Status GioLinkOpener::open_url(std::string_view url) {
    const std::string address(url);
    // A C string would end at a NUL and open a different address.
    if (address.find('\0') != std::string::npos) return Unexpected(std::string("the address holds a NUL byte"));
    GAppLaunchContext* context = g_app_launch_context_new();
    // The context is prepared by leave_page_engine_options_out before the launch and released
    // straight after, whatever the outcome.
    leave_page_engine_options_out(context);
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(address.c_str(), context, &error) != FALSE;
    g_object_unref(context);
    if (opened) return {};
    std::string text = "cannot open the address: " + std::string(error != nullptr ? error->message : "no handler");
    g_clear_error(&error);
    return Unexpected(std::move(text));
}

}  // namespace penvasto::platform::linux_desktop
