#pragma once
// Throw-away minisign key pairs and signatures made with the minisign tool,
// and releases published on the local writing service.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sodium.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/local_writing_service.hpp"
#include "fakes/temp_folder.hpp"

namespace penvasto::testing {

inline void run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " " + args[1] + " failed");
}

inline std::string to_base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

class SigningKey {
public:
    SigningKey() {
        run_tool({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()});
    }
    // The public-key file's text, and the form the program is configured with.
    std::string public_file() const { return read_file(pub()); }
    std::string public_setting() const { return to_base64(public_file()); }

    // The text of a minisign signature file for `bytes`.
    std::string sign(const std::string& bytes, const std::string& trusted_comment = "timestamp:1 file:penvasto",
                     bool legacy = false) const {
        const auto file = dir_.path() / ("package-" + std::to_string(counter_++));
        write_file(file, bytes);
        std::vector<std::string> args{"minisign", "-S", "-s", sec().string(), "-m", file.string(), "-t", trusted_comment};
        if (legacy) args.push_back("-l");
        run_tool(args);
        return read_file(file.string() + ".minisig");
    }

private:
    std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
    std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
    TempFolder dir_;
    mutable std::atomic<int> counter_{0};
};

// A test suite with two key pairs of its own: the release key and a stranger's.
template <class Base = ::testing::Test> struct WithSigningKeys : Base {
    static void SetUpTestSuite() {
        key = new SigningKey;
        other = new SigningKey;
    }
    static void TearDownTestSuite() {
        delete key;
        delete other;
        key = other = nullptr;
    }
    static inline SigningKey* key = nullptr;
    static inline SigningKey* other = nullptr;
};

// A small executable to serve as the package: the first bytes of an ELF file
// followed by a marker.
inline std::string fake_executable(const std::string& marker) { return std::string("\x7F" "ELF\x02\x01\x01", 7) + marker; }

// Publishes a file at `path` on the local service; `extra` adds a failure mode.
inline void publish(LocalWritingService& service, const std::string& path, const std::string& bytes,
                    nlohmann::json extra = nlohmann::json::object()) {
    extra["cmd"] = "publish";
    extra["path"] = path;
    extra["bodyBase64"] = to_base64(bytes);
    service.command(extra);
}

}  // namespace penvasto::testing
