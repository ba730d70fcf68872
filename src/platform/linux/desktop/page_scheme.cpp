#include "platform/linux/desktop/page_scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "builtin_config/embedded_assets.hpp"
#include "platform/linux/desktop/gtk_window_shell.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

void answer(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& content_type, const std::optional<std::string>& policy) {
    const auto size = static_cast<gssize>(body.size());
    auto* kept = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    // Once headers are given, WebKit takes the content type only from them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Each load of a page carries a fresh style nonce.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto& config = *static_cast<const BuiltinConfig*>(data);
    std::optional<ServedFile> file;
    if (uri && path && is_embedded_page_uri(uri)) file = serve_embedded_file(config, path, make_style_nonce());
    if (!file) {
        answer(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", std::nullopt);
        return;
    }
    answer(request, 200, "OK", std::move(file->body), file->content_type, file->content_security_policy);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const BuiltinConfig& config) {
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), on_request,
                                           const_cast<BuiltinConfig*>(&config), nullptr);
}

}  // namespace penvasto::platform::linux_desktop
