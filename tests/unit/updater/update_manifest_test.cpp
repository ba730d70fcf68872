/*
 * Checks parse_update_manifest, which takes manifest text and a platform key and returns either a
 * release with a for_platform flag or an error string, and is_rfc3339_date_time, used for the
 * pub_date field. When a platforms member is present, it alone decides: the entry for the key
 * supplies url and signature, and without that entry only the version is kept. With no platforms
 * member, the top-level url and signature are read. Error tests match a substring of the message,
 * so wording around the quoted part may change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/update_manifest.hpp"

namespace penvasto {
namespace {

constexpr const char* kKey = "linux-x86_64";

// The first text has both a Windows and a Linux entry, so the result shows that the entry for kKey
// is the one chosen.
TEST(UpdateManifest, ReadsThePlatformEntryOrTheTopLevelPair) {
    const auto platforms = parse_update_manifest(R"({
        "version": "0.2.0", "notes": "Faster.", "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {
            "windows-x86_64": {"url": "https://dl.example/w.msi", "signature": "W"},
            "linux-x86_64": {"url": "https://dl.example/penvasto", "signature": "U0lH"}}})",
                                                 kKey);
    // The parse error is printed when the parse fails, so a broken case shows why before the test
    // stops.
    ASSERT_TRUE(platforms) << platforms.error();
    EXPECT_TRUE(platforms->for_platform);
    // UpdateRelease compares its fields in the order version, notes, pub_date, url, signature, and
    // url and signature come from the linux-x86_64 entry, not the Windows one.
    EXPECT_EQ(platforms->release, (platform::UpdateRelease{"0.2.0", "Faster.", "2026-12-01T10:00:00Z",
                                                           "https://dl.example/penvasto", "U0lH"}));

    // A prerelease suffix passes the semantic-version check, and a manifest without notes reads
    // them as empty.
    const auto flat = parse_update_manifest(R"({"version": "1.0.0-rc.1", "url": "https://dl.example/p", "signature": "S"})", kKey);
    ASSERT_TRUE(flat) << flat.error();
    EXPECT_TRUE(flat->for_platform);
    EXPECT_EQ(flat->release.version, "1.0.0-rc.1");
    EXPECT_EQ(flat->release.notes, "");
    EXPECT_EQ(flat->release.url, "https://dl.example/p");
}

// The second text shows that an empty platforms map wins over the top-level url and signature,
// which are then ignored.
TEST(UpdateManifest, AManifestForOtherPlatformsIsReadWithoutADownload) {
    for (const char* text : {R"({"version": "0.2.0", "platforms": {"windows-x86_64": {"url": "https://a.example/w", "signature": "S"}}})",
                             R"({"version": "0.2.0", "platforms": {}, "url": "https://a.example/p", "signature": "S"})"}) {
        const auto read = parse_update_manifest(text, kKey);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_FALSE(read->for_platform) << text;
        // Only the version survives, and url and signature stay empty, so a caller has nothing to
        // download and must go by for_platform.
        EXPECT_EQ(read->release, (platform::UpdateRelease{"0.2.0", "", "", "", ""})) << text;
    }
}

// Each text must fail, and its error must contain the listed part. The URL cases need an https
// scheme, a non-empty host, and no spaces or line breaks. Duplicate names fail at the top level
// and inside a platform entry alike.
TEST(UpdateManifest, RefusesWhatCannotBeTrustedOrRead) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "not JSON"},
        {"<html>404</html>", "not JSON"},
        {R"(["0.2.0"])", "invalid type: sequence, expected a map"},
        {R"({"url": "https://a.example/p", "signature": "S"})", "missing field `version`"},
        {R"({"version": 2, "url": "https://a.example/p", "signature": "S"})", "`version`: invalid type"},
        {R"({"version": "0.2", "url": "https://a.example/p", "signature": "S"})", "`version` is not a semantic version"},
        {R"({"version": "0.2.0", "signature": "S"})", "missing field `url`"},
        {R"({"version": "0.2.0", "url": "https://a.example/p"})", "missing field `signature`"},
        {R"({"version": "0.2.0", "url": "https://a.example/p", "signature": ""})", "`signature` is empty"},
        {R"({"version": "0.2.0", "url": "http://a.example/p", "signature": "S"})", "not an https address"},
        {R"({"version": "0.2.0", "url": "https://", "signature": "S"})", "not an https address"},
        {R"({"version": "0.2.0", "url": "file:///etc/passwd", "signature": "S"})", "not an https address"},
        {R"({"version": "0.2.0", "url": "https://a.example/p\r\nX-Evil: 1", "signature": "S"})", "not an https address"},
        {R"({"version": "0.2.0", "url": "https://a b.example/p", "signature": "S"})", "not an https address"},
        {R"({"version": "0.2.0", "notes": 1, "url": "https://a.example/p", "signature": "S"})", "`notes`: invalid type"},
        {R"({"version": "0.2.0", "pub_date": "yesterday", "url": "https://a.example/p", "signature": "S"})",
         "`pub_date` is not an RFC 3339 date"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": "https://a.example/p"}})", "invalid type"},
        {R"({"version": "0.2.0", "platforms": []})", "`platforms`: invalid type"},
        // A second member of the same name could hide what a reviewer saw.
        {R"({"version": "0.2.0", "version": "9.0.0", "url": "https://a.example/p", "signature": "S"})", "duplicate field `version`"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://a.example/p", "url": "https://b.example/p", "signature": "S"}}})",
         "duplicate field `url`"},
    };
    // ASSERT_FALSE stops the test at the first text that parses, because calling error() on a
    // success would not be meaningful.
    for (const auto& [text, error] : cases) {
        const auto read = parse_update_manifest(text, kKey);
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().find(error), std::string::npos) << text << "\n  gave: " << read.error();
    }
}

// Accepted forms include a lowercase t, fractional seconds, offsets with a colon and a second of
// 60. Refused forms include a date alone, a space separator, month 13, hour 24, a missing offset,
// a dot with no digits and an offset without a colon.
TEST(UpdateManifest, Rfc3339DatesAndTimes) {
    for (const char* good : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00.123+01:00", "2026-02-28T23:59:60-05:30"})
        EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
    for (const char* bad : {"2026-12-01", "2026-12-01 10:00:00Z", "2026-13-01T10:00:00Z", "2026-12-01T10:00:00",
                            "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0100", "2026-12-01T24:00:00Z"})
        EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
}

}  // namespace
}  // namespace penvasto
