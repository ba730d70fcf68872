#include "platform/linux/desktop/page_scheme.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The bridge's acknowledgements, and its refusals with a reason the page's bridge shows.
void answer_status(WebKitURISchemeRequest* request, int status, const char* reason, std::string why = "") {
    answer(request, status, reason, std::move(why), "text/plain; charset=utf-8", std::nullopt);
}

void refuse_too_large(WebKitURISchemeRequest* request) {
    answer_status(request, 413, "Content Too Large",
                  "the message is larger than the " + std::to_string(kMaxPageMessage >> 20) + " MiB the program takes");
}

struct Scheme {
    const BuiltinConfig& config;
    PageBridge bridge;
};

// One post on its way: its body read as it comes, joined to the pieces of its message before it,
// then decoded on a worker thread, then handed to the shell and answered. Holds the request, its
// view and the scheme until then.
struct Post {
    std::shared_ptr<const Scheme> scheme;
    WebKitURISchemeRequest* request;
    WebKitWebView* view;
    GInputStream* in;
    PostPart part;
    std::string body;
    std::vector<DecodedPageMessage> messages;

    Post(std::shared_ptr<const Scheme> s, WebKitURISchemeRequest* r, WebKitWebView* v, GInputStream* i, PostPart p)
        : scheme(std::move(s)), request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))),
          view(WEBKIT_WEB_VIEW(g_object_ref(v))), in(i), part(p) {}
    ~Post() {
        if (in) g_object_unref(in);
        g_object_unref(view);
        g_object_unref(request);
    }
    Post(const Post&) = delete;
    Post& operator=(const Post&) = delete;
};

constexpr gsize kReadPiece = 256 * 1024;

// A view's message coming in pieces lives and goes with the view.
MessagePieces& pieces_of(WebKitWebView* view) {
    static const char* const key = "penvasto-message-pieces";
    auto* pieces = static_cast<MessagePieces*>(g_object_get_data(G_OBJECT(view), key));
    if (!pieces) {
        pieces = new MessagePieces;
        g_object_set_data_full(G_OBJECT(view), key, pieces, [](gpointer p) { delete static_cast<MessagePieces*>(p); });
    }
    return *pieces;
}

void on_decoded(GObject*, GAsyncResult*, gpointer data) {
    auto* post = static_cast<Post*>(data);
    // Messages without a call id to answer are named in the post's own answer.
    std::string unread = unread_messages(post->messages);
    post->scheme->bridge.posted(post->view, std::move(post->messages));
    if (unread.empty()) answer_status(post->request, 204, "No Content");
    else answer(post->request, 200, "OK", std::move(unread), "application/json", std::nullopt);
}

// Parsing a large post takes long enough to be felt in the windows: it runs on GIO's pool.
void decode(std::unique_ptr<Post> post) {
    Post* raw = post.get();
    GTask* task = g_task_new(nullptr, nullptr, on_decoded, raw);
    g_task_set_task_data(task, post.release(), [](gpointer p) { delete static_cast<Post*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* p = static_cast<Post*>(data);
        p->messages = decode_page_messages(p->body);
        std::string().swap(p->body);
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

void read_piece(std::unique_ptr<Post> post);

void on_piece(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Post> post(static_cast<Post*>(data));
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    if (!bytes) {
        answer_status(post->request, 400, "Bad Request", std::string("the message could not be read: ") + error->message);
        g_error_free(error);
        return;
    }
    gsize size = 0;
    const auto* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const bool over = post->body.size() + size > kMaxBridgePost;
    if (!over) post->body.append(piece, size);
    g_bytes_unref(bytes);
    if (over) {
        // More than the page's bridge ever posts at once: none of it is taken, and the page
        // rejects the calls it carried.
        refuse_too_large(post->request);
    } else if (size > 0) {
        read_piece(std::move(post));
    } else if (auto ready = pieces_of(post->view).add(post->part, std::move(post->body)); !ready) {
        if (ready.error() == 413) refuse_too_large(post->request);
        else answer_status(post->request, 400, "Bad Request", "a piece of a message came without its start");
    } else if (ready->empty()) {
        answer_status(post->request, 204, "No Content");  // the rest of the message is still to come
    } else {
        post->body = std::move(*ready);
        g_object_unref(std::exchange(post->in, nullptr));
        decode(std::move(post));
    }
}

void read_piece(std::unique_ptr<Post> post) {
    GInputStream* in = post->in;
    g_input_stream_read_bytes_async(in, kReadPiece, G_PRIORITY_DEFAULT, nullptr, on_piece, post.release());
}

// A page's messages both ways: a POST brings them, a GET waits for the shell's. Only on our own
// origin, and only for a view showing one of our pages (checked again by the shell, which knows
// the views). The Origin a page's fetch carries is checked when it is there.
void bridge_request(WebKitURISchemeRequest* request, const std::shared_ptr<const Scheme>& scheme) {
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
    if (!view) {
        answer_status(request, 403, "Forbidden");
        return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    // Only the bridge's own requests are taken, by the key that is its alone. Reading the body of a
    // post with a Blob in it (a fetch of a Blob, a File or a FormData holding one) ends this process
    // inside WebKit, and no header tells such a body from text: the page sets them all. A GET of
    // the page's own would take the answers meant for the bridge.
    const char* key = headers ? soup_message_headers_get_one(headers, std::string(kBridgeKeyHeader).c_str()) : nullptr;
    if (key == nullptr || scheme->bridge.key.empty() || std::string_view(key) != scheme->bridge.key) {
        answer_status(request, 403, "Forbidden", "only the page bridge asks here");
        return;
    }
    if (!post) {
        if (!scheme->bridge.opened(view, request)) answer_status(request, 403, "Forbidden");
        return;
    }
    const auto part =
        post_part(headers ? soup_message_headers_get_one(headers, std::string(kBridgePartHeader).c_str()) : nullptr);
    if (!part) {
        answer_status(request, 400, "Bad Request", "not a place in a message");
        return;
    }
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) in = g_memory_input_stream_new();
    read_piece(std::make_unique<Post>(scheme, request, view, in, *part));
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto& scheme = *static_cast<const std::shared_ptr<const Scheme>*>(data);
    const auto& config = scheme->config;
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
                                           new std::shared_ptr<const Scheme>(new Scheme{config, std::move(bridge)}),
                                           [](gpointer p) { delete static_cast<std::shared_ptr<const Scheme>*>(p); });
}

}  // namespace penvasto::platform::linux_desktop
