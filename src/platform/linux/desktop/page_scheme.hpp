#pragma once
// The pages' own scheme: every request is answered from the embedded file
// table, never from the disk, except the bridge path, where a page of this
// origin posts its messages to the shell.
#include <functional>
#include <string_view>

#include "builtin_config/builtin_config.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace penvasto::platform::linux_desktop {

// The bridge path both ways, on the main thread. `posted`: what a page posted
// there, as its raw body (one message a line), in the order it came. `polled`:
// a page asks for what the shell has for it; when the callee takes the request
// (true) it owns a reference and answers it with answer_bridge_poll once it has
// something, else the page is refused.
struct PageBridge {
    std::function<void(WebKitWebView* view, std::string_view body)> posted;
    std::function<bool(WebKitWebView* view, WebKitURISchemeRequest* request)> polled;
};

// Answers a held poll with `body` and lets go of the request.
void answer_bridge_poll(WebKitURISchemeRequest* request, std::string body);

// The most a page may post at once: a full-size message and some more.
inline constexpr std::size_t kMaxBridgeBody = std::size_t{20} << 20;

// `config` must outlive the context.
void register_page_scheme(WebKitWebContext* context, const BuiltinConfig& config, PageBridge bridge);

}  // namespace penvasto::platform::linux_desktop
