// The client on a less friendly network: a CONNECT proxy in between, a
// kept-alive connection that dies under a request, a reply whose body never
// ends, and replies with bytes after their JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <sodium.h>

#include "fakes/connect_proxy.hpp"
#include "service_fixture.hpp"

namespace penvasto::testing {
namespace {

using namespace std::chrono_literals;

// Environment variables set (or removed) for one test; the old values come
// back afterwards. A client reads the proxy variables when it is made.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const std::vector<Message> kAsk = {
    Message{"user", "Here is my text:\n\"\"\"\nthe cat sat on the mat\n\"\"\"\n\nSay the same thing in fewer words."}};

struct TransportTest : ServiceTest {
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();

    std::vector<nlohmann::json> requests_since(std::size_t first, const std::string& path) {
        std::vector<nlohmann::json> out;
        const auto log = service.log();
        for (std::size_t i = first; i < log.size(); ++i)
            if (log[i]["path"] == path) out.push_back(log[i]);
        return out;
    }
};

TEST_F(TransportTest, BehindAConnectProxyTheServersStatusIsTheOneRead) {
    ConnectProxy proxy;
    const ScopedEnvironment env{{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}, {"all_proxy", std::nullopt},
                                {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt},   {"NO_PROXY", std::nullopt}};
    use_client(service.client_settings());
    sign_in_as("me@example.com");

    auto account = get_account(*ctx);
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["email"], "me@example.com");

    auto started = start_sign_in(*ctx, "en");
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(links.opened().size(), 1u);

    auto answer = chat(*ctx, kAsk, channel);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(channel->messages().front(), (nlohmann::json{{"type", "delta"}, {"text", "The"}}));
    EXPECT_EQ(channel->messages().back(), (nlohmann::json{{"type", "done"}}));

    // Failed replies and replies without a body come through the same way.
    service.fault({{"path", "/v1/me"}, {"mode", "rate_limited"}, {"times", 1}});
    EXPECT_EQ(get_account(*ctx).error(), trouble_json("Too many requests. Please wait a few minutes."));
    EXPECT_EQ(*sign_out(*ctx), nullptr);
    EXPECT_EQ(get_account(*ctx).error()["code"], "signed_out") << "the sign-out reached the service";

    EXPECT_GE(proxy.tunnels(), 1);
}

// An IPv6 address goes in brackets wherever an authority is written: the
// proxy's CONNECT and Host, and the request's Host.
TEST_F(TransportTest, AnIpv6AddressIsBracketedInConnectAndHost) {
    ConnectProxy proxy;
    const ScopedEnvironment env{{"https_proxy", proxy.url()}, {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
                                {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt},   {"NO_PROXY", std::nullopt}};
    const std::string port = service.url().substr(service.url().rfind(':') + 1);
    ClientSettings v6 = service.client_settings();
    v6.base_url = "https://[::1]:" + port;
    use_client(v6);
    sign_in_as("me@example.com");
    auto account = get_account(*ctx);
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["email"], "me@example.com");

    const auto heads = proxy.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("CONNECT [::1]:" + port + " HTTP/1.")) << heads[0];
    EXPECT_NE(heads[0].find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos) << heads[0];
    EXPECT_EQ(service.log().back()["host"], "[::1]:" + port);
}

// A server that refuses a body too large answers before reading it and
// closes: its answer is what the user sees, not a lost connection.
TEST_F(TransportTest, AReplySentWhileTheBodyIsStillGoingOutIsRead) {
    sign_in_as();
    service.fault({{"path", "/v1/chat"}, {"mode", "early_reply"}, {"status", 413},
                   {"body", R"({"error":{"code":"too_long","message":"That text is too long."}})"}});
    const std::vector<Message> huge = {Message{"user", std::string(8 << 20, 'a')}};
    EXPECT_EQ(chat(*ctx, huge, channel).error(), (nlohmann::json{{"code", "too_long"}, {"message", "That text is too long."}}));
    EXPECT_TRUE(channel->messages().empty());
    // The connection is not reused: the next chat goes through on a new one.
    EXPECT_TRUE(chat(*ctx, kAsk, channel));
    EXPECT_EQ(service.log().back()["connectionRequest"], 1);
}

TEST_F(TransportTest, NoProxyNamingTheServiceGoesDirect) {
    ConnectProxy proxy;
    struct Case {
        const char* name;
        const char* value;
        bool direct;
    };
    const Case cases[] = {
        {"no_proxy", "127.0.0.1", true},
        {"NO_PROXY", "localhost, 127.0.0.1 ", true},
        {"no_proxy", "127.0.0.0/8", true},
        {"no_proxy", "*", true},
        {"no_proxy", "example.com,127.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        const int before = proxy.tunnels();
        const ScopedEnvironment env{{"https_proxy", proxy.url()}, {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
                                    {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt},   {"NO_PROXY", std::nullopt}};
        const ScopedEnvironment named{{c.name, std::string(c.value)}};
        use_client(service.client_settings());
        sign_in_as("me@example.com");
        auto account = get_account(*ctx);
        ASSERT_TRUE(account) << account.error();
        EXPECT_EQ((*account)["email"], "me@example.com");
        EXPECT_EQ(proxy.tunnels() == before, c.direct);
    }
}

TEST_F(TransportTest, ARequestGoesOutAtMostOnceWhenItsKeptAliveConnectionDies) {
    struct Case {
        const char* path;
        std::function<CommandResult()> call;
    };
    const Case cases[] = {
        {"/v1/chat", [&] { return chat(*ctx, kAsk, channel); }},
        {"/v1/link/start", [&] { return start_sign_in(*ctx, "en"); }},
        {"/v1/me", [&] { return get_account(*ctx); }},
    };
    for (const auto& c : cases) {
        service.reset();
        sign_in_as();
        // A first request leaves its connection open for the next one.
        ASSERT_TRUE(get_account(*ctx)) << c.path;
        const std::size_t before = service.log().size();
        service.fault({{"path", c.path}, {"mode", "hang_up_kept_alive"}, {"times", 1}});

        EXPECT_EQ(c.call().error(), offline_json()) << c.path;
        const auto sent = requests_since(before, c.path);
        ASSERT_EQ(sent.size(), 1u) << c.path << ": the service read it once";
        EXPECT_GE(sent[0]["connectionRequest"], 2) << c.path << ": on a kept-alive connection";

        // Nothing sticks: the next call goes through on a new connection.
        EXPECT_TRUE(c.call()) << c.path;
    }
    EXPECT_TRUE(links.opened().size() == 1u);
}

TEST_F(TransportTest, AReplyThatRunsToTheConnectionsEndLeavesNoConnectionToReuse) {
    sign_in_as("me@example.com");
    service.fault({{"path", "/v1/me"}, {"mode", "until_close"}, {"body", R"({"email":"once@example.com"})"}, {"times", 1}});
    auto first = get_account(*ctx);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["email"], "once@example.com");
    // The closed connection is not tried again: the next request opens a new one.
    auto second = get_account(*ctx);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["email"], "me@example.com");
    EXPECT_EQ(service.log().back()["connectionRequest"], 1);
}

TEST_F(TransportTest, SignOutDropsTheReplyOnceItsStatusIsIn) {
    ClientSettings patient = service.client_settings();
    patient.sign_out_timeout = 60s;
    use_client(patient);
    sign_in_as();
    service.fault({{"path", "/v1/signout"}, {"mode", "hold_body"}, {"times", 1}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(*sign_out(*ctx), nullptr);
    // Waiting for the body would last the whole minute of the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(TransportTest, BytesAfterTheJsonOfAReplyAreNotIgnored) {
    // The service's "reply" fault takes binary bodies in base64.
    const auto body_with_tail = [](const std::string& json, const std::string& tail) {
        const std::string bytes = json + std::string(1, '\0') + tail;
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        out.resize(std::strlen(out.c_str()));
        return out;
    };
    service.fault({{"path", "/v1/me"}, {"mode", "reply"}, {"status", 200}, {"bodyBase64", body_with_tail(R"({"a":1})", "junk")}, {"times", 1}});
    EXPECT_EQ(*get_account(*ctx), nullptr);
    service.fault({{"path", "/v1/me"}, {"mode", "reply"}, {"status", 429},
                   {"bodyBase64", body_with_tail(R"({"error":{"code":"busy","message":"Wait."}})", "<html>")}, {"times", 1}});
    EXPECT_EQ(get_account(*ctx).error(), trouble_json());
}

}  // namespace
}  // namespace penvasto::testing
