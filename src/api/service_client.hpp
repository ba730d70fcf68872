#pragma once
// The one HTTPS client of the writing service, the request builder and the
// sending step. Every call blocks its task until the exchange is over; bodies
// reach the caller piece by piece as they arrive.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_error.hpp"
#include "core/expected.hpp"

typedef struct _GCancellable GCancellable;

namespace penvasto {

struct ClientSettings {
    // The service's origin; production uses the built-in site address.
    std::string base_url;
    // Certificate authorities in a PEM file; empty: the system's store.
    std::string ca_file;
    std::chrono::milliseconds connect_timeout{10'000};
    // The request time-outs of the protocol: every call but sign-out and chat,
    // and sign-out.
    std::chrono::milliseconds request_timeout{20'000};
    std::chrono::milliseconds sign_out_timeout{5'000};
    // The most of a reply body that is kept in memory, far above any real
    // reply; a longer one counts as a body that could not be read.
    std::size_t max_reply_bytes = std::size_t{64} << 20;
};

ClientSettings default_client_settings();

enum class HttpMethod { get, post };

class ServiceClient;

// Ends a transfer from another thread at once, closing its connection; one
// cancelled before its transfer starts keeps it from starting.
class TransferCancel {
public:
    void cancel();
    bool cancelled() const;

private:
    friend class ServiceClient;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    GCancellable* running_ = nullptr;
};

// A request of the shared client with no body yet. A request that could not
// be built carries its failure; sending it then fails like a lost connection.
struct ApiRequest {
    ApiRequest() = default;
    ApiRequest(ApiRequest&&) noexcept = default;
    ApiRequest& operator=(ApiRequest&&) noexcept = default;
    ApiRequest(const ApiRequest&) = delete;
    ApiRequest& operator=(const ApiRequest&) = delete;
    ~ApiRequest();

    ServiceClient* client = nullptr;
    HttpMethod method = HttpMethod::get;
    std::string url;
    // Sent in this order. The bearer header's value is wiped when the request
    // goes away and never shown by the client.
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // Absent: no limit beyond the connect time-out.
    std::optional<std::chrono::milliseconds> timeout;
    // Ends a transfer that receives nothing for this long, however long it
    // has run (a slow download goes on while bytes arrive).
    std::optional<std::chrono::seconds> stall_limit;
    // Lets another thread end the transfer (Stop in the chat).
    std::shared_ptr<TransferCancel> cancel;
    std::optional<std::string> build_failure;
};

// Receives a reply as it arrives. Returning false stops the transfer at once
// and closes its connection.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // The final status, before any byte of the body.
    virtual bool on_status(std::uint16_t status) = 0;
    virtual bool on_data(std::string_view piece) = 0;
};

struct TransferOutcome {
    // Absent when no status arrived (nothing could be sent, the connection
    // failed or the time-out ran out first).
    std::optional<std::uint16_t> status;
    // The body was read to its end.
    bool complete = false;
    // The sink stopped the transfer.
    bool stopped = false;
    // The request's TransferCancel ended it.
    bool cancelled = false;
};

class ServiceClient {
public:
    static Expected<std::unique_ptr<ServiceClient>, std::string> create(ClientSettings settings);
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    const ClientSettings& settings() const { return settings_; }

    // One exchange, blocking the calling task; safe from any number of threads.
    TransferOutcome perform(const ApiRequest& request, ResponseSink& sink);

private:
    struct Shared;
    ServiceClient(ClientSettings settings, std::unique_ptr<Shared> shared);

    ClientSettings settings_;
    std::unique_ptr<Shared> shared_;
};

// The process-wide client, built on first use with the built-in address;
// callers that arrive during the build wait for it. A failed build is retried
// by the next call.
Expected<ServiceClient*, std::string> service_client();

ApiRequest api_request(ServiceClient& client, HttpMethod method, std::string_view path, std::string_view device_id,
                       const std::optional<std::string>& token);

struct ApiSuccess {
    std::uint16_t status = 0;
    nlohmann::json value;
};
using ApiResult = Expected<ApiSuccess, ApiError>;

// Sends with the request time-out of the protocol (20 s), reads the whole body.
ApiResult send_api_request(ApiRequest request);

// Sends and drops whatever comes back, without waiting for a body once the
// status is in.
void send_and_ignore(const ApiRequest& request);

// True when every byte may stand in an HTTP header value.
bool is_valid_header_value(std::string_view value);
// True for a non-empty HTTP token (letters, digits and !#$%&'*+-.^_`|~).
bool is_valid_header_name(std::string_view name);

// The socket options that find a peer gone without a word: keepalive probes
// after this long idle, this far apart, this many unanswered.
inline constexpr int kKeepAliveIdleSeconds = 30;
inline constexpr int kKeepAliveIntervalSeconds = 10;
inline constexpr int kKeepAliveProbes = 3;

}  // namespace penvasto
