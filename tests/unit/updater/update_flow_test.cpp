// The update item through whole checks: the program on fakes, the updater
// component against the local writing service, the clock injected.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "unit/core/core_fixture.hpp"
#include "platform/linux/executable_installer.hpp"
#include "release_signing.hpp"

namespace penvasto {
namespace {

using namespace std::chrono_literals;
using testing::LocalWritingService;
using ::testing::ElementsAre;

// Each test gets its own installed folder and its own folder on the shared local service, so one
// test's releases never answer another's manifest requests. Both key pairs are made once for the
// suite and shared by its tests.
struct UpdateFlowTest : testing::WithSigningKeys<testing::CoreFixture> {
    LocalWritingService& service = LocalWritingService::get();
    testing::TempFolder installed;
    std::filesystem::path exe = installed.path() / "penvasto";
    platform::linux_desktop::ExecutableInstaller installer{exe};
    // Built from the running test's name when the fixture is constructed, giving a distinct path
    // prefix per test.
    const std::string folder = "/updates/flow-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());

    // The program started, its updater pointed at the local service, the test's key and its own executable.
    void start() {
        // The installed file starts as an ELF-headed file marked 0.1.2 with mode 0755, the mode
        // the install test expects to find kept after replacing it.
        testing::write_file(exe, testing::fake_executable("0.1.2"));
        ::chmod(exe.c_str(), 0755);
        started();
        // Settings are assigned after started(), through the app it brings up. The manifest path
        // here is the same one release() and no_manifest() publish to.
        UpdaterSettings& s = app->updater().settings;
        s.endpoint = service.url() + folder + "/latest.json";
        // Packages are signed with key, so their signatures verify against this public setting.
        s.pubkey = key->public_setting();
        s.client = service.client_settings();
        s.stall_limit = 1s;
        s.installer = &installer;
    }
    // Publishes the manifest first and then the package. The manifest's url points at the package
    // on the service, and its signature is the base64 of the whole minisign signature file.
    // manifest_serve goes to publish as extra fields that change how only the manifest is served,
    // such as the pacing used in a later test.
    void release(const std::string& version, const std::string& package, const nlohmann::json& manifest_serve = nlohmann::json::object()) {
        const nlohmann::json manifest = {{"version", version},
                                         {"url", service.url() + folder + "/penvasto-" + version},
                                         {"signature", testing::to_base64(key->sign(package))}};
        testing::publish(service, folder + "/latest.json", manifest.dump(), manifest_serve);
        testing::publish(service, folder + "/penvasto-" + version, package);
    }
    // The package's marker is the version itself, so a test can tell which release was downloaded
    // or installed.
    void release(const std::string& version) { release(version, testing::fake_executable(version)); }
    // An empty body served with status 404, which the updater reports as "Manifest request failed
    // with status: 404".
    void no_manifest() { testing::publish(service, folder + "/latest.json", "", {{"status", 404}}); }

    // Counts the service's logged requests for this test's manifest path, adding one for every
    // check that reaches the network, background or manual.
    int manifest_requests() {
        int n = 0;
        const nlohmann::json log = service.command({{"cmd", "update_log"}})["log"];
        // The comparison yields a bool, which adds 1 to n for each matching entry.
        for (const auto& e : log) n += e["path"] == folder + "/latest.json";
        return n;
    }
    std::string text() { return tray.item("update")->text(); }
    bool enabled() { return tray.item("update")->enabled(); }
    // Running the ready tasks after the click lets the check it starts finish before the test
    // reads the item.
    void click() {
        tray.click("update");
        runtime.run_ready();
    }
};

// The first background check comes at 30 s: 29,999 ms gives none, and one more millisecond gives
// one. The next comes 21,600 s, which is six hours, after that check ends. A found update is then
// held and stops all further checks.
TEST_F(UpdateFlowTest, BackgroundChecksComeAfter30SecondsThenSixHoursAfterEachEnds) {
    start();
    release("0.1.2");
    runtime.advance(29'999ms);
    EXPECT_EQ(manifest_requests(), 0);
    runtime.advance(1ms);
    EXPECT_EQ(manifest_requests(), 1);
    EXPECT_EQ(text(), "Check for Updates…");
    EXPECT_TRUE(enabled());
    // The calls show the item set to the checking state and back to idle, text and enabled each
    // set twice.
    EXPECT_THAT(tray.item("update")->calls(), ElementsAre("set_text", "set_enabled", "set_text", "set_enabled"))
        << "checking, then idle";
    EXPECT_TRUE(process.error_lines().empty());

    // One millisecond short of six hours there is still one request. The release published here is
    // what the check at exactly six hours finds.
    runtime.advance(21'600s - 1ms);
    EXPECT_EQ(manifest_requests(), 1);
    release("0.2.0");
    runtime.advance(1ms);
    EXPECT_EQ(manifest_requests(), 2);
    EXPECT_EQ(text(), "Restart to Update to 0.2.0");
    EXPECT_TRUE(enabled());
    {
        // The pending update stays locked for this block. The held package must equal the
        // published 0.2.0 bytes.
        auto pending = app->updater().pending_update.lock();
        ASSERT_TRUE(pending->has_value());
        const std::string expected = testing::fake_executable("0.2.0");
        EXPECT_EQ((*pending)->package, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    }

    // While it waits no check asks again, background or manual.
    runtime.advance(21'600s * 2);
    check_updates_now(*app);
    EXPECT_EQ(manifest_requests(), 2);
    EXPECT_EQ(text(), "Restart to Update to 0.2.0");
}

// A manual result stays shown and disabled for five seconds: at 4,999 ms it is still there, and
// one more millisecond returns the item to idle. A failed background check shows idle at once and
// only writes an error line.
TEST_F(UpdateFlowTest, ManualOutcomesPassAfterFiveSecondsBackgroundFailuresAreQuiet) {
    start();
    release("0.1.2");
    click();
    EXPECT_EQ(text(), "Penvasto is up to date");
    EXPECT_FALSE(enabled());
    runtime.advance(4'999ms);
    EXPECT_EQ(text(), "Penvasto is up to date");
    runtime.advance(1ms);
    EXPECT_EQ(text(), "Check for Updates…");
    EXPECT_TRUE(enabled());

    no_manifest();
    click();
    EXPECT_EQ(text(), "Couldn't check for updates");
    EXPECT_FALSE(enabled());
    // The page's new texts cut the passing state short.
    call("set_tray_labels", R"({"labels": {"updateIdle": "Nach Updates suchen"}})");
    EXPECT_EQ(text(), "Nach Updates suchen");
    EXPECT_TRUE(enabled());

    runtime.advance(30s);  // the background check fails the same way, shown as idle at once
    EXPECT_EQ(text(), "Nach Updates suchen");
    // One line comes from the manual click and one from the background check at 30 s, with the
    // same message.
    EXPECT_THAT(process.error_lines(), ElementsAre("Penvasto: update check failed: Manifest request failed with status: 404",
                                                   "Penvasto: update check failed: Manifest request failed with status: 404"));

    // The ready text stays through new texts.
    release("0.3.0");
    click();
    EXPECT_EQ(text(), "Restart to Update to 0.3.0");
    // An empty label set leaves the ready text as it is.
    call("set_tray_labels", R"({"labels": {}})");
    EXPECT_EQ(text(), "Restart to Update to 0.3.0");
}

// For versions 0.1.2 and 0.2.0 alike, a manifest whose platforms map lacks linux-x86_64 reads as
// up to date. Nothing is held pending, and only the newer version writes an error line.
TEST_F(UpdateFlowTest, AManifestWithoutThisPlatformIsUpToDateNotAFailure) {
    start();
    auto others_only = [&](const std::string& version) {
        const nlohmann::json manifest = {
            {"version", version},
            {"platforms", {{"windows-x86_64", {{"url", service.url() + folder + "/p.msi"}, {"signature", "S"}}}}}};
        testing::publish(service, folder + "/latest.json", manifest.dump());
    };
    others_only("0.1.2");
    click();
    EXPECT_EQ(text(), "Penvasto is up to date");
    runtime.advance(30s);  // the background check
    EXPECT_EQ(text(), "Check for Updates…");
    EXPECT_TRUE(process.error_lines().empty());

    others_only("0.2.0");
    click();
    EXPECT_EQ(text(), "Penvasto is up to date");
    EXPECT_FALSE(app->updater().pending_update.lock()->has_value());
    // Only one line, for 0.2.0, because the 0.1.2 round left error_lines empty.
    EXPECT_THAT(process.error_lines(), ElementsAre("Penvasto: update 0.2.0 has no package for linux-x86_64"));
}

TEST_F(UpdateFlowTest, ReadyTextPutsTheVersionWhereverTheTranslationAsks) {
    start();
    release("0.2.0");
    // The ready template has {version} replaced at every place it appears: twice in the second
    // case and nowhere in the third.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"labels": {"updateReady": "Neu starten für {version}"}})", "Neu starten für 0.2.0"},
        {R"({"labels": {"updateReady": "{version} ist da: {version}"}})", "0.2.0 ist da: 0.2.0"},
        {R"({"labels": {"updateReady": "Neu starten"}})", "Neu starten"},
    };
    for (const auto& [labels, shown] : cases) {
        call("set_tray_labels", labels);
        click();
        EXPECT_EQ(text(), shown);
        // Clearing the pending update lets the next click check again instead of showing the
        // previous round's ready text.
        app->updater().pending_update.lock()->reset();
    }
}

// The five-second reset timer from a manual result must not overwrite the text of a check that is
// still running when the timer fires.
TEST_F(UpdateFlowTest, TheFiveSecondResetLeavesARunningCheckAlone) {
    start();
    shell.start_main_loop();  // the check below runs on a thread of its own
    release("0.1.2");
    click();
    ASSERT_EQ(text(), "Penvasto is up to date");

    // A background check whose manifest (about 500 bytes) takes a second to arrive.
    release("0.1.2", testing::fake_executable("0.1.2"), {{"mode", "pace"}, {"chunkBytes", 256}, {"paceMs", 500}});
    std::thread check([&] { check_for_updates(*app, false); });
    // Waits up to 500 rounds of 2 ms, about one second of real time, for the thread's check to
    // show the checking text.
    for (int i = 0; i < 500 && text() != "Checking for updates…"; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(app->updater().checking);
    // Five seconds of injected time passes the click's reset deadline while the paced check is
    // still downloading.
    runtime.advance(5s);
    EXPECT_EQ(text(), "Checking for updates…");
    EXPECT_FALSE(enabled());
    check.join();
    // After the thread ends, the background check that found the same version leaves the item
    // idle.
    EXPECT_EQ(text(), "Check for Updates…");
    EXPECT_TRUE(enabled());
}

// Clicking the ready item writes the package over exe, keeps mode 0755, asks the shell for a
// restart and clears the pending update. A package that is not an executable is refused and leaves
// the old file in place.
TEST_F(UpdateFlowTest, AClickInstallsAndRestartsAFailedInstallKeepsTheOldProgram) {
    start();
    release("0.2.0");
    runtime.advance(30s);
    ASSERT_EQ(text(), "Restart to Update to 0.2.0");
    click();
    EXPECT_EQ(testing::read_file(exe), testing::fake_executable("0.2.0"));
    struct stat st {};
    ::stat(exe.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_THAT(shell.ends(), ElementsAre("restart"));
    EXPECT_FALSE(app->updater().pending_update.lock()->has_value());

    // A signed package that is no program is refused at the install.
    const std::string before = testing::read_file(exe);
    // The text is signed with the release key, so it passes the signature check and is refused
    // only at the install.
    release("0.3.0", "just some text");
    click();
    ASSERT_EQ(text(), "Restart to Update to 0.3.0");
    click();
    EXPECT_EQ(testing::read_file(exe), before);
    // Still a single restart, because the failed install asks for none.
    EXPECT_THAT(shell.ends(), ElementsAre("restart"));
    // Afterwards the item shows the failure text and is disabled, and an error line gives the
    // installer's reason.
    EXPECT_EQ(text(), "Update failed — try again later");
    EXPECT_FALSE(enabled());
    EXPECT_EQ(process.error_lines().back(), "Penvasto: could not install update: the update package is not an executable");
}

}  // namespace
}  // namespace penvasto
