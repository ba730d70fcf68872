#include "api/service_client.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>

#include "api/http_reply.hpp"
#include "build_settings.hpp"
#include "core/address_text.hpp"

namespace penvasto {

namespace {

constexpr std::string_view kVersion = "0.1.2";

using Clock = std::chrono::steady_clock;

template <typename T>
struct Unref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct UriFree {
    void operator()(GUri* u) const { g_uri_unref(u); }
};

// Addresses as written: a "%" that starts no escape stays a "%", as a
// browser's URL parser keeps it, rather than failing the parse.
constexpr auto kParseFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);

const char* first_set(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
    return nullptr;
}

// Appends `c` as %XX.
void append_escaped(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

// The proxy of the environment, read the way command-line HTTPS clients read
// it: https_proxy, else all_proxy; no_proxy lists hosts, domains and ranges
// that go direct, or "*" for every one. A resolver of our own also keeps GIO
// from loading a desktop-wide proxy module.
GPtr<GProxyResolver> environment_proxy() {
    std::string proxy;
    if (const char* value = first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})) proxy = value;
    std::vector<std::string> direct;
    if (const char* value = first_set({"no_proxy", "NO_PROXY"})) {
        std::string_view list(value);
        while (!list.empty()) {
            const std::size_t comma = std::min(list.find(','), list.size());
            std::string_view entry = list.substr(0, comma);
            list.remove_prefix(std::min(comma + 1, list.size()));
            while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
            while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
            if (entry == "*") proxy.clear();
            if (!entry.empty()) direct.emplace_back(entry);
        }
    }
    if (!proxy.empty() && proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    std::vector<const char*> ignore;
    for (const auto& d : direct) ignore.push_back(d.c_str());
    ignore.push_back(nullptr);
    return GPtr<GProxyResolver>(g_simple_proxy_resolver_new(proxy.empty() ? nullptr : proxy.c_str(),
                                                            const_cast<char**>(ignore.data())));
}

// A peer that vanishes (a dropped network, a machine that went to sleep)
// sends nothing; keepalive probes find it, so that a chat with no time limit
// of its own still ends.
void keep_alive(GSocketConnection* connection) {
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_keepalive(socket, TRUE);
    g_socket_set_option(socket, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds, nullptr);
    g_socket_set_option(socket, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds, nullptr);
    g_socket_set_option(socket, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes, nullptr);
}

// A TLS connection and the TCP connection under it (to the server, or to
// the proxy that tunnels to it).
struct Link {
    GIOStream* tls = nullptr;
    GSocketConnection* base = nullptr;

    explicit operator bool() const { return tls != nullptr; }
    GSocket* socket() const { return g_socket_connection_get_socket(base); }
    // Closes the socket at once: no TLS farewell that could wait on a peer
    // that stopped reading.
    void drop() {
        if (base) g_socket_close(socket(), nullptr);
        if (tls) g_object_unref(tls);
        if (base) g_object_unref(base);
        tls = nullptr;
        base = nullptr;
    }
};

}  // namespace

// The HTTP/1.1 exchanges of every task: a pool of kept-alive TLS connections
// and a watchdog thread that cancels transfers whose time runs out (the
// connect time-out until the connection stands, the request time-out, and,
// once connected, the stall limit while nothing arrives).
namespace {

bool modern_enough(GTlsProtocolVersion version) {
    switch (version) {
    case G_TLS_PROTOCOL_VERSION_TLS_1_2:
    case G_TLS_PROTOCOL_VERSION_TLS_1_3: return true;
    default: return false;  // older, unknown or DTLS
    }
}

}  // namespace

struct ServiceClient::Shared {
    struct Watch {
        GCancellable* cancel = nullptr;
        Clock::time_point connect_by;
        std::optional<Clock::time_point> end_by;
        std::optional<std::chrono::seconds> stall;
        Clock::time_point last_activity;
        bool connected = false;
        bool expired = false;
    };

    GPtr<GProxyResolver> proxy;
    std::string ca_file;  // empty: the system's authorities

    std::mutex pool_mutex;
    std::vector<std::pair<std::string, Link>> idle;
    // Read on the first handshake, so that TLS loads only once it is used.
    GPtr<GTlsDatabase> database;
    bool database_read = false;
    static constexpr std::size_t kMaxIdle = 8;

    std::mutex mutex;
    std::condition_variable changed;
    std::list<Watch*> watches;
    bool stopping = false;
    std::thread watchdog;

    ~Shared() {
        {
            std::lock_guard g(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (watchdog.joinable()) watchdog.join();
        for (auto& [key, link] : idle) link.drop();
    }

    // An idle connection to `key` that the server has not closed, or none.
    Link take(const std::string& key) {
        std::lock_guard g(pool_mutex);
        while (true) {
            auto it = std::find_if(idle.rbegin(), idle.rend(), [&](const auto& e) { return e.first == key; });
            if (it == idle.rend()) return {};
            Link link = it->second;
            idle.erase(std::next(it).base());
            // Readable while idle: closed by the server, or bytes nobody asked for.
            if (g_socket_condition_check(link.socket(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)) == 0)
                return link;
            link.drop();
        }
    }
    void give(std::string key, Link link) {
        std::lock_guard g(pool_mutex);
        if (idle.size() >= kMaxIdle) {
            idle.front().second.drop();
            idle.erase(idle.begin());
        }
        idle.emplace_back(std::move(key), link);
    }

    // The authorities to check servers against (the file's, or the system's),
    // or null when they cannot be read.
    GTlsDatabase* tls_database() {
        std::lock_guard g(pool_mutex);
        if (!database_read) {
            database.reset(ca_file.empty() ? g_tls_backend_get_default_database(g_tls_backend_get_default())
                                           : g_tls_file_database_new(ca_file.c_str(), nullptr));
            database_read = true;
        }
        return database.get();
    }

    // A new TLS connection to host:port, through the environment's proxy when
    // it names one. Proxies are looked up here rather than by GIO's socket
    // client, which would load the desktop's proxy module first.
    Link connect(const std::string& host, int port, const std::string& authority, GCancellable* cancel) {
        Link link;
        GPtr<GSocketClient> client(g_socket_client_new());
        g_socket_client_set_enable_proxy(client.get(), FALSE);
        const std::string origin = "https://" + authority;
        char** proxies = g_proxy_resolver_lookup(proxy.get(), origin.c_str(), cancel, nullptr);
        const std::string via = proxies && proxies[0] ? proxies[0] : "direct://";
        g_strfreev(proxies);
        GIOStream* stream = nullptr;
        if (via == "direct://") {
            link.base = g_socket_client_connect_to_host(client.get(), authority.c_str(), 443, cancel, nullptr);
            if (link.base) {
                keep_alive(link.base);
                stream = G_IO_STREAM(g_object_ref(link.base));
            }
        } else {
            std::unique_ptr<GUri, UriFree> proxy_uri(g_uri_parse(via.c_str(), G_URI_FLAGS_HAS_PASSWORD, nullptr));
            GProxy* tunnel = proxy_uri ? g_proxy_get_default_for_protocol(g_uri_get_scheme(proxy_uri.get())) : nullptr;
            if (tunnel && g_uri_get_host(proxy_uri.get())) {
                const int proxy_port = g_uri_get_port(proxy_uri.get());
                link.base = g_socket_client_connect_to_host(client.get(), g_uri_get_host(proxy_uri.get()),
                                                             static_cast<guint16>(proxy_port > 0 ? proxy_port : 1080), cancel, nullptr);
                if (link.base) keep_alive(link.base);
                GSocketAddress* remote = link.base ? g_socket_connection_get_remote_address(link.base, nullptr) : nullptr;
                // GIO writes the name as given into "CONNECT name:port" and its
                // Host: an address with colons goes in brackets there.
                const std::string destination = host.find(':') != std::string::npos ? "[" + host + "]" : host;
                if (remote && G_IS_INET_SOCKET_ADDRESS(remote)) {
                    auto* address = static_cast<GSocketAddress*>(g_object_new(
                        G_TYPE_PROXY_ADDRESS, "address", g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)),
                        "port", static_cast<guint>(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote))),
                        "protocol", g_uri_get_scheme(proxy_uri.get()), "destination-protocol", "https",
                        "destination-hostname", destination.c_str(), "destination-port", static_cast<guint>(port), "username",
                        g_uri_get_user(proxy_uri.get()), "password", g_uri_get_password(proxy_uri.get()), "uri",
                        via.c_str(), nullptr));
                    stream = g_proxy_connect(tunnel, G_IO_STREAM(link.base), G_PROXY_ADDRESS(address), cancel, nullptr);
                    g_object_unref(address);
                }
                if (remote) g_object_unref(remote);
            }
            if (tunnel) g_object_unref(tunnel);
        }
        GTlsDatabase* db = stream ? tls_database() : nullptr;
        if (db) {
            // TLS sessions stay with their connection: given a plain stream
            // rather than the socket's, GIO keeps no session to resume, so
            // every new connection checks the server's certificate against
            // this client's authorities. Given at construction, they spare
            // GIO a copy of the system's.
            GIOStream* plain = g_simple_io_stream_new(g_io_stream_get_input_stream(stream), g_io_stream_get_output_stream(stream));
            GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(port));
            link.tls = static_cast<GIOStream*>(g_initable_new(g_tls_backend_get_client_connection_type(g_tls_backend_get_default()),
                                                              cancel, nullptr, "base-io-stream", plain, "server-identity",
                                                              identity, "database", db, nullptr));
            g_object_unref(identity);
            g_object_unref(plain);
        }
        if (stream) g_object_unref(stream);
        if (!link.tls || !g_tls_connection_handshake(G_TLS_CONNECTION(link.tls), cancel, nullptr)) link.drop();
        // TLS 1.0 and 1.1 are refused, whatever the system's priorities allow:
        // nothing is sent over them.
        else if (!modern_enough(g_tls_connection_get_protocol_version(G_TLS_CONNECTION(link.tls)))) link.drop();
        return link;
    }

    void add(Watch& w) {
        std::lock_guard g(mutex);
        if (!watchdog.joinable()) watchdog = std::thread([this] { run(); });
        watches.push_back(&w);
        changed.notify_all();
    }
    void remove(Watch& w) {
        std::lock_guard g(mutex);
        watches.remove(&w);
    }
    void update(Watch& w, bool connected) {
        std::lock_guard g(mutex);
        w.last_activity = Clock::now();
        // Connected, the stall limit may now end the transfer before the
        // connect time-out the watchdog sleeps towards.
        if (connected && !std::exchange(w.connected, true)) changed.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            std::vector<GCancellable*> due;
            for (Watch* w : watches) {
                if (w->expired) continue;
                Clock::time_point at = w->end_by.value_or(Clock::time_point::max());
                if (!w->connected) at = std::min(at, w->connect_by);
                // Connecting has its own time-out; the stall limit counts from the connection.
                if (w->stall && w->connected) at = std::min(at, w->last_activity + *w->stall);
                if (at <= now) {
                    w->expired = true;
                    due.push_back(G_CANCELLABLE(g_object_ref(w->cancel)));
                } else {
                    next = std::min(next, at);
                }
            }
            if (!due.empty()) {
                // Cancelling runs GIO's handlers; never under the lock.
                lock.unlock();
                for (GCancellable* c : due) {
                    g_cancellable_cancel(c);
                    g_object_unref(c);
                }
                lock.lock();
                continue;
            }
            if (next == Clock::time_point::max()) changed.wait(lock);
            else changed.wait_until(lock, next);
        }
    }
};

ClientSettings default_client_settings() {
    ClientSettings s;
    s.base_url = build::kSiteUrl;
    s.ca_file = build::kCaFile;
    return s;
}

Expected<std::unique_ptr<ServiceClient>, std::string> ServiceClient::create(ClientSettings settings) {
    auto shared = std::make_unique<Shared>();
    shared->proxy = environment_proxy();
    shared->ca_file = settings.ca_file;
    return std::unique_ptr<ServiceClient>(new ServiceClient(std::move(settings), std::move(shared)));
}

ServiceClient::ServiceClient(ClientSettings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}

ServiceClient::~ServiceClient() = default;

TransferOutcome ServiceClient::perform(const ApiRequest& request, ResponseSink& sink) {
    TransferOutcome outcome;
    if (request.build_failure) return outcome;
    // GIO's parser takes blanks and line breaks, which would rewrite the request's head.
    if (has_blank_or_control(request.url)) return outcome;
    std::unique_ptr<GUri, UriFree> uri(g_uri_parse(request.url.c_str(), kParseFlags, nullptr));
    if (!uri) return outcome;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (scheme == nullptr || g_ascii_strcasecmp(scheme, "https") != 0 || host == nullptr || host[0] == '\0') return outcome;
    if (std::any_of(host, host + std::strlen(host), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return outcome;
    const int port = g_uri_get_port(uri.get());
    std::string authority = std::strchr(host, ':') != nullptr ? "[" + std::string(host) + "]" : std::string(host);
    if (port > 0 && port != 443) authority += ":" + std::to_string(port);
    // Path and query as written: the parser would decode what the address escaped.
    const std::string_view text = request.url;
    std::string_view rest = text.substr(text.find("://") + 3);
    rest = rest.substr(std::min(rest.find_first_of("/?#"), rest.size()));
    std::string target;
    for (char c : rest.substr(0, rest.find('#'))) {
        // A request line is ASCII: bytes beyond it go as %XX.
        if (static_cast<unsigned char>(c) < 0x80) target += c;
        else append_escaped(target, static_cast<unsigned char>(c));
    }
    if (target.empty() || target[0] == '?') target.insert(0, "/");

    // Host first, then the request's own headers in order, then the body's
    // length. Checked here, where the head is written, whoever added them: a
    // line break in a value would add a header of its own.
    std::string head = (request.method == HttpMethod::post ? "POST " : "GET ") + target + " HTTP/1.1\r\nHost: " +
                       authority + "\r\n";
    for (const auto& [name, value] : request.headers) {
        if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
            sodium_memzero(head.data(), head.size());
            return outcome;
        }
        head += name + ": " + value + "\r\n";
    }
    if (request.method == HttpMethod::post) head += "Content-Length: " + std::to_string(request.body ? request.body->size() : 0) + "\r\n";
    head += "\r\n";

    GPtr<GCancellable> cancel(g_cancellable_new());
    if (request.cancel) {
        std::lock_guard g(request.cancel->mutex_);
        if (request.cancel->cancelled_) {
            sodium_memzero(head.data(), head.size());
            outcome.cancelled = true;
            return outcome;
        }
        request.cancel->running_ = cancel.get();
    }
    Shared::Watch watch;
    const Clock::time_point started = Clock::now();
    watch.cancel = cancel.get();
    watch.connect_by = started + settings_.connect_timeout;
    if (request.timeout) watch.end_by = started + *request.timeout;
    watch.stall = request.stall_limit;
    watch.last_activity = started;
    shared_->add(watch);

    const std::string key = authority;
    Link link = shared_->take(key);
    if (!link) link = shared_->connect(host, port > 0 ? port : 443, authority, cancel.get());
    bool sent = false;
    if (link) {
        // Connected: from here only the request time-out and the stall limit apply.
        shared_->update(watch, true);
        GOutputStream* out = g_io_stream_get_output_stream(link.tls);
        sent = g_output_stream_write_all(out, head.data(), head.size(), nullptr, cancel.get(), nullptr);
        if (sent && request.method == HttpMethod::post && request.body && !request.body->empty())
            sent = g_output_stream_write_all(out, request.body->data(), request.body->size(), nullptr, cancel.get(), nullptr);
        sent = sent && g_output_stream_flush(out, cancel.get(), nullptr);
    }
    sodium_memzero(head.data(), head.size());

    bool reusable = false;
    // A server may answer before it has read the whole body (413 for a body
    // too large) and close: the write fails, but its reply is there to read.
    // On a connection that died before any reply the read fails too.
    if (link && !g_cancellable_is_cancelled(cancel.get())) {
        ReplyReader reader(g_io_stream_get_input_stream(link.tls), cancel.get(),
                           [&] { shared_->update(watch, false); });
        // A kept-alive connection that dies before any reply is not tried
        // again: the service may have acted on the request.
        if (std::optional<ReplyHead> reply = read_head(reader)) {
            outcome.status = reply->status;
            BodyEnd end = BodyEnd::stopped;
            if (sink.on_status(reply->status))
                end = read_body(reader, *reply, [&](std::string_view piece) { return sink.on_data(piece); });
            outcome.complete = end == BodyEnd::complete;
            outcome.stopped = end == BodyEnd::stopped;
            reusable = sent && outcome.complete && reply->keep_alive && reader.drained() &&
                       !g_cancellable_is_cancelled(cancel.get());
        }
    }
    shared_->remove(watch);
    if (request.cancel) {
        std::lock_guard g(request.cancel->mutex_);
        request.cancel->running_ = nullptr;
        outcome.cancelled = request.cancel->cancelled_;
    }
    if (reusable) shared_->give(key, link);
    else link.drop();
    return outcome;
}

Expected<ServiceClient*, std::string> service_client() {
    static std::mutex mutex;
    static std::unique_ptr<ServiceClient> client;
    std::lock_guard g(mutex);
    if (!client) {
        auto built = ServiceClient::create(default_client_settings());
        if (!built) return Unexpected(std::move(built).error());
        client = std::move(*built);
    }
    return client.get();
}

ApiRequest::~ApiRequest() {
    for (auto& [name, value] : headers)
        if (name == "Authorization") sodium_memzero(value.data(), value.size());
}

bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

bool is_valid_header_name(std::string_view name) {
    static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || marks.find(c) != std::string_view::npos;
    });
}

void TransferCancel::cancel() {
    GCancellable* running = nullptr;
    {
        std::lock_guard g(mutex_);
        cancelled_ = true;
        if (running_) running = G_CANCELLABLE(g_object_ref(running_));
    }
    // Cancelling runs GIO's handlers; not under the lock.
    if (running) {
        g_cancellable_cancel(running);
        g_object_unref(running);
    }
}

bool TransferCancel::cancelled() const {
    std::lock_guard g(mutex_);
    return cancelled_;
}

namespace {

// What a browser's URL parser does to an address typed as text: bytes that a
// path or a query may not hold become %XX; everything else, "%" and "+"
// included, stays as written.
std::string escape_like_a_url_parser(std::string_view address) {
    enum { path, query, fragment } part = path;
    std::string out;
    out.reserve(address.size());
    const std::size_t after_scheme = address.find("://");
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (part == path && c == '?' && i > after_scheme) part = query;
        else if (part != fragment && c == '#') part = fragment;
        bool escape = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>';
        if (part == path) escape = escape || c == '`' || c == '{' || c == '}';
        if (part == query) escape = escape || c == '\'';
        if (escape) append_escaped(out, c);
        else out += static_cast<char>(c);
    }
    return out;
}

}  // namespace

ApiRequest api_request(ServiceClient& client, HttpMethod method, std::string_view path, std::string_view device_id,
                       const std::optional<std::string>& token) {
    ApiRequest request;
    request.client = &client;
    request.method = method;

    const std::string address = escape_like_a_url_parser(client.settings().base_url + std::string(path));
    // Checked by the parser, sent as escaped above.
    GError* raw = nullptr;
    if (GUri* uri = g_uri_parse(address.c_str(), kParseFlags, &raw)) {
        request.url = address;
        g_uri_unref(uri);
    } else {
        request.build_failure = std::string("invalid address: ") + (raw ? raw->message : "unknown");
        if (raw) g_error_free(raw);
    }

    request.headers.emplace_back("X-Penvasto-Device", std::string(device_id));
    request.headers.emplace_back("X-Penvasto-Version", std::string(kVersion));
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    for (const auto& [name, value] : request.headers)
        if (!is_valid_header_value(value)) request.build_failure = "invalid value for header " + name;
    return request;
}

namespace {

// Collects a body up to a limit; past it the transfer stops and the body
// counts as unreadable.
class BufferSink final : public ResponseSink {
public:
    explicit BufferSink(std::size_t limit) : limit_(limit) {}
    bool on_status(std::uint16_t) override { return true; }
    bool on_data(std::string_view piece) override {
        if (piece.size() > limit_ - body.size()) return false;
        body.append(piece);
        return true;
    }
    std::string body;

private:
    std::size_t limit_;
};

// Ends the exchange as soon as the status is in.
class DiscardSink final : public ResponseSink {
public:
    bool on_status(std::uint16_t) override { return false; }
    bool on_data(std::string_view) override { return false; }
};

}  // namespace

ApiResult send_api_request(ApiRequest request) {
    ServiceClient* client = request.client;
    if (client == nullptr) return Unexpected(make_api_error(OFFLINE_MESSAGE, "offline"));
    request.timeout = client->settings().request_timeout;
    BufferSink sink(client->settings().max_reply_bytes);
    const TransferOutcome outcome = client->perform(request, sink);
    if (!outcome.status) return Unexpected(make_api_error(OFFLINE_MESSAGE, "offline"));
    const std::uint16_t status = *outcome.status;
    if (status >= 200 && status <= 299) {
        // A body that is not JSON, or not read in time, is null: still a success.
        nlohmann::json value = outcome.complete ? parse_json_or_null(sink.body) : nlohmann::json(nullptr);
        return ApiSuccess{status, std::move(value)};
    }
    return Unexpected(api_error_from_response(HttpResponse{status, std::move(sink.body), outcome.complete}));
}

void send_and_ignore(const ApiRequest& request) {
    if (request.client == nullptr) return;
    DiscardSink sink;
    (void)request.client->perform(request, sink);
}

}  // namespace penvasto
