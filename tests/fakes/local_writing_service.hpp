#pragma once
// The local writing service (tools/writing-service) as a child process of the
// test program: its own certificate authority in a temporary folder, a free
// port chosen by the service itself, commands on its standard input. Started
// on first use and shared by the tests of one process; it ends when the test
// program ends (it stops as soon as its standard input closes).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/service_client.hpp"
#include "fakes/temp_folder.hpp"

extern char** environ;

namespace penvasto::testing {

class LocalWritingService {
public:
    // The shared instance, started on first use.
    static LocalWritingService& get() {
        static std::mutex mutex;
        std::lock_guard g(mutex);
        if (!instance()) instance().reset(new LocalWritingService());
        return *instance();
    }
    static void stop_shared() { instance().reset(); }

    ~LocalWritingService() {
        if (to_service_ >= 0) ::close(to_service_);
        if (from_service_ >= 0) ::close(from_service_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    const std::string& url() const { return url_; }
    // An address that accepts connections and never completes a handshake.
    const std::string& stall_url() const { return stall_url_; }
    // The same service over TLS 1.0 and 1.1 only.
    const std::string& old_tls_url() const { return old_tls_url_; }
    std::string ca_file() const { return (certs_.path() / "ca.pem").string(); }

    // Settings of a client that trusts this service. The time-outs leave room for a sanitized
    // handshake on a loaded machine; tests of the time-outs set their own.
    ClientSettings client_settings() const {
        ClientSettings s;
        s.base_url = url_;
        s.ca_file = ca_file();
        s.connect_timeout = std::chrono::milliseconds(20000);
        s.request_timeout = std::chrono::milliseconds(20000);
        s.sign_out_timeout = std::chrono::milliseconds(5000);
        return s;
    }

    // One control command; throws when the service refuses it.
    nlohmann::json command(const nlohmann::json& cmd) {
        std::lock_guard g(mutex_);
        const std::string line = cmd.dump() + "\n";
        if (::write(to_service_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("writing service: cannot send a command");
        nlohmann::json answer = nlohmann::json::parse(read_line());
        if (!answer.value("ok", false)) throw std::runtime_error("writing service: " + answer.dump());
        return answer;
    }

    void reset() { command({{"cmd", "reset"}}); }
    void fault(nlohmann::json fault) {
        fault["cmd"] = "fault";
        command(fault);
    }
    nlohmann::json log() { return command({{"cmd", "log"}})["log"]; }

private:
    static std::unique_ptr<LocalWritingService>& instance() {
        static std::unique_ptr<LocalWritingService> service;
        return service;
    }

    LocalWritingService() {
        ::signal(SIGPIPE, SIG_IGN);
        const std::string tools = std::string(PENVASTO_SOURCE_DIR) + "/tools/writing-service";
        run_to_end({"bash", tools + "/make-certs.sh", certs_.path().string()});

        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        pid_ = spawn({"node", tools + "/server.js", "--cert", (certs_.path() / "server.pem").string(), "--key",
                      (certs_.path() / "server.key").string(), "--control"},
                     &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_service_ = in[1];
        from_service_ = out[0];

        const auto ready = nlohmann::json::parse(read_line());
        if (ready.value("event", "") != "ready") throw std::runtime_error("writing service: " + ready.dump());
        url_ = ready["url"];
        stall_url_ = ready["stallUrl"];
        old_tls_url_ = ready["oldTlsUrl"];
    }

    static pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + args[0]);
        return pid;
    }

    static void run_to_end(const std::vector<std::string>& args) {
        const pid_t pid = spawn(args, nullptr);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(args[1] + " failed");
    }

    std::string read_line() {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::read(from_service_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("writing service: ended unexpectedly");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    TempFolder certs_;
    pid_t pid_ = -1;
    int to_service_ = -1;
    int from_service_ = -1;
    std::string buffer_;
    std::string url_;
    std::string stall_url_;
    std::string old_tls_url_;
    std::mutex mutex_;
};

}  // namespace penvasto::testing
