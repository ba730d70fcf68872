/*
 * Exercises reading and writing the settings file on disk, using a fake data protection and a
 * temporary folder in each test. load_settings reads the file and keeps anything it cannot use
 * aside as settings.json.bad. It then falls back to defaults and rewrites the file when a save is
 * owed. read_settings does the same read but writes nothing, and save_settings writes the whole
 * record with the account token protected. The cases cover missing, partial, damaged, oversized,
 * non-regular and deeply nested files, token handling, failed saves and a save killed partway.
 */
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/fake_data_protection.hpp"
#include "fakes/temp_folder.hpp"
#include "settings/settings.hpp"

namespace penvasto {
namespace {

using testing::FakeDataProtection;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Matches the shape make_device_id produces: exactly 32 lowercase hex digits.
bool is_device_id(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(SettingsFile, NoFileAndNoFolderGivesDefaultsWrittenAtOnce) {
    TempFolder tmp;
    FakeDataProtection protection;
    // Neither the config folder nor its subfolders exist yet, so the load has to create the whole
    // path for its first write.
    const auto path = tmp.path() / "config" / "com.penvasto.desktop" / "settings.json";
    Settings s = load_settings(path, protection);
    EXPECT_TRUE(is_device_id(s.device_id)) << s.device_id;
    // The device id is random, so it is copied into the expected defaults before the rest is
    // compared.
    Settings expected = default_settings();
    expected.device_id = s.device_id;
    EXPECT_EQ(s, expected);
    EXPECT_EQ(read_file(path), format_settings(s, std::nullopt));
}

TEST(SettingsFile, PartialFileIsCompletedAndRewrittenWithAllMembers) {
    TempFolder tmp;
    FakeDataProtection protection;
    const auto path = tmp.path() / "settings.json";
    // The file parses, so no .bad copy is made, and the rewrite holds exactly the formatted record
    // with the unknown member gone.
    write_file(path, R"({"onboarded": true, "unknown": 1})");
    Settings s = load_settings(path, protection);
    EXPECT_TRUE(s.onboarded);
    EXPECT_EQ(read_file(path), format_settings(s, std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "settings.json.bad"));
}

TEST(SettingsFile, UnreadableRecordIsKeptAsideBeforeItIsReplaced) {
    TempFolder tmp;
    FakeDataProtection protection;
    const auto path = tmp.path() / "settings.json";
    // The trailing comma makes the JSON invalid, so nothing in it is taken, not even onboarded.
    // The original bytes survive unchanged in settings.json.bad.
    const std::string typo = R"({"onboarded": true, "theme": "mint",})";
    write_file(path, typo);
    Settings s = load_settings(path, protection);
    EXPECT_FALSE(s.onboarded);
    EXPECT_EQ(read_file(tmp.path() / "settings.json.bad"), typo);
    EXPECT_EQ(read_file(path), format_settings(s, std::nullopt));
}

// Whatever stands in the file's place, the start neither crashes, waits nor
// fills memory: the thing is kept aside, the line says why, the defaults win.
TEST(SettingsFile, FolderPipeDeviceOrHugeFileGivesTheDefaultsAndIsKeptAside) {
    ::alarm(60);  // a read that blocks fails the test instead of hanging it
    // Each case builds something in the file's place and gives the text that the error line must
    // show as the reason.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    };
    // The huge case is one byte over 4u << 20 = 4194304 bytes, the limit the reason text names.
    const Case cases[] = {
        {"folder", [](const auto& p) { std::filesystem::create_directory(p); }, "it is a folder"},
        {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, "not a regular file"},
        {"huge", [](const auto& p) { write_file(p, std::string((4u << 20) + 1, ' ')); }, "more than the 4194304"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        FakeDataProtection protection;
        const auto path = tmp.path() / "settings.json";
        c.make(path);
        ::testing::internal::CaptureStderr();
        // stderr is captured around the load so the reason line can be checked afterwards.
        Settings s = load_settings(path, protection);
        const std::string said = ::testing::internal::GetCapturedStderr();
        Settings expected = default_settings();
        expected.device_id = s.device_id;
        EXPECT_EQ(s, expected);
        EXPECT_NE(said.find("cannot read " + path.string() + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        std::error_code ec;
        // symlink_status looks at the entry itself without following it, so the kept-aside link to
        // /dev/zero counts as present. ec stops a failure from throwing.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(tmp.path() / "settings.json.bad", ec)));
        EXPECT_EQ(read_file(path), format_settings(s, std::nullopt));
    }
    ::alarm(0);
}

// A plain file where the settings folder should be: nothing can be read or
// written there, and both are said with the file's name.
TEST(SettingsFile, FailedFirstSaveIsReported) {
    TempFolder tmp;
    FakeDataProtection protection;
    // A plain file named folder stands where the settings folder should be, so any write below it
    // fails with "Not a directory".
    write_file(tmp.path() / "folder", "a file in the folder's place");
    const auto path = tmp.path() / "folder" / "settings.json";
    ::testing::internal::CaptureStderr();
    Settings s = load_settings(path, protection);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The load still gives the defaults. hidden_apps is compared instead of the whole record
    // because the device id is random.
    EXPECT_EQ(s.hidden_apps, default_settings().hidden_apps);
    EXPECT_NE(said.find("could not save the settings to " + path.string() + ": Not a directory"), std::string::npos) << said;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory needs more address space than any bound
#else
constexpr bool kSanitized = false;
#endif

// Runs `body` in a child process whose address space may grow by at most
// `headroom` bytes; true when the body returned true there.
bool runs_within(std::size_t headroom, const std::function<bool()>& body) {
    // The forked child starts as a copy of the test process. It reads its current size in pages
    // from the first field of /proc/self/statm, caps RLIMIT_AS at that size plus headroom, and
    // only then runs body.
    const pid_t pid = ::fork();
    if (pid == 0) {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            // A failed read leaves pages at 0, which makes ok false instead of setting a bound
            // that is nearly zero.
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        // With 4096-byte pages and 50,000 pages in use, the bound is 204,800,000 bytes plus the
        // headroom.
        const auto bound = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
        const rlimit limit{bound, bound};
        bool ok = false;
        // An allocation past the bound throws inside the child. The catch turns that into exit
        // status 1, and _exit ends the child without running the copied test process's exit
        // handlers.
        try {
            ok = pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0 && body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // True only for a child that exited normally with status 0. A failed fork, or a child ended by
    // a signal, counts as false.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SettingsFile, DeepOrWideFilesAreReadInBoundedMemory) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
    TempFolder tmp;
    FakeDataProtection protection;
    const auto path = tmp.path() / "settings.json";
    // 64u << 20 is 64 MiB, the address space each load may add above the child's starting size.
    constexpr std::size_t kHeadroom = 64u << 20;

    // 100,000 levels (200 kB) in an unknown member: refused as too deep, kept aside.
    const std::string deep = R"({"onboarded": true, "future": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    write_file(path, deep);
    // True when onboarded comes back false, meaning the deep file was refused instead of being
    // read.
    EXPECT_TRUE(runs_within(kHeadroom, [&] { return !load_settings(path, protection).onboarded; }));
    EXPECT_EQ(read_file(tmp.path() / "settings.json.bad"), deep);

    // 1 MB of nested lists, 100 levels each, in an unknown member: skipped.
    std::string wide = R"({"onboarded": true, "future": [)";
    while (wide.size() < (1u << 20)) wide += std::string(100, '[') + std::string(100, ']') + ",";
    // The closing 0 follows the loop's last comma so the outer list stays valid JSON.
    wide += "0]}";
    write_file(path, wide);
    EXPECT_TRUE(runs_within(kHeadroom, [&] { return load_settings(path, protection).onboarded; }));
}

TEST(SettingsFile, NonEmptyDeviceIdIsKeptAndNothingIsWritten) {
    TempFolder tmp;
    FakeDataProtection protection;
    const auto path = tmp.path() / "settings.json";
    // A non-empty device id leaves no save owed, so the file, extra member included, is left byte
    // for byte as written.
    write_file(path, R"({"device_id": "abc", "extra": true})");
    EXPECT_EQ(load_settings(path, protection).device_id, "abc");
    EXPECT_EQ(read_file(path), R"({"device_id": "abc", "extra": true})");
}

// The read half writes nothing and says whether a save is owed; a damaged file is
// already kept aside, so the owed save cannot destroy it.
TEST(SettingsFile, ReadWithoutSaveTellsWhatIsOwed) {
    struct Case {
        const char* what;
        std::optional<std::string> file;
        bool unsaved;
    };
    const Case cases[] = {
        {"no file", std::nullopt, true},
        {"no device id", R"({"onboarded": true})", true},
        {"damaged", R"({"onboarded": true,})", true},
        {"complete", R"({"device_id": "abc", "onboarded": true})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        FakeDataProtection protection;
        const auto path = tmp.path() / "settings.json";
        if (c.file) write_file(path, *c.file);
        ::testing::internal::CaptureStderr();
        // read_settings returns the record and whether a save is owed. The only change it makes on
        // disk is moving a damaged file aside.
        const ReadSettings read = read_settings(path, protection);
        (void)::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read.unsaved, c.unsaved);
        // Generated ids have the device id shape, and only the complete case keeps its literal
        // abc.
        EXPECT_TRUE(is_device_id(read.settings.device_id) || read.settings.device_id == "abc") << read.settings.device_id;
        const bool damaged = std::string_view(c.what) == "damaged";
        // The file remains only when it existed and parsed. The damaged one has been moved to
        // settings.json.bad.
        EXPECT_EQ(std::filesystem::exists(path), c.file.has_value() && !damaged);
        if (c.file && !damaged) {
            EXPECT_EQ(read_file(path), *c.file);
        }
        if (damaged) {
            EXPECT_EQ(read_file(tmp.path() / "settings.json.bad"), *c.file);
        }

        // What is owed, saved, reads back as the same record.
        if (c.unsaved) {
            // Saving the owed record and loading it back must give an equal record, so the read
            // half and the write half agree.
            ASSERT_TRUE(save_settings(path, read.settings, protection));
            EXPECT_EQ(load_settings(path, protection), read.settings);
        }
    }
}

TEST(SettingsFile, TokenIsStoredOnlyInProtectedForm) {
    TempFolder tmp;
    FakeDataProtection protection;
    const auto path = tmp.path() / "settings.json";
    Settings s = default_settings();
    s.device_id = "d";
    s.account_token = "secret-token-123";
    ASSERT_TRUE(save_settings(path, s, protection));
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("secret-token-123"), std::string::npos);
    // The saved text never holds the token itself, only the protected form with the
    // penvasto-protected:1: prefix, and the same protection turns it back into the token.
    EXPECT_NE(text.find("\"account_token\": \"penvasto-protected:1:"), std::string::npos);
    EXPECT_EQ(load_settings(path, protection).account_token, "secret-token-123");

    // Another user (or a lost key): no token, and no crash.
    FakeDataProtection other;
    other.user = "mallory";
    EXPECT_EQ(load_settings(path, other).account_token, std::nullopt);
}

TEST(SettingsFile, PlainTokenFromAnOlderFileIsReadAndProtectedAtTheNextSave) {
    TempFolder tmp;
    FakeDataProtection protection;
    const auto path = tmp.path() / "settings.json";
    write_file(path, R"({"device_id": "d", "account_token": "plain-tok"})");
    Settings s = load_settings(path, protection);
    EXPECT_EQ(s.account_token, "plain-tok");
    ASSERT_TRUE(save_settings(path, s, protection));
    // After the save the plain token text is gone from the file, yet loading still gives the same
    // token.
    EXPECT_EQ(read_file(path).find("plain-tok"), std::string::npos);
    EXPECT_EQ(load_settings(path, protection).account_token, "plain-tok");
}

TEST(SettingsFile, DamagedProtectedTokenReadsAsNoToken) {
    TempFolder tmp;
    FakeDataProtection protection;
    const auto path = tmp.path() / "settings.json";
    // The prefix is present but what follows fails to decode. The load still returns a record,
    // with no token in it.
    write_file(path, R"({"device_id": "d", "account_token": "penvasto-protected:1:!!not base64"})");
    EXPECT_EQ(load_settings(path, protection).account_token, std::nullopt);
}

TEST(SettingsFile, FailuresReturnTheErrorAndLeaveTheOldFile) {
    TempFolder tmp;
    FakeDataProtection protection;
    write_file(tmp.path() / "plainfile", "x");
    // The save fails because plainfile is not a folder, and the error carries the system's message
    // text.
    auto not_a_folder = save_settings(tmp.path() / "plainfile" / "settings.json", default_settings(), protection);
    ASSERT_FALSE(not_a_folder);
    EXPECT_NE(not_a_folder.error().find("Not a directory"), std::string::npos) << not_a_folder.error();

    const auto path = tmp.path() / "settings.json";
    write_file(path, "old");
    Settings s = default_settings();
    s.account_token = "tok";
    // fail_protect makes protecting the token fail, so the save has to stop before it replaces the
    // old file.
    protection.fail_protect = true;
    auto sealed = save_settings(path, s, protection);
    ASSERT_FALSE(sealed);
    // The error must not echo the token: tok followed by a quote would be the token written as a
    // JSON string.
    EXPECT_EQ(sealed.error().find("tok\""), std::string::npos);
    EXPECT_EQ(read_file(path), "old");
    // Two entries, plainfile and settings.json, so the failed save left no temporary file beside
    // them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2) << "no temporary file left";
}

// A save killed at any moment leaves either the old or the new record, never a mix.
TEST(SettingsFile, KillDuringWriteLeavesOldOrNewRecord) {
    TempFolder tmp;
    const auto path = tmp.path() / "settings.json";
    Settings a = default_settings();
    a.device_id = "a";
    Settings b = a;
    b.device_id = "b";
    // 200 long hidden apps make b's text large, so writing it takes longer and a kill can land
    // inside it.
    b.hidden_apps.resize(200, HiddenApp{"long-name-of-an-app.exe", std::string(200, 'n')});
    const std::string text_a = format_settings(a, std::nullopt), text_b = format_settings(b, std::nullopt);
    FakeDataProtection protection;
    ASSERT_TRUE(save_settings(path, a, protection));

    for (int round = 0; round < 25; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            // The child saves b and a in turn forever and sends one byte after each finished save,
            // so the parent can count completed saves.
            for (int i = 0;; ++i) {
                (void)save_settings(path, i % 2 ? a : b, protection);
                char byte = 1;
                (void)!::write(pipe_fds[1], &byte, 1);
            }
        }
        ::close(pipe_fds[1]);
        char byte;
        // The parent waits for 1 + round % 7 finished saves before the kill, from 1 to 7, so kills
        // land at varying points. Round 9 waits for 3.
        for (int seen = 0; seen < 1 + round % 7;) seen += static_cast<int>(::read(pipe_fds[0], &byte, 1) == 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(pipe_fds[0]);
        const std::string now = read_file(path);
        // Wherever the kill landed, the file must hold exactly one complete record, either a's or
        // b's.
        ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
    }
    // The next start clears temporaries that a killed save left behind.
    (void)load_settings(path, protection);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

}  // namespace
}  // namespace penvasto
