// The shared client and the sending step against the local writing service
// over TLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "service_fixture.hpp"

namespace penvasto::testing {
namespace {

using namespace std::chrono_literals;

// Adds a `get` helper: it builds a request with the fixture's client, kDevice and an optional
// token, then sends it.
struct ServiceClientTest : ServiceTest {
    ApiResult get(const std::string& path, std::optional<std::string> token = std::nullopt) {
        return send_api_request(api_request(*client, HttpMethod::get, path, kDevice, token));
    }
};

// The service log records header names in the order they arrived. The expectation pins both the
// set of names and their order, so any extra header the client added would fail it.
TEST_F(ServiceClientTest, SendsTheThreeHeadersInOrderAndNothingOfItsOwn) {
    const std::string token = sign_in_as("a@example.com");
    auto with = get("/v1/me", token);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 200);
    EXPECT_EQ(with->value["email"], "a@example.com");
    auto without = get("/v1/me");
    ASSERT_FALSE(without);
    // The call without a token must map the service's refusal to the signed_out error and its
    // message.
    EXPECT_EQ(without.error(), make_api_error("Please sign in to Penvasto.", "signed_out"));

    // One log entry per request the service received; two calls, so two entries.
    const auto log = service.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["headers"], (nlohmann::json{"host", "x-penvasto-device", "x-penvasto-version", "authorization"}));
    EXPECT_EQ(log[0]["device"], kDevice);
    EXPECT_EQ(log[0]["version"], "0.1.2");
    EXPECT_EQ(log[0]["authorization"], "Bearer " + token);
    // No token: no Authorization header at all, not an empty one.
    EXPECT_EQ(log[1]["headers"], (nlohmann::json{"host", "x-penvasto-device", "x-penvasto-version"}));
}

// Only the JSON body parses to a value. An empty body, an HTML body and a 204 each give a null
// value while keeping their status.
TEST_F(ServiceClientTest, SuccessBodiesThatAreNotJsonAreNull) {
    struct Case {
        const char* what;
        nlohmann::json fault;
        std::uint16_t status;
        nlohmann::json value;
    } cases[] = {
        {"empty", {{"mode", "reply"}, {"status", 200}, {"body", ""}}, 200, nullptr},
        {"not JSON", {{"mode", "reply"}, {"status", 201}, {"body", "<p>ok</p>"}, {"contentType", "text/html"}}, 201, nullptr},
        {"no content", {{"mode", "reply"}, {"status", 204}}, 204, nullptr},
        {"JSON", {{"mode", "reply"}, {"status", 202}, {"body", R"({"status":"pending"})"}}, 202, {{"status", "pending"}}},
    };
    // Each fault is pinned to /v1/me with times 1 before being installed, so it is meant to shape
    // only the single get that follows.
    for (auto& c : cases) {
        c.fault["path"] = "/v1/me";
        c.fault["times"] = 1;
        service.fault(c.fault);
        auto r = get("/v1/me");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        EXPECT_EQ(r->value, c.value) << c.what;
    }
}

// Unusable error bodies (HTML, a string `error`, a redirect) fall back to the trouble error. A
// message is kept when present, with the code falling back if it is missing or not a string. Empty
// code and message strings are kept as empty, not replaced.
TEST_F(ServiceClientTest, FailedRepliesBecomeApiErrors) {
    const std::string trouble(TROUBLE_MESSAGE);
    struct Case {
        const char* what;
        nlohmann::json fault;
        ApiError expected;
    } cases[] = {
        {"HTML 500", {{"mode", "html_500"}}, {trouble, "trouble"}},
        {"429 with only a message", {{"mode", "rate_limited"}, {"message", "Slow down."}}, {"Slow down.", "trouble"}},
        {"error a text", {{"mode", "reply"}, {"status", 400}, {"body", R"({"error":"bad"})"}}, {trouble, "trouble"}},
        {"empty code and message", {{"mode", "reply"}, {"status", 400}, {"body", R"({"error":{"code":"","message":""}})"}}, {"", ""}},
        {"code a number", {{"mode", "reply"}, {"status", 400}, {"body", R"({"error":{"code":5,"message":"m"}})"}}, {"m", "trouble"}},
        {"redirect not followed", {{"mode", "reply"}, {"status", 302}, {"body", ""}}, {trouble, "trouble"}},
    };
    for (auto& c : cases) {
        c.fault["path"] = "/v1/me";
        c.fault["times"] = 1;
        service.fault(c.fault);
        auto r = get("/v1/me");
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what;
    }
}

// Short time-outs stand in for the protocol's 10 s, 20 s and 5 s.
TEST_F(ServiceClientTest, TimeOutsAndBrokenConnectionsAreOffline) {
    // A 300 ms request time-out is far below slow_first_byte's 1500 ms delay, so that call must
    // end as offline.
    ClientSettings quick = service.client_settings();
    quick.connect_timeout = 200ms;
    quick.request_timeout = 300ms;
    use_client(quick);
    const ApiError offline = make_api_error(OFFLINE_MESSAGE, "offline");

    service.fault({{"path", "/v1/me"}, {"mode", "never_answer"}, {"times", 1}});
    auto r = get("/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), offline);

    service.fault({{"path", "/v1/me"}, {"mode", "slow_first_byte"}, {"delayMs", 1500}, {"times", 1}});
    r = get("/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), offline);

    // A handshake that never completes runs into the connect time-out.
    quick.base_url = service.stall_url();
    // The request time-out is raised to 60 s, so only the 200 ms connect time-out can end the
    // stalled handshake.
    quick.request_timeout = 60s;
    use_client(quick);
    r = get("/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), offline);

    // Nobody listening.
    quick.base_url = "https://127.0.0.1:1";
    use_client(quick);
    r = get("/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), offline);
}

TEST_F(ServiceClientTest, VerifiesTheServerCertificate) {
    // A trusted exchange first: its TLS session must not carry over to a
    // client that trusts another authority.
    EXPECT_EQ(get("/v1/me").error().code, "signed_out");
    // Resetting here means the empty-log checks below count only requests from the untrusted
    // clients.
    service.reset();

    ClientSettings untrusted = service.client_settings();
    TempFolder other;
    // The script makes a fresh authority in the temp folder. Its ca.pem did not sign the service's
    // certificate, so the handshake must fail before any request reaches the service.
    ASSERT_EQ(std::system(("bash " PENVASTO_SOURCE_DIR "/tools/writing-service/make-certs.sh " + other.path().string()).c_str()), 0);
    untrusted.ca_file = (other.path() / "ca.pem").string();
    use_client(untrusted);
    auto r = get("/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "offline");
    EXPECT_TRUE(service.log().empty());

    // The system's store, as in a release, does not hold the local authority;
    // an unreadable authority file trusts nothing.
    for (const std::string& ca : {std::string(), (other.path() / "missing.pem").string(), other.path().string()}) {
        ClientSettings s = service.client_settings();
        s.ca_file = ca;
        use_client(s);
        EXPECT_EQ(get("/v1/me").error().code, "offline") << ca;
    }
    EXPECT_TRUE(service.log().empty());

    // Trusted authority, but an address the certificate does not name.
    ClientSettings wrong_name = service.client_settings();
    // Keeps the service's port, taken after the last colon of its URL, and changes only the host
    // to one the certificate does not name.
    wrong_name.base_url = "https://127.0.0.2:" + service.url().substr(service.url().rfind(':') + 1);
    use_client(wrong_name);
    EXPECT_EQ(get("/v1/me").error().code, "offline");
}

TEST_F(ServiceClientTest, RequestsThatCannotBeBuiltFailLikeALostConnection) {
    // A CR LF in the device value marks the request as a build failure. Sending it must fail as
    // offline; the token with a newline likewise.
    auto broken = api_request(*client, HttpMethod::get, "/v1/me", "dev\r\nX-Evil: 1", std::nullopt);
    EXPECT_TRUE(broken.build_failure);
    EXPECT_EQ(send_api_request(std::move(broken)).error().code, "offline");
    EXPECT_EQ(get("/v1/me", std::string("tok\nen")).error().code, "offline");
    // An address from elsewhere (an update's) with a line break or a blank in it.
    for (const char* tail : {"/v1/me HTTP/1.1\r\nX-Evil: 1", "/v1/me x"}) {
        ApiRequest raw = api_request(*client, HttpMethod::get, "/v1/me", kDevice, std::nullopt);
        // Overwrites the URL after building, so the check has to happen when the request line is
        // written.
        raw.url = service.url() + tail;
        EXPECT_EQ(send_api_request(std::move(raw)).error().code, "offline") << tail;
    }
    // Headers added once the request was built are checked where the head is written.
    const std::pair<std::string, std::string> added[] = {
        {"X-Note", "a\r\nX-Evil: 1"}, {"X-Note", "a\nb"}, {"X-Note", std::string("a\0b", 3)}, {"X-Note", "a\x01"},
        {"X-Note", "a\x7F"}, {"X-Evil: 1\r\nX-Note", "a"}, {"", "a"}, {"X Note", "a"},
    };
    // Each pair must be refused: CR LF or LF in a value, NUL, 0x01, DEL 0x7F, a name holding CR
    // LF, an empty name, and a name with a space.
    for (const auto& [name, value] : added) {
        ApiRequest late = api_request(*client, HttpMethod::get, "/v1/me", kDevice, std::nullopt);
        late.headers.emplace_back(name, value);
        EXPECT_EQ(send_api_request(std::move(late)).error().code, "offline") << name << ": " << value;
    }
    // None of the refused requests reached the service.
    EXPECT_TRUE(service.log().empty());
    // A tab may stand in a value.
    ApiRequest tab = api_request(*client, HttpMethod::get, "/v1/me", kDevice, std::nullopt);
    tab.headers.emplace_back("X-Note", "a\tb");
    // The tab is accepted, so the request is sent and the service answers signed_out because no
    // token was given.
    EXPECT_EQ(send_api_request(std::move(tab)).error().code, "signed_out");
}

// From the expected raw paths: a space becomes %20; "+" and a valid "%41" pass as written; UTF-8
// bytes and quotes are percent-encoded; "#" starts a fragment that is not sent; a lone or
// malformed "%" passes unchanged.
TEST_F(ServiceClientTest, TheParserEscapesWhatAQueryMayNotHold) {
    const std::pair<std::string, std::string> cases[] = {
        {"AB12-x", "/v1/link/poll?code=AB12-x"},
        {"a b", "/v1/link/poll?code=a%20b"},
        {"a+b%41", "/v1/link/poll?code=a+b%41"},
        {"\xC3\xA9'\"", "/v1/link/poll?code=%C3%A9%27%22"},
        {"a#frag", "/v1/link/poll?code=a"},
        {"50%", "/v1/link/poll?code=50%"},
        {"%zz%4", "/v1/link/poll?code=%zz%4"},
    };
    for (const auto& [code, sent] : cases) {
        service.reset();
        (void)get("/v1/link/poll?code=" + code);
        const auto log = service.log();
        ASSERT_EQ(log.size(), 1u) << code;
        EXPECT_EQ(log[0]["rawPath"], sent) << code;
    }
}

// A "%" that starts no escape is sent as written, in a path as in a query.
TEST_F(ServiceClientTest, ALonePercentIsSentAsWritten) {
    // The service answers 404 for this path, which maps to the invalid code.
    auto r = get("/v1/x/50%");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid") << "the service answered its 404";
    const auto log = service.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["rawPath"], "/v1/x/50%");
}

// A body past the client's limit is a body that cannot be read: null for a
// success, the fallback error for a failure. A body that never ends stops
// at the limit, not at the time-out.
TEST_F(ServiceClientTest, BodiesPastTheLimitCountAsUnreadable) {
    ClientSettings capped = service.client_settings();
    // The limit is 1 << 20 = 1048576 bytes and the padding 2 << 20 = 2097152, so every padded body
    // is about twice the limit. The 60 s time-out leaves the limit as the only thing that can end
    // a flood.
    capped.max_reply_bytes = 1 << 20;
    capped.request_timeout = 60s;
    use_client(capped);
    const std::string padding(2 << 20, ' ');
    struct Case {
        const char* what;
        nlohmann::json fault;
        ApiResult expected;
    } cases[] = {
        {"2xx JSON past the limit", {{"mode", "reply"}, {"status", 200}, {"body", R"({"email":"a@b"})" + padding}},
         ApiSuccess{200, nullptr}},
        {"error JSON past the limit", {{"mode", "reply"}, {"status", 429}, {"body", R"({"error":{"code":"busy","message":"Wait."}})" + padding}},
         Unexpected(make_api_error(TROUBLE_MESSAGE, "trouble"))},
        {"2xx without end", {{"mode", "flood"}, {"status", 200}}, ApiSuccess{200, nullptr}},
        {"error without end", {{"mode", "flood"}, {"status", 500}}, Unexpected(make_api_error(TROUBLE_MESSAGE, "trouble"))},
    };
    for (auto& c : cases) {
        service.reset();
        c.fault["path"] = "/v1/me";
        c.fault["times"] = 1;
        service.fault(c.fault);
        auto r = get("/v1/me");
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.what;
        if (r) {
            EXPECT_EQ(r->status, c.expected->status) << c.what;
            EXPECT_EQ(r->value, c.expected->value) << c.what;
        } else {
            EXPECT_EQ(r.error(), c.expected.error()) << c.what;
        }
        if (c.fault["mode"] != "flood") continue;
        // The connection was closed at the limit: the flood stopped with what the sockets hold.
        nlohmann::json entry;
        // The service marks closedEarly only after it notices the close, so the log is polled up
        // to 500 times at 10 ms, about 5 s.
        for (int i = 0; i < 500 && !(entry = service.log().at(0)).value("closedEarly", false); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(entry["closedEarly"]) << c.what;
        // 32 << 20 is 32 MiB, far past the 1 MiB limit. A flood stopped by the limit has sent much
        // less. JSON numbers are read as double.
        EXPECT_LT(entry["sentBytes"].get<double>(), 32 << 20) << c.what;
    }
}

// However fast the bytes come, the request time-out ends the call on time.
TEST_F(ServiceClientTest, TheRequestTimeOutHoldsWhileBytesPourIn) {
    // The sink accepts the status and every piece, counting bytes without ever refusing, so only
    // the request time-out can end the transfer.
    struct Counting final : ResponseSink {
        bool on_status(std::uint16_t) override { return true; }
        bool on_data(std::string_view piece) override { return bytes += piece.size(), true; }
        std::uint64_t bytes = 0;
    } sink;
    service.fault({{"path", "/v1/me"}, {"mode", "flood"}, {"times", 1}});
    ApiRequest request = api_request(*client, HttpMethod::get, "/v1/me", kDevice, std::nullopt);
    // The time-out is set on the request itself. The call must return within 1.5 s plus 1 s of
    // slack, even though the flood never pauses.
    request.timeout = 1500ms;
    const auto start = std::chrono::steady_clock::now();
    const TransferOutcome outcome = client->perform(request, sink);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.status, 200);
    // Status 200 arrived, but the body never completed because the time-out cut it.
    EXPECT_FALSE(outcome.complete);
    EXPECT_GT(sink.bytes, 0u);
    EXPECT_LT(took, 1500ms + 1s);
}

TEST_F(ServiceClientTest, RefusesTlsOlderThan12) {
    ClientSettings old = service.client_settings();
    // The handshake at this address is refused, so the call is offline and the log stays empty.
    old.base_url = service.old_tls_url();
    use_client(old);
    auto r = get("/v1/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "offline");
    EXPECT_TRUE(service.log().empty()) << "nothing was sent over it";
}

// The service's connections probe a silent peer, so that a chat, which has
// no time-out, still ends when the network under it is gone.
TEST_F(ServiceClientTest, ConnectionsUseTcpKeepalive) {
    // Needs one finished exchange so that a connection to the service stays open in this process.
    ASSERT_EQ(get("/v1/me").error().code, "signed_out");  // leaves its connection in the pool
    const int port = std::stoi(service.url().substr(service.url().rfind(':') + 1));
    int checked = 0;
    // Scans this process's open descriptors. getpeername fails on descriptors that are not
    // connected sockets, and those are skipped, as are peers that are not IPv4 or not on the
    // service's port.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) continue;
        if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != port) continue;
        // The value starts at -1 and stays -1 if getsockopt fails, so a failed read cannot pass
        // any of the checks below.
        const auto option = [fd](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            ::getsockopt(fd, level, name, &value, &size);
            return value;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), kKeepAliveIdleSeconds);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), kKeepAliveIntervalSeconds);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), kKeepAliveProbes);
        ++checked;
    }
    // At least one pooled connection to the service must have been found and checked.
    EXPECT_GE(checked, 1);
}

TEST_F(ServiceClientTest, ManyTasksShareOneClient) {
    sign_in_as();
    const auto token = stored_token();
    std::vector<std::thread> threads;
    // The eight threads add to the same counter, so it is atomic to keep increments from being
    // lost.
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) ok += get("/v1/me", token).has_value();
        });
    for (auto& t : threads) t.join();
    // 8 threads times 5 calls is 40, and each call must succeed on the one shared client.
    EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace penvasto::testing
