#include "platform/linux/desktop/page_scheme.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "builtin_config/embedded_assets.hpp"
#include "builtin_config/page_bridge_script.hpp"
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

// A status without a body: the bridge's refusals and acknowledgements.
void answer_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    answer(request, status, reason, "", "text/plain; charset=utf-8", std::nullopt);
}

struct Scheme {
    const BuiltinConfig& config;
    PageBridge bridge;
};

// The whole body, or nothing when there is none or it is larger than allowed.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return std::string();
    std::string body;
    char chunk[16384];
    std::optional<std::string> out;
    for (;;) {
        const gssize n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
        if (n < 0) break;
        if (n == 0) {
            out = std::move(body);
            break;
        }
        if (body.size() + static_cast<std::size_t>(n) > kMaxBridgeBody) break;
        body.append(chunk, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
    return out;
}

// A page's messages both ways: a POST brings them, a GET waits for the shell's. Only on our own
// origin, and only for a view showing one of our pages (checked again by the shell, which knows
// the views). The Origin a page's fetch carries is checked when it is there.
void bridge_request(WebKitURISchemeRequest* request, const Scheme& scheme) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const bool post = method != nullptr && std::strcmp(method, "POST") == 0;
    if (!post && (method == nullptr || std::strcmp(method, "GET") != 0)) {
        answer_status(request, 405, "Method Not Allowed");
        return;
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        if (origin != nullptr && std::string_view(origin) != kPageOrigin) {
            answer_status(request, 403, "Forbidden");
            return;
        }
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!post) {
        if (!view || !scheme.bridge.opened(view, request))
            answer_status(request, 403, "Forbidden");
        return;
    }
    auto body = read_body(request);
    if (!view || !body) {
        answer_status(request, body ? 403 : 413, body ? "Forbidden" : "Content Too Large");
        return;
    }
    answer_status(request, 204, "No Content");
    scheme.bridge.posted(view, *body);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto& scheme = *static_cast<const Scheme*>(data);
    const auto& config = scheme.config;
    if (uri && path && is_embedded_page_uri(uri) && std::string_view(path) == kPageBridgePath) {
        bridge_request(request, scheme);
        return;
    }
    std::optional<ServedFile> file;
    if (uri && path && is_embedded_page_uri(uri)) file = serve_embedded_file(config, path, make_style_nonce());
    if (!file) {
        answer(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", std::nullopt);
        return;
    }
    answer(request, 200, "OK", std::move(file->body), file->content_type, file->content_security_policy);
}

}  // namespace

// A socket rather than a pipe: a write after the page's process let go fails with EPIPE
// instead of raising SIGPIPE.
std::unique_ptr<PageStream> PageStream::open(WebKitURISchemeRequest* request) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        answer_status(request, 503, "Service Unavailable");
        return nullptr;
    }
    shutdown(fds[0], SHUT_WR);
    shutdown(fds[1], SHUT_RD);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    GInputStream* in = g_unix_input_stream_new(fds[0], TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(in, -1);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(in);
    return std::unique_ptr<PageStream>(new PageStream(fds[1]));
}

PageStream::~PageStream() {
    if (watch_) g_source_remove(watch_);
    if (fd_ >= 0) close(fd_);
}

void PageStream::write(std::string_view text) {
    waiting_.append(text);
    if (!watch_ && fd_ >= 0) pump();
}

void PageStream::pump() {
    while (!waiting_.empty() && fd_ >= 0) {
        const ssize_t n = send(fd_, waiting_.data(), waiting_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            waiting_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch_ = g_unix_fd_add(fd_, G_IO_OUT, +[](int, GIOCondition, gpointer self) -> gboolean {
                auto* stream = static_cast<PageStream*>(self);
                stream->watch_ = 0;
                stream->pump();
                return G_SOURCE_REMOVE;
            }, this);
            return;
        }
        close(fd_);
        fd_ = -1;
    }
}

void register_page_scheme(WebKitWebContext* context, const BuiltinConfig& config, PageBridge bridge) {
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), on_request,
                                           new Scheme{config, std::move(bridge)},
                                           [](gpointer p) { delete static_cast<Scheme*>(p); });
}

}  // namespace penvasto::platform::linux_desktop
