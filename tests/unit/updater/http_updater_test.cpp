// The updater component against the local writing service, with releases
// signed in the test by the minisign tool.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "release_signing.hpp"
#include "updater/http_updater.hpp"

namespace penvasto {
namespace {

using namespace std::chrono_literals;
using testing::LocalWritingService;
using testing::to_base64;
using Json = nlohmann::json;

// The fixture adds to the signing keys (key and other) the shared local writing service and a case
// counter. Each case publishes a manifest and package under its own folder, then builds fresh
// updaters from settings().
class HttpUpdaterTest : public testing::WithSigningKeys<> {
protected:

    LocalWritingService& service = LocalWritingService::get();
    // Every test and case publishes under a folder of its own.
    std::string folder() const {
        // For example, a test named Foo after two next_case() calls publishes under
        // /updates/Foo/2.
        return "/updates/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" +
               std::to_string(cases_);
    }

    // Points at this case's manifest, trusts the test key and claims version 0.1.2 on
    // linux-x86_64. Connecting is bounded at 5 s and silence at 1 s, limits the timing tests rely
    // on.
    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.endpoint = service.url() + folder() + "/latest.json";
        s.pubkey = key->public_setting();
        s.current_version = "0.1.2";
        s.platform_key = "linux-x86_64";
        s.client = service.client_settings();
        s.client.connect_timeout = 5000ms;
        s.stall_limit = 1s;
        return s;
    }

    // A manifest in the "platforms" form whose package is `package`, signed
    // with `signature` (the text of a signature file); `serve` adds a failure
    // mode to the package.
    void release(const std::string& version, const std::string& package, const std::string& signature,
                 const Json& serve = Json::object()) {
        // The package URL sits beside the manifest in the same folder, named by version.
        const std::string url = service.url() + folder() + "/penvasto-" + version;
        const Json manifest = {{"version", version},
                               {"notes", "Fixes."},
                               {"pub_date", "2026-12-01T10:00:00Z"},
                               {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", to_base64(signature)}}}}}};
        // The manifest goes first, then the package with its optional fault. The signature text
        // enters the manifest base64-encoded.
        testing::publish(service, folder() + "/latest.json", manifest.dump());
        testing::publish(service, folder() + "/penvasto-" + version, package, serve);
    }
    // The package text is "package <version>", signed with the trusted key, so a good download
    // returns exactly that text.
    void release(const std::string& version, const Json& serve = Json::object()) {
        const std::string package = "package " + version;
        release(version, package, key->sign(package), serve);
    }
    void next_case() { ++cases_; }

    // Each call builds a new updater, so check and download_and_verify may run on separate
    // instances that share only the settings.
    std::unique_ptr<platform::UpdaterComponent> updater(const UpdaterSettings& s) {
        auto built = build_updater(s);
        EXPECT_TRUE(built) << built.error();
        return std::move(*built);
    }
    std::unique_ptr<platform::UpdaterComponent> updater() { return updater(settings()); }

    static std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }


private:
    // Starts at 0 in each test, since gtest makes a new fixture object per test.
    int cases_ = 0;
};

TEST_F(HttpUpdaterTest, FindsANewerReleaseAndDownloadsItsVerifiedPackage) {
    release("0.2.0");
    auto found = updater()->check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.2.0");
    EXPECT_EQ((*found)->notes, "Fixes.");

    const auto package = updater()->download_and_verify(**found);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(text_of(*package), "package 0.2.0");

    // The service logs every request. Filtered to this test's folder, the Accept headers show the
    // manifest asked for as JSON and then the package as octet-stream.
    std::vector<std::string> accepts;
    const Json log = service.command({{"cmd", "update_log"}})["log"];
    for (const auto& entry : log)
        if (entry["path"].get<std::string>().starts_with(folder())) accepts.push_back(entry["accept"]);
    EXPECT_EQ(accepts, (std::vector<std::string>{"application/json", "application/octet-stream"}));
}

TEST_F(HttpUpdaterTest, OnlyAHigherVersionInSemanticOrderIsAnUpdate) {
    // Against the current 0.1.2: the same version, lower ones, a pre-release of 0.1.2 and a
    // build-metadata variant are not updates. A pre-release of 0.1.3, 0.1.10 (numeric, not text,
    // order) and 1.0.0-alpha are.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0.1.2", false},      {"0.1.1", false},  {"0.0.9", false},       {"0.1.2-rc.1", false},
        {"0.1.2+build.7", false}, {"0.1.3-rc.1", true}, {"0.1.10", true}, {"1.0.0-alpha", true},
    };
    for (const auto& [version, update] : cases) {
        // A new folder per version keeps the previous case's manifest from being served.
        next_case();
        release(version);
        const auto found = updater()->check();
        ASSERT_TRUE(found) << version << ": " << found.error();
        EXPECT_EQ(found->has_value(), update) << version;
    }
    // Only the switch, which the built-in configuration leaves off, lets a lower one count.
    auto downgrades = settings();
    // The switch is set on a copy, so settings() stays unchanged for the other calls.
    downgrades.allow_downgrades = true;
    EXPECT_TRUE(*updater(downgrades)->check()) << "0.1.10 differs from 0.1.2";
}

TEST_F(HttpUpdaterTest, AManifestWithoutThisPlatformIsNoUpdateANewerOneSaysSoOnce) {
    struct Case {
        std::string version;
        std::vector<std::string> notes;
    };
    // Each manifest lists only a windows package. For the current or a lower version nothing is
    // reported; a newer one gives exactly one note naming the missing platform.
    const std::vector<Case> cases = {
        {"0.1.2", {}},
        {"0.1.0", {}},
        {"0.2.0", {"Penvasto: update 0.2.0 has no package for linux-x86_64"}},
    };
    for (const auto& c : cases) {
        next_case();
        const Json manifest = {{"version", c.version},
                               {"platforms", {{"windows-x86_64", {{"url", "https://a.example/w.msi"}, {"signature", "S"}}}}}};
        testing::publish(service, folder() + "/latest.json", manifest.dump());
        std::vector<std::string> notes;
        auto s = settings();
        // Captures every reported line, so the number of notes is checked as well as their text.
        s.note = [&notes](const std::string& line) { notes.push_back(line); };
        const auto found = updater(s)->check();
        ASSERT_TRUE(found) << c.version << ": " << found.error();
        EXPECT_FALSE(found->has_value()) << c.version;
        EXPECT_EQ(notes, c.notes) << c.version;
    }
}

// The endpoint of a build made by the run command: the service has published nothing there.
TEST_F(HttpUpdaterTest, TheServicesOwnManifestIsNoUpdateAndNoNote) {
    std::vector<std::string> notes;
    auto s = settings();
    // /latest.json at the service root lies outside every /updates/ folder, so no release in these
    // tests changes it.
    s.endpoint = service.url() + "/latest.json";
    s.note = [&notes](const std::string& line) { notes.push_back(line); };
    const auto found = updater(s)->check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
    EXPECT_TRUE(notes.empty());
}

TEST_F(HttpUpdaterTest, APackageThatDoesNotVerifyIsAnError) {
    const std::string package = "package 0.2.0";
    // The signature names 0.2.0 in its trusted comment. Swapping the first 0.2.0 in the signature
    // text for 9.9.9 leaves the global signature signing the old comment.
    std::string comment_changed = key->sign(package, "timestamp:1 file:penvasto-0.2.0");
    comment_changed.replace(comment_changed.find("0.2.0"), 5, "9.9.9");
    const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
        {"tampered package", package + " and a little extra", key->sign(package), "does not match the package"},
        {"another key", package, other->sign(package), "the signature was made with key "},
        {"tampered trusted comment", package, comment_changed, "trusted comment of the signature does not verify"},
        {"not a signature", package, "untrusted comment: nothing\n", "invalid update signature: a signature has four lines"},
    };
    // Every case's manifest is still found as an update, so the failure must come from
    // download_and_verify with the listed reason.
    for (const auto& [name, served, signature, error] : cases) {
        next_case();
        release("0.2.0", served, signature);
        const auto found = updater()->check();
        ASSERT_TRUE(found && *found) << name;
        const auto package_bytes = updater()->download_and_verify(**found);
        ASSERT_FALSE(package_bytes) << name;
        EXPECT_NE(package_bytes.error().find(error), std::string::npos) << name << ": " << package_bytes.error();
    }
    next_case();
    // The third argument true signs in the legacy, non-prehashed form, which must be accepted as
    // well.
    release("0.2.0", package, key->sign(package, "legacy", true));
    EXPECT_TRUE(updater()->download_and_verify(**updater()->check())) << "a legacy signature verifies too";
}

TEST_F(HttpUpdaterTest, FailedAndHangingTransfersEndWithAnErrorInBoundedTime) {
    struct Case {
        std::string name;
        Json manifest_fault;  // empty: the manifest is served
        Json package_fault;
        std::string error;
    };
    // A null fault leaves that file served normally. The package faults are a 404, a 503, a stall
    // before any byte, and a cut after 4 bytes.
    const std::vector<Case> cases = {
        {"no manifest", {{"status", 404}}, {}, "Manifest request failed with status: 404"},
        {"manifest never answers", {{"mode", "never_answer"}}, {}, "could not fetch the update manifest: no reply"},
        {"no package", {}, {{"status", 404}}, "Download request failed with status: 404"},
        {"package server error", {}, {{"status", 503}}, "Download request failed with status: 503"},
        {"package stalls", {}, {{"mode", "stall_after"}, {"bytes", 0}}, "the update package was cut short"},
        {"package cut", {}, {{"mode", "cut_after"}, {"bytes", 4}}, "the update package was cut short"},
    };
    for (const auto& c : cases) {
        next_case();
        // release() takes an object, so a null package fault becomes an empty one.
        release("0.2.0", c.package_fault.is_null() ? Json::object() : c.package_fault);
        if (!c.manifest_fault.is_null()) {
            Json fault = c.manifest_fault;
            // The good manifest is republished as {} with the fault, so its body is never read.
            testing::publish(service, folder() + "/latest.json", "{}", fault);
        }
        const auto started = std::chrono::steady_clock::now();
        auto u = updater();
        auto found = u->check();
        std::string error;
        if (!found) error = found.error();
        else if (auto package = u->download_and_verify(**found); !package) error = package.error();
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // 5 s bounds every case, so the 1 s stall limit must end a stalled download well before
        // then.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
    }

    // A server that never completes its handshake is bounded by the connect time-out.
    auto s = settings();
    // This address accepts connections but never finishes the handshake, so only the 5 s connect
    // time-out ends the check.
    s.endpoint = service.stall_url() + "/latest.json";
    const auto found = updater(s)->check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("no reply"), std::string::npos) << found.error();

    // The same files over TLS 1.0 and 1.1 only: refused.
    next_case();
    release("0.2.0");
    s = settings();
    // The same folder and files as a good release, reached through an endpoint that offers only
    // the old protocols. The client gets no usable reply.
    s.endpoint = service.old_tls_url() + folder() + "/latest.json";
    const auto old_tls = updater(s)->check();
    ASSERT_FALSE(old_tls);
    EXPECT_NE(old_tls.error().find("no reply"), std::string::npos) << old_tls.error();

    next_case();
    release("0.2.0");
    s = settings();
    // "package 0.2.0" is 13 bytes, more than the 8-byte limit, so the download stops with the size
    // error.
    s.max_package_bytes = 8;
    EXPECT_EQ(updater(s)->download_and_verify(**updater(s)->check()).error(), "the update package is larger than 8 bytes");
}

TEST_F(HttpUpdaterTest, ASlowDownloadThatKeepsSendingCompletes) {
    // 1.5 s in all, longer than the stall limit, but never silent for 1 s.
    release("0.2.0", {{"mode", "pace"}, {"chunkBytes", 3}, {"paceMs", 300}});
    // The stall limit measures silence, not total time. 13 bytes in chunks of 3 make five chunks
    // sent 300 ms apart, so no gap reaches 1 s.
    const auto package = updater()->download_and_verify(**updater()->check());
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(text_of(*package), "package 0.2.0");
}

TEST_F(HttpUpdaterTest, BuildRefusesAnEndpointInTheClearAndAnUnreadableKey) {
    auto s = settings();
    // Port 1 is never contacted: the plain http scheme is refused when the updater is built.
    s.endpoint = "http://127.0.0.1:1/latest.json";
    EXPECT_EQ(build_updater(s).error(), "the update endpoint is not an https address: \"http://127.0.0.1:1/latest.json\"");
    s = settings();
    // An empty key is refused at build time with the key error prefix.
    s.pubkey = "";
    EXPECT_TRUE(build_updater(s).error().starts_with("invalid update public key: ")) << build_updater(s).error();

    // A release without an installer is found but not installed.
    const std::vector<std::uint8_t> package{1, 2, 3};
    // settings() gives no installer, so install refuses even a present package.
    EXPECT_EQ(updater()->install({}, package).error(), "this build cannot install updates");
}

}  // namespace
}  // namespace penvasto
