#include "api/service_client.hpp"

#include <array>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sodium.h>

#include "build_settings.hpp"

namespace penvasto {

namespace {

constexpr std::string_view kVersion = "0.1.2";

std::string curl_failure(CURLcode code) { return curl_easy_strerror(code); }

Status global_init() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        // libcurl starts OpenSSL with every error string of both libraries (about 0.6 MiB) for
        // texts the program never shows; started first without them, they stay out for good.
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS,
                         nullptr);
        result = curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    if (result != CURLE_OK) return Unexpected(curl_failure(result));
    return {};
}

}  // namespace

struct ServiceClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    ~Shared() {
        if (share) curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

ClientSettings default_client_settings() {
    ClientSettings s;
    s.base_url = build::kSiteUrl;
    s.ca_file = build::kCaFile;
    return s;
}

Expected<std::unique_ptr<ServiceClient>, std::string> ServiceClient::create(ClientSettings settings) {
    if (auto init = global_init(); !init) return Unexpected(init.error());
    auto shared = std::make_unique<Shared>();
    shared->share = curl_share_init();
    if (shared->share == nullptr) return Unexpected(std::string("could not create the connection pool"));
    // One pool of connections and resolved names for every task. TLS sessions
    // stay with their connection: OpenSSL shares them across threads through
    // reference counts that the thread checker cannot follow.
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
    for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS}) {
        if (CURLSHcode rc = curl_share_setopt(shared->share, CURLSHOPT_SHARE, d); rc != CURLSHE_OK)
            return Unexpected(std::string(curl_share_strerror(rc)));
    }
    return std::unique_ptr<ServiceClient>(new ServiceClient(std::move(settings), std::move(shared)));
}

ServiceClient::ServiceClient(ClientSettings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}

ServiceClient::~ServiceClient() = default;

namespace {

struct Transfer {
    CURL* handle;
    ResponseSink& sink;
    TransferOutcome& outcome;
    bool sink_stopped = false;
    int attempts = 0;

    // Called before each time libcurl sends the request. A kept-alive
    // connection that dies before any reply makes libcurl send the request
    // again on a new one; the service may have acted on the first, so the
    // second never goes out and the exchange ends as a lost connection.
    static int before_sending(void* self, char*, char*, int, int) {
        auto* t = static_cast<Transfer*>(self);
        return ++t->attempts == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }

    bool deliver_status() {
        if (outcome.status) return true;
        long code = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
        outcome.status = static_cast<std::uint16_t>(code);
        if (!sink.on_status(*outcome.status)) {
            sink_stopped = true;
            return false;
        }
        return true;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        const std::string_view line(data, n);
        // The blank line closes a header block. Only the server's final block
        // sets the response code: a proxy's answer to CONNECT leaves it at 0,
        // and informational blocks carry 1xx.
        if ((line == "\r\n" || line == "\n") && !t->outcome.status) {
            long code = 0;
            curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 200) {
                if (!t->deliver_status()) return 0;
            }
        }
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        if (!t->deliver_status()) return 0;
        if (!t->sink.on_data(std::string_view(data, n))) {
            t->sink_stopped = true;
            return 0;
        }
        return n;
    }
};

void wipe_list(curl_slist* list) {
    for (curl_slist* p = list; p != nullptr; p = p->next) sodium_memzero(p->data, std::strlen(p->data));
    curl_slist_free_all(list);
}

bool has_header(const ApiRequest& request, std::string_view name) {
    for (const auto& [n, v] : request.headers)
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return true;
    return false;
}

}  // namespace

TransferOutcome ServiceClient::perform(const ApiRequest& request, ResponseSink& sink) {
    TransferOutcome outcome;
    if (request.build_failure) return outcome;
    CURL* h = curl_easy_init();
    if (h == nullptr) return outcome;

    curl_slist* headers = nullptr;
    bool list_ok = true;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (next == nullptr) list_ok = false;
        else headers = next;
    };
    for (const auto& [name, value] : request.headers) {
        // "Name;" is how libcurl sends a header whose value is empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        add(line);
        sodium_memzero(line.data(), line.size());
    }
    // No header of libcurl's own beyond what HTTP needs.
    add("Accept:");
    add("Expect:");
    if (!has_header(request, "Content-Type")) add("Content-Type:");

    Transfer transfer{h, sink, outcome};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    if (request.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (request.stall_limit) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
    }
    if (request.method == HttpMethod::post) {
        // libcurl reads the body during the transfer: it must be the request's own.
        static const char empty[] = "";
        const char* body = request.body ? request.body->c_str() : empty;
        const std::size_t size = request.body ? request.body->size() : 0;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Transfer::before_sending);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);

    if (list_ok) {
        const CURLcode rc = curl_easy_perform(h);
        if (rc == CURLE_OK) {
            // A reply without a body reaches no callback after its headers.
            if (!outcome.status) {
                long code = 0;
                curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
                if (code != 0) transfer.deliver_status();
            }
            outcome.complete = outcome.status.has_value();
        }
        outcome.stopped = transfer.sink_stopped;
    }
    curl_easy_cleanup(h);
    wipe_list(headers);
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

namespace {

// What a browser's URL parser does to an address typed as text: bytes that a
// path or a query may not hold become %XX; everything else, "%" and "+"
// included, stays as written.
std::string escape_like_a_url_parser(std::string_view address) {
    static constexpr char hex[] = "0123456789ABCDEF";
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
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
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
    if (CURLU* u = curl_url()) {
        CURLUcode rc = curl_url_set(u, CURLUPART_URL, address.c_str(), 0);
        char* text = nullptr;
        if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_URL, &text, 0);
        if (rc == CURLUE_OK) request.url = text;
        else request.build_failure = std::string("invalid address: ") + curl_url_strerror(rc);
        curl_free(text);
        curl_url_cleanup(u);
    } else {
        request.build_failure = "out of memory";
    }

    request.headers.emplace_back("X-Penvasto-Device", std::string(device_id));
    request.headers.emplace_back("X-Penvasto-Version", std::string(kVersion));
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    for (const auto& [name, value] : request.headers)
        if (!is_valid_header_value(value)) request.build_failure = "invalid value for header " + name;
    return request;
}

namespace {

class BufferSink final : public ResponseSink {
public:
    bool on_status(std::uint16_t) override { return true; }
    bool on_data(std::string_view piece) override {
        body.append(piece);
        return true;
    }
    std::string body;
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
    BufferSink sink;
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
