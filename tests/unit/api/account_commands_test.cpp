// get_account, start_sign_in, sign_out and the link poll, against the local
// writing service; the poll's waits run on the manual run time.
#include <gtest/gtest.h>

#include "service_fixture.hpp"

namespace penvasto::testing {
namespace {

using namespace std::chrono_literals;

struct AccountTest : ServiceTest {
    // Keeps only the logged requests whose path matches exactly, in arrival order, so a test can
    // count the calls to one endpoint or look at the latest.
    std::vector<nlohmann::json> requests_to(const std::string& path) {
        std::vector<nlohmann::json> out;
        for (const auto& r : service.log())
            if (r["path"] == path) out.push_back(r);
        return out;
    }
    // Asks the fake service for the link codes it has handed out and takes the newest one, the
    // code of the latest start_sign_in.
    std::string latest_code() { return service.command({{"cmd", "links"}})["links"].back()["code"]; }
};

TEST_F(AccountTest, GetAccountHandsTheReplyOnUnchanged) {
    sign_in_as("me@example.com");
    auto r = get_account(*ctx);
    ASSERT_TRUE(r);
    // The reply reaches the caller as the service sent it; siteUrl is the fake service's own base
    // URL.
    EXPECT_EQ(*r, (nlohmann::json{{"accounts", true}, {"email", "me@example.com"}, {"siteUrl", service.url()}}));

    service.command({{"cmd", "set"}, {"accounts", false}});
    // The token is dropped as well, so the second call runs signed out against a service with
    // accounts turned off; neither call may send a page event.
    state->current_settings.lock()->account_token.reset();
    EXPECT_EQ(*get_account(*ctx), (nlohmann::json{{"accounts", false}, {"siteUrl", service.url()}}));
    EXPECT_TRUE(pages.events().empty());
}

// A signed_out reply clears a stored token both in memory and in the settings file. The file
// itself stays; only the token leaves it. Pages are told once with account-changed.
TEST_F(AccountTest, SignedOutForgetsAStoredTokenOnly) {
    state->current_settings.lock()->account_token = "revoked";
    auto r = get_account(*ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (nlohmann::json{{"code", "signed_out"}, {"message", "Please sign in to Penvasto."}}));
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(state->settings_path));
    EXPECT_EQ(token_on_disk(), std::nullopt);
    EXPECT_EQ(events_named("account-changed"), 1);

    // The next call sends no token, and without one a signed_out changes nothing.
    ASSERT_FALSE(get_account(*ctx));
    // A null authorization in the log means the request had no Authorization header, so the
    // cleared token is not sent again.
    EXPECT_EQ(requests_to("/v1/me").back()["authorization"], nullptr);
    // Still one event: with no token left to forget, a second signed_out sends no further
    // account-changed.
    EXPECT_EQ(events_named("account-changed"), 1);
}

TEST_F(AccountTest, OtherFailuresKeepTheToken) {
    sign_in_as();
    // An HTML 500 becomes the generic trouble error and, not being signed_out, leaves the token in
    // place.
    service.fault({{"path", "/v1/me"}, {"mode", "html_500"}, {"times", 1}});
    EXPECT_EQ(get_account(*ctx).error(), trouble_json());
    // A 403 that names signed_out but gives no message: the message falls back to TROUBLE_MESSAGE,
    // and the code alone is enough to clear the token.
    service.fault({{"path", "/v1/me"}, {"mode", "reply"}, {"status", 403}, {"body", R"({"error":{"code":"signed_out"}})"}, {"times", 1}});
    // Code signed_out is what counts, with whatever message.
    EXPECT_EQ(get_account(*ctx).error(), (nlohmann::json{{"code", "signed_out"}, {"message", std::string(TROUBLE_MESSAGE)}}));
    EXPECT_EQ(stored_token(), std::nullopt);

    sign_in_as();
    ClientSettings dead = service.client_settings();
    // The test expects no connection at this address, so the call ends as offline, and offline
    // must keep the stored token.
    dead.base_url = "https://127.0.0.1:1";
    use_client(dead);
    EXPECT_EQ(get_account(*ctx).error(), offline_json());
    EXPECT_TRUE(stored_token().has_value());
}

TEST_F(AccountTest, StartSignInSendsAFilteredLanguageTagAndOpensTheBrowser) {
    // Each pair is a requested language and the raw path that must be sent. No language defaults
    // to en. The underscore, the ampersand, the equals sign, the space and the accented letter are
    // dropped, while the hyphen stays. An empty tag is sent empty.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "/v1/link/start?lang=en"},
        {"zh-Hant", "/v1/link/start?lang=zh-Hant"},
        {"de_CH", "/v1/link/start?lang=deCH"},
        {"", "/v1/link/start?lang="},
        {"fr&x=1 é", "/v1/link/start?lang=frx1"},
    };
    for (const auto& [lang, sent] : cases) {
        // Resetting clears the service log, so each round sees exactly its own single POST.
        service.reset();
        auto r = start_sign_in(*ctx, lang);
        ASSERT_TRUE(r) << sent;
        EXPECT_EQ(*r, nullptr);
        const auto log = service.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["method"], "POST");
        EXPECT_EQ(log[0]["rawPath"], sent);
        EXPECT_EQ(log[0]["authorization"], nullptr);
    }
    sign_in_as();  // a stored token is never sent with a link start
    ASSERT_TRUE(start_sign_in(*ctx, "en"));
    EXPECT_EQ(service.log().back()["authorization"], nullptr);
    // Five cases plus the signed-in call make six successful starts. Each one opens the browser
    // once, raises sign_in_generation once and queues one poll task, so all three counts are six.
    EXPECT_EQ(links.opened().size(), 6u);
    EXPECT_TRUE(links.opened().back().starts_with(service.url() + "/link?code="));
    EXPECT_EQ(state->sign_in_generation.load(), 6u);
    EXPECT_EQ(runtime.queued_tasks(), 6u);
}

// Each case fakes one reply to /v1/link/start. A missing url, a url that is a number, or a body
// that is not JSON fails with trouble. A file url still starts polling but is not opened, while an
// http url is opened and polled. accounts_off passes the service's own code and message through.
TEST_F(AccountTest, StartSignInRepliesThatLackCodeOrUrl) {
    struct Case {
        const char* what;
        nlohmann::json fault;
        CommandResult expected;
        bool opens;
        bool polls;
    } cases[] = {
        {"no url", {{"mode", "reply"}, {"status", 200}, {"body", R"({"code":"C1"})"}}, Unexpected(trouble_json()), false, false},
        {"url a number", {{"mode", "reply"}, {"status", 200}, {"body", R"({"code":"C1","url":5})"}}, Unexpected(trouble_json()), false, false},
        {"not JSON", {{"mode", "reply"}, {"status", 200}, {"body", "ok"}}, Unexpected(trouble_json()), false, false},
        {"url not a web link", {{"mode", "reply"}, {"status", 200}, {"body", R"({"code":"C1","url":"file:///etc/passwd"})"}}, nlohmann::json(nullptr), false, true},
        {"http url", {{"mode", "reply"}, {"status", 200}, {"body", R"({"code":"C1","url":"http://127.0.0.1/x"})"}}, nlohmann::json(nullptr), true, true},
        {"accounts off", {{"mode", "reply"}, {"status", 403}, {"body", R"({"error":{"code":"accounts_off","message":"m"}})"}},
         Unexpected(nlohmann::json{{"code", "accounts_off"}, {"message", "m"}}), false, false},
    };
    for (auto& c : cases) {
        FakeLinkOpener fresh_links;
        ManualRuntime fresh_runtime;
        // Same state and client, but a fresh opener and runtime, so the opens and polls counted
        // belong to this case alone.
        ServiceContext local{*state, pages, fresh_links, fresh_runtime, nullptr, client.get()};
        c.fault["path"] = "/v1/link/start";
        c.fault["times"] = 1;
        service.fault(c.fault);
        // CommandResult is compared whole: Unexpected holds the error JSON, and a plain null JSON
        // means success.
        EXPECT_EQ(start_sign_in(local, "en"), c.expected) << c.what;
        EXPECT_EQ(fresh_links.opened().size(), c.opens ? 1u : 0u) << c.what;
        EXPECT_EQ(fresh_runtime.queued_tasks(), c.polls ? 1u : 0u) << c.what;
    }
}

// The opener's failure is swallowed: start_sign_in still returns null and still queues its poll.
TEST_F(AccountTest, ABrowserThatFailsToOpenIsIgnored) {
    links.fail = "no browser";
    EXPECT_EQ(*start_sign_in(*ctx, "en"), nullptr);
    EXPECT_EQ(runtime.queued_tasks(), 1u);
}

// The first queued task only schedules the wait, and polls then come every 2 s. There is none at
// 1999 ms, one at 2000 ms, and three by 6000 ms.
TEST_F(AccountTest, PollEveryTwoSecondsUntilConfirmed) {
    ASSERT_TRUE(start_sign_in(*ctx, "en"));
    runtime.run_ready();
    runtime.advance(1999ms);
    EXPECT_TRUE(requests_to("/v1/link/poll").empty());
    runtime.advance(1ms);
    ASSERT_EQ(requests_to("/v1/link/poll").size(), 1u);
    runtime.advance(4s);
    const auto polls = requests_to("/v1/link/poll");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0]["query"]["code"], latest_code());
    EXPECT_EQ(polls[0]["device"], kDevice);
    // A poll carries the link code and the device value but never a token.
    EXPECT_EQ(polls[0]["authorization"], nullptr);

    service.command({{"cmd", "confirm"}});
    // After confirm, the poll at 8 s receives the token. It is saved in memory and on disk, pages
    // get one account-changed, the shown counter behind the context callback rises once, and no
    // further poll is scheduled.
    runtime.advance(2s);
    ASSERT_TRUE(stored_token().has_value());
    EXPECT_EQ(token_on_disk(), stored_token());
    EXPECT_EQ(events_named("account-changed"), 1);
    EXPECT_EQ(shown.load(), 1);
    EXPECT_EQ(runtime.waiting_timers(), 0u);
    // The new token is one the service accepts.
    EXPECT_EQ((*get_account(*ctx))["email"], "writer@example.com");
}

// Replies without a usable token keep the polling going: a 202 even though it carries a token, a
// 200 with no token member, and a 200 whose token is not text. Each of the three single-use faults
// is taken by one poll, at 2, 4 and 6 s.
TEST_F(AccountTest, PollShapesThatKeepPolling) {
    ASSERT_TRUE(start_sign_in(*ctx, "en"));
    runtime.run_ready();
    service.fault({{"path", "/v1/link/poll"}, {"mode", "reply"}, {"status", 202}, {"body", R"({"token":"early"})"}, {"times", 1}});
    service.fault({{"path", "/v1/link/poll"}, {"mode", "reply"}, {"status", 200}, {"body", R"({"status":"ok"})"}, {"times", 1}});
    service.fault({{"path", "/v1/link/poll"}, {"mode", "reply"}, {"status", 200}, {"body", R"({"token":5})"}, {"times", 1}});
    runtime.advance(6s);
    EXPECT_EQ(requests_to("/v1/link/poll").size(), 3u);
    EXPECT_EQ(stored_token(), std::nullopt);
    // One timer remains: the poll due at 8 s.
    EXPECT_EQ(runtime.waiting_timers(), 1u);
    EXPECT_TRUE(pages.events().empty());
    // Any text is a token, the empty one too.
    service.fault({{"path", "/v1/link/poll"}, {"mode", "reply"}, {"status", 200}, {"body", R"({"token":""})"}, {"times", 1}});
    runtime.advance(2s);
    // The empty string is stored as a token of its own, not treated as having no token.
    EXPECT_EQ(stored_token(), std::optional<std::string>(""));
    EXPECT_EQ(runtime.waiting_timers(), 0u);
}

// One normal poll runs at 2 s, then the link expires. The poll at 4 s sends sign-in-failed once
// and schedules nothing more, so the next 60 s add no requests: two polls in all.
TEST_F(AccountTest, AnExpiredLinkEndsPollingAtOnce) {
    ASSERT_TRUE(start_sign_in(*ctx, "en"));
    runtime.run_ready();
    runtime.advance(2s);
    service.command({{"cmd", "expire"}});
    runtime.advance(2s);
    EXPECT_EQ(events_named("sign-in-failed"), 1);
    EXPECT_EQ(runtime.waiting_timers(), 0u);
    runtime.advance(60s);
    EXPECT_EQ(requests_to("/v1/link/poll").size(), 2u);
}

TEST_F(AccountTest, CancelDuringAWaitSendsNothingMore) {
    ASSERT_TRUE(start_sign_in(*ctx, "en"));
    runtime.run_ready();
    runtime.advance(2s);
    // The waiting poll carries the old generation, so when its timer fires it sends no request and
    // schedules no new timer.
    ++state->sign_in_generation;  // cancel_sign_in
    // If a poll still went out, the expired link would show up as a sign-in-failed event, and none
    // may appear.
    service.command({{"cmd", "expire"}});
    runtime.advance(20s);
    EXPECT_EQ(requests_to("/v1/link/poll").size(), 1u);
    EXPECT_TRUE(pages.events().empty());
    EXPECT_EQ(runtime.waiting_timers(), 0u);
}

// The first start polls at 2 s with the first code. The second start at 2 s moves the generation,
// so the older chain stops at its 4 s timer, and only the newer chain polls at 4, 6 and 8 s.
TEST_F(AccountTest, ANewerSignInSilencesTheOlderPoll) {
    ASSERT_TRUE(start_sign_in(*ctx, "en"));
    const std::string first = latest_code();
    runtime.run_ready();
    runtime.advance(2s);
    ASSERT_TRUE(start_sign_in(*ctx, "en"));
    const std::string second = latest_code();
    runtime.run_ready();
    runtime.advance(6s);
    std::vector<std::string> codes;
    for (const auto& r : requests_to("/v1/link/poll")) codes.push_back(r["query"]["code"]);
    EXPECT_EQ(codes, (std::vector<std::string>{first, second, second, second}));

    service.command({{"cmd", "expire"}});
    // Only the newest chain is left, so the expiry gives a single sign-in-failed and ends it.
    runtime.advance(2s);
    EXPECT_EQ(events_named("sign-in-failed"), 1);
    EXPECT_EQ(runtime.waiting_timers(), 0u);
}

// Polling goes on through lost connections until 900 s have passed.
TEST_F(AccountTest, WithTheNetworkDownPollingGivesUpAfter900Seconds) {
    // A client pointed where the test expects no connection, so every poll fails as offline.
    ClientSettings dead_settings = service.client_settings();
    dead_settings.base_url = "https://127.0.0.1:1";
    auto dead = std::move(*ServiceClient::create(dead_settings));
    ServiceContext offline_ctx{*state, pages, links, runtime, [this] { ++shown; }, dead.get()};
    const std::uint64_t generation = ++state->sign_in_generation;
    // poll_link is called directly with a fresh generation, without any start request; failed
    // connections do not end the polling.
    poll_link(offline_ctx, "CODE", kDevice, generation);
    // One millisecond short of 900 s it is still waiting, with one timer; the step to exactly 900
    // 000 ms ends it with one sign-in-failed and no timer left.
    runtime.advance(899'999ms);
    EXPECT_EQ(events_named("sign-in-failed"), 0);
    EXPECT_EQ(runtime.waiting_timers(), 1u);
    runtime.advance(1ms);
    EXPECT_EQ(events_named("sign-in-failed"), 1);
    EXPECT_EQ(runtime.waiting_timers(), 0u);
}

// Sign-out sends the stored token as a Bearer header to /v1/signout, then forgets it in memory and
// on disk and sends one account-changed.
TEST_F(AccountTest, SignOutTellsTheServiceAndForgetsTheToken) {
    const std::string token = sign_in_as();
    EXPECT_EQ(*sign_out(*ctx), nullptr);
    const auto calls = requests_to("/v1/signout");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["authorization"], "Bearer " + token);
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(token_on_disk(), std::nullopt);
    EXPECT_EQ(events_named("account-changed"), 1);
    // The service no longer knows the token either.
    state->current_settings.lock()->account_token = token;
    EXPECT_EQ(get_account(*ctx).error()["code"], "signed_out");
}

// With no token there is nothing to send, so no request is made; the settings file still exists
// afterward, and pages still get account-changed.
TEST_F(AccountTest, SignOutWithoutATokenMakesNoRequest) {
    EXPECT_EQ(*sign_out(*ctx), nullptr);
    EXPECT_TRUE(service.log().empty());
    EXPECT_TRUE(std::filesystem::exists(state->settings_path));
    EXPECT_EQ(events_named("account-changed"), 1);
}

// A 200 ms sign-out time-out against a request that is never answered: sign-out still returns null
// and the token is forgotten all the same.
TEST_F(AccountTest, SignOutGivesUpSilentlyAfterItsTimeOut) {
    ClientSettings quick = service.client_settings();
    quick.sign_out_timeout = 200ms;
    use_client(quick);
    sign_in_as();
    service.fault({{"path", "/v1/signout"}, {"mode", "never_answer"}});
    EXPECT_EQ(*sign_out(*ctx), nullptr);
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(events_named("account-changed"), 1);
}

}  // namespace
}  // namespace penvasto::testing
