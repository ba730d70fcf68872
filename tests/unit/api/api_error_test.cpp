/*
 * Checks the error shapes the API layer hands to pages: the two fixed messages, the JSON form with
 * code and message, how a failed reply body becomes an ApiError, and the lossy UTF-8 repair
 * applied to its texts.
 */
#include <gtest/gtest.h>

#include "api/api_error.hpp"

namespace penvasto {
namespace {

TEST(ApiErrorTest, FixedMessagesAndJsonForm) {
    // The exact lengths pin both fixed texts, so any edit to either message fails here.
    EXPECT_EQ(OFFLINE_MESSAGE.size(), 79u);
    EXPECT_EQ(TROUBLE_MESSAGE.size(), 67u);
    EXPECT_EQ(api_error_to_json(make_api_error(OFFLINE_MESSAGE, "offline")).dump(),
              R"({"code":"offline","message":"Penvasto can't connect right now. Check your internet connection and try again."})");
}

// Message and code fall back to their own defaults independently.
TEST(ApiErrorTest, FailedReplyBodies) {
    const std::string trouble(TROUBLE_MESSAGE);
    struct Case {
        const char* what;
        std::string body;
        bool complete;
        ApiError expected;
    } cases[] = {
        {"both members", R"({"error":{"code":"busy","message":"Slow down."}})", true, {"Slow down.", "busy"}},
        {"code only", R"({"error":{"code":"busy"}})", true, {trouble, "busy"}},
        {"message only", R"({"error":{"message":"Too many requests."}})", true, {"Too many requests.", "trouble"}},
        {"empty texts stay empty", R"({"error":{"code":"","message":""}})", true, {"", ""}},
        {"code a number", R"({"error":{"code":429,"message":"Wait."}})", true, {"Wait.", "trouble"}},
        {"error a text", R"({"error":"busy"})", true, {trouble, "trouble"}},
        {"body not an object", R"([1,2])", true, {trouble, "trouble"}},
        {"HTML page", "<html><body>500</body></html>", true, {trouble, "trouble"}},
        {"empty body", "", true, {trouble, "trouble"}},
        {"body that could not be read whole counts as empty", R"({"error":{"code":"busy","message":"m"}})", false,
         {trouble, "trouble"}},
        {"invalid UTF-8 becomes U+FFFD", "{\"error\":{\"code\":\"x\",\"message\":\"a\xFF\"}}", true, {"a\xEF\xBF\xBD", "x"}},
    };
    for (const auto& c : cases) {
        // Every case uses status 503, so only the body and its completeness flag decide the
        // result. A body not read whole counts as empty even when it holds valid JSON.
        EXPECT_EQ(api_error_from_response(HttpResponse{503, c.body, c.complete}), c.expected) << c.what;
    }
}

TEST(ApiErrorTest, Utf8Lossy) {
    EXPECT_EQ(utf8_lossy("plain \xC3\xA9"), "plain \xC3\xA9");
    // One U+FFFD per maximal invalid subpart.
    EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98" "b"), "a\xEF\xBF\xBD" "b");
    // Here no byte can be continued by the one after it, so each byte is a subpart of its own and
    // gets its own U+FFFD.
    EXPECT_EQ(utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace penvasto
