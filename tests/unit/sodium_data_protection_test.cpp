/*
 * Tests the libsodium-based data protection with its key kept in a file and the secret service
 * turned off. It covers sealing and opening a value, and the key file's creation and mode. It also
 * checks reuse of the key by a later instance and refusal of foreign, damaged or cut values. The
 * last two tests cover the settings file sealing its account token and a key path that is a pipe
 * or folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakes/temp_folder.hpp"
#include "platform/linux/sodium_data_protection.hpp"
#include "settings/settings.hpp"

namespace penvasto {
namespace {

using platform::linux_desktop::SodiumDataProtection;

TEST(SodiumDataProtection, RoundTripUnderAPrivateKeyFile) {
    testing::TempFolder tmp;
    const auto key_file = tmp.path() / "data" / "token.key";
    SodiumDataProtection p({.key_file = key_file, .use_secret_service = false});
    // Opening fails while no key file exists, since nothing has been sealed yet.
    EXPECT_FALSE(p.unprotect(std::string(60, 'x'))) << "no key yet";

    auto sealed = p.protect("tok-123");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find("tok-123"), std::string::npos);
    // Sealing the same text twice gives different output, so equal tokens cannot be spotted by
    // their sealed form.
    EXPECT_NE(*p.protect("tok-123"), *sealed) << "fresh nonce each time";
    EXPECT_EQ(*p.unprotect(*sealed), "tok-123");

    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    // The key file is created readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second instance (the next start) finds the same key.
    SodiumDataProtection next({.key_file = key_file, .use_secret_service = false});
    EXPECT_EQ(*next.unprotect(*sealed), "tok-123");

    // Another user's key, a damaged value, a truncated one: refused, not crashed.
    SodiumDataProtection other({.key_file = tmp.path() / "other.key", .use_secret_service = false});
    ASSERT_TRUE(other.protect("x"));
    EXPECT_FALSE(other.unprotect(*sealed));
    std::string damaged = *sealed;
    // Flipping the low bit of the last character must be caught, as must a value cut to its first
    // 10 characters.
    damaged.back() ^= 1;
    EXPECT_FALSE(p.unprotect(damaged));
    EXPECT_FALSE(p.unprotect(sealed->substr(0, 10)));
}

TEST(SodiumDataProtection, SettingsFileRoundTrip) {
    testing::TempFolder tmp;
    SodiumDataProtection p({.key_file = tmp.path() / "token.key", .use_secret_service = false});
    Settings s = default_settings();
    s.device_id = "d";
    s.account_token = "bearer-value";
    ASSERT_TRUE(save_settings(tmp.path() / "settings.json", s, p));
    // The token's plain text never reaches the file, yet loading it with the same protection gives
    // back equal settings.
    EXPECT_EQ(testing::read_file(tmp.path() / "settings.json").find("bearer-value"), std::string::npos);
    EXPECT_EQ(load_settings(tmp.path() / "settings.json", p), s);
}

// A pipe or folder in the key file's place: the sealed token reads as none and
// nothing waits for a writer that never comes.
TEST(SodiumDataProtection, KeyFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
    ::alarm(30);
    testing::TempFolder tmp;
    const auto key_file = tmp.path() / "token.key";
    Settings s = default_settings();
    s.device_id = "d";
    s.account_token = "bearer-value";
    {
        SodiumDataProtection p({.key_file = key_file, .use_secret_service = false});
        ASSERT_TRUE(save_settings(tmp.path() / "settings.json", s, p));
    }
    // Tries a FIFO and then a directory in the key file's place. Opening a FIFO for reading would
    // block without a writer, and the 30-second alarm set above ends the process if that happens.
    for (bool fifo : {true, false}) {
        std::filesystem::remove_all(key_file);
        if (fifo) ASSERT_EQ(::mkfifo(key_file.c_str(), 0600), 0);
        else std::filesystem::create_directory(key_file);
        SodiumDataProtection p({.key_file = key_file, .use_secret_service = false});
        auto opened = p.unprotect(std::string(60, 'x'));
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find("token.key is not a regular file"), std::string::npos) << opened.error();
        // The settings saved earlier still load, with the account token read as absent instead of
        // failing the whole load.
        EXPECT_EQ(load_settings(tmp.path() / "settings.json", p).account_token, std::nullopt);
    }
    ::alarm(0);
}

}  // namespace
}  // namespace penvasto
