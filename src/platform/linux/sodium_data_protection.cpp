/*
 * Seals and opens values with libsodium's secretbox under one 32-byte per-user key that both
 * protect and unprotect fetch through key(). key() looks first in its mutex-guarded cache, then in
 * the Secret Service (only when a session bus address is set), then in the key file. Only protect
 * asks it to create a missing key, so unprotect never makes one. Once a key is found or made it
 * stays cached for the object's life. A sealed value is the random nonce followed by secretbox's
 * tag and ciphertext.
 */
#include "platform/linux/sodium_data_protection.hpp"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <libsecret/secret.h>

#include "platform/linux/xdg_data_folders.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

using Key = std::array<unsigned char, 32>;

std::string os_error(int err) { return std::system_category().message(err); }

// Static, so the pointer handed to libsecret stays valid; lookup and store both match the single
// attribute "purpose" = "token-key".
const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "com.penvasto.desktop.TokenKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Accepts only standard base64 that decodes to exactly 32 bytes: a shorter decode fails the len
// check, and longer text does not fit the 32-byte buffer.
std::optional<Key> decode_key(const char* b64) {
    Key key{};
    std::size_t len = 0;
    if (sodium_base642bin(key.data(), key.size(), b64, std::strlen(b64), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 || len != key.size())
        return std::nullopt;
    return key;
}

std::string encode_key(const Key& key) {
    // ENCODED_LEN counts the terminating NUL, so 32 bytes become 44 base64 characters plus NUL,
    // and the array converts straight to std::string.
    char b64[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    return b64;
}

Key fresh_key() {
    Key key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

// Absent when no Secret Service answers; never autolaunches a bus.
std::optional<Key> secret_service_key(bool create) {
    // Without this variable the lookup is skipped, so no session bus is started for it; key() then
    // falls back to the key file.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return std::nullopt;
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", "token-key", nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    if (found != nullptr) {
        // A stored value that does not decode gives nullopt, so key() falls back to the file
        // rather than overwrite the secret.
        auto key = decode_key(found);
        secret_password_free(found);
        return key;
    }
    if (!create) return std::nullopt;
    const Key key = fresh_key();
    const std::string text = encode_key(key);
    const gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Penvasto account key",
                                                       text.c_str(), nullptr, &error, "purpose", "token-key", nullptr);
    // A store error is only freed; a false result sends key() on to the key file.
    if (error != nullptr) g_error_free(error);
    if (!stored) return std::nullopt;
    return key;
}

// Three outcomes: an error, an empty optional when the file does not exist (ENOENT), or the key.
// O_NOFOLLOW makes a symlink at the path an error instead of following it.
Expected<std::optional<Key>, std::string> read_key_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO in the key's place must not hold the start up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Key>{};
        return Unexpected(os_error(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Unexpected(path.string() + " is not a regular file");
    }
    // Reads at most 127 bytes in one call; a valid file holds 44 characters plus a newline, and
    // trailing CR/LF are stripped before decoding.
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n < 0) return Unexpected(os_error(errno));
    std::string_view view(text, static_cast<std::size_t>(n));
    while (!view.empty() && (view.back() == '\n' || view.back() == '\r')) view.remove_suffix(1);
    // The copy gives the NUL-terminated text that decode_key measures with strlen.
    auto key = decode_key(std::string(view).c_str());
    if (!key) return Unexpected(std::string("the key file is damaged"));
    return std::optional<Key>(*key);
}

// O_EXCL never overwrites an existing file; if another process creates it first, open fails and
// key() rereads that file.
Expected<Key, std::string> create_key_file(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Unexpected(ec.message());
    const Key key = fresh_key();
    const std::string text = encode_key(key) + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Unexpected(os_error(errno));
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // errno is saved before close can change it.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return Unexpected(os_error(err));
    }
    return key;
}

}  // namespace

// Absent when neither XDG_DATA_HOME nor a home folder resolves.
std::optional<std::filesystem::path> default_key_file() {
    auto folder = user_data_folder();
    if (!folder) return std::nullopt;
    return *folder / "com.penvasto.desktop" / "token.key";
}

SodiumDataProtection::SodiumDataProtection(Options options) : options_(std::move(options)) {
    // Randombytes and secretbox need a successful sodium_init; failure aborts the process.
    if (sodium_init() < 0) std::abort();
}

Expected<SodiumDataProtection::Key, std::string> SodiumDataProtection::key(bool create) {
    std::lock_guard guard(mutex_);
    if (cached_) return *cached_;
    if (options_.use_secret_service) {
        if (auto k = secret_service_key(create)) return *(cached_ = k);
    }
    auto from_file = read_key_file(options_.key_file);
    if (!from_file) return Unexpected(from_file.error());
    // from_file holds an optional, so the double dereference yields the Key.
    if (*from_file) return *(cached_ = **from_file);
    if (!create) return Unexpected(std::string("no key has been made for this user"));
    auto made = create_key_file(options_.key_file);
    if (!made) {
        // Another process may have won the race to create it.
        auto again = read_key_file(options_.key_file);
        if (again && *again) return *(cached_ = **again);
        return Unexpected(made.error());
    }
    return *(cached_ = *made);
}

Expected<std::string, std::string> SodiumDataProtection::protect(std::string_view plain) {
    auto k = key(true);
    if (!k) return Unexpected(k.error());
    // Layout: 24-byte nonce, 16-byte tag, ciphertext; a 10-byte value seals to 24 + 16 + 10 = 50
    // bytes.
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), bytes, k->data());
    return out;
}

Expected<std::string, std::string> SodiumDataProtection::unprotect(std::string_view sealed) {
    // Anything under 40 bytes cannot hold a nonce and tag.
    if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return Unexpected(std::string("sealed value too short"));
    // No key is created just to open; with none stored this fails.
    auto k = key(false);
    if (!k) return Unexpected(k.error());
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // Authentication fails when the tag does not match, whether from a different key or altered
    // bytes.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, bytes, k->data()) != 0)
        return Unexpected(std::string("the value was sealed under another key"));
    return plain;
}

}  // namespace penvasto::platform::linux_desktop
