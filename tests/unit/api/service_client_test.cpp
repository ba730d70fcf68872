// The shared client and the sending step against the local writing service
// over TLS.
#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace penvasto::testing {
namespace {

using namespace std::chrono_literals;

struct ServiceClientTest : ServiceTest {
    ApiResult get(const std::string& path, std::optional<std::string> token = std::nullopt) {
        return send_api_request(api_request(*client, HttpMethod::get, path, kDevice, token));
    }
};

TEST_F(ServiceClientTest, SendsTheThreeHeadersInOrderAndNothingOfItsOwn) {
    const std::string token = sign_in_as("a@example.com");
    auto with = get("/v1/me", token);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->status, 200);
    EXPECT_EQ(with->value["email"], "a@example.com");
    auto without = get("/v1/me");
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), make_api_error("Please sign in to Penvasto.", "signed_out"));

    const auto log = service.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["headers"], (nlohmann::json{"host", "x-penvasto-device", "x-penvasto-version", "authorization"}));
    EXPECT_EQ(log[0]["device"], kDevice);
    EXPECT_EQ(log[0]["version"], "0.1.2");
    EXPECT_EQ(log[0]["authorization"], "Bearer " + token);
    // No token: no Authorization header at all, not an empty one.
    EXPECT_EQ(log[1]["headers"], (nlohmann::json{"host", "x-penvasto-device", "x-penvasto-version"}));
}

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
    service.reset();

    ClientSettings untrusted = service.client_settings();
    TempFolder other;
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
    wrong_name.base_url = "https://127.0.0.2:" + service.url().substr(service.url().rfind(':') + 1);
    use_client(wrong_name);
    EXPECT_EQ(get("/v1/me").error().code, "offline");
}

TEST_F(ServiceClientTest, RequestsThatCannotBeBuiltFailLikeALostConnection) {
    auto broken = api_request(*client, HttpMethod::get, "/v1/me", "dev\r\nX-Evil: 1", std::nullopt);
    EXPECT_TRUE(broken.build_failure);
    EXPECT_EQ(send_api_request(std::move(broken)).error().code, "offline");
    EXPECT_EQ(get("/v1/me", std::string("tok\nen")).error().code, "offline");
    // An address from elsewhere (an update's) with a line break or a blank in it.
    for (const char* tail : {"/v1/me HTTP/1.1\r\nX-Evil: 1", "/v1/me x"}) {
        ApiRequest raw = api_request(*client, HttpMethod::get, "/v1/me", kDevice, std::nullopt);
        raw.url = service.url() + tail;
        EXPECT_EQ(send_api_request(std::move(raw)).error().code, "offline") << tail;
    }
    EXPECT_TRUE(service.log().empty());
}

TEST_F(ServiceClientTest, TheParserEscapesWhatAQueryMayNotHold) {
    const std::pair<std::string, std::string> cases[] = {
        {"AB12-x", "/v1/link/poll?code=AB12-x"},
        {"a b", "/v1/link/poll?code=a%20b"},
        {"a+b%41", "/v1/link/poll?code=a+b%41"},
        {"\xC3\xA9'\"", "/v1/link/poll?code=%C3%A9%27%22"},
        {"a#frag", "/v1/link/poll?code=a"},
    };
    for (const auto& [code, sent] : cases) {
        service.reset();
        (void)get("/v1/link/poll?code=" + code);
        const auto log = service.log();
        ASSERT_EQ(log.size(), 1u) << code;
        EXPECT_EQ(log[0]["rawPath"], sent) << code;
    }
}

TEST_F(ServiceClientTest, ManyTasksShareOneClient) {
    sign_in_as();
    const auto token = stored_token();
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) ok += get("/v1/me", token).has_value();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace penvasto::testing
