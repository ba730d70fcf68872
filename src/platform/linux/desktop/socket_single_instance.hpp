#pragma once
// One copy per settings folder: the first start locks instance.lock in that
// folder, listens on a Unix-domain socket in the private runtime folder and
// writes the socket's path into the lock file; a later start, whatever its
// runtime folder, reads the path there, hands its arguments and working folder
// over that socket and ends.
//
// Decided in main before GTK starts:
//   auto acquired = SocketSingleInstance::acquire(settings_folder, argc, argv);
//   if (!acquired) { print acquired.error(); return 1; }
//   if (std::holds_alternative<SocketSingleInstance::HandedOver>(*acquired)) return 0;
//   auto& instance = *std::get<std::unique_ptr<SocketSingleInstance>>(*acquired);
// The owned instance takes hand-offs on the GLib main context once the loop runs.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "platform/single_instance.hpp"

namespace penvasto::platform::linux_desktop {

class SocketSingleInstance final : public SingleInstance {
public:
    struct Options {
        std::filesystem::path settings_folder;  // holds the lock; made when missing
        std::filesystem::path folder;  // private (see private_folder.hpp), holds the socket
        std::vector<std::string> args;  // this start's, program path first
        std::string cwd;
        // How long a second start waits for the running copy to take its message.
        std::chrono::milliseconds answer_timeout{5000};
    };
    struct HandedOver {};
    using Acquired = std::variant<std::unique_ptr<SocketSingleInstance>, HandedOver>;

    // The socket's folder from private_runtime_folder(), the arguments from
    // argv, the working folder from getcwd.
    static Expected<Acquired, std::string> acquire(const std::filesystem::path& settings_folder, int argc, char** argv);
    static Expected<Acquired, std::string> acquire(const Options& options);

    ~SocketSingleInstance() override;
    SocketSingleInstance(const SocketSingleInstance&) = delete;
    SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;

    // Hand-offs that came before the handler are given to it at once.
    void set_handler(std::function<void(std::vector<std::string> args, std::string cwd)> handler) override;

    struct Connection;

private:
    SocketSingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
    void watch_listening_socket();
    void pause_listening();
    void accept_all();
    void make_room();
    void drop(Connection* connection);
    void read_from(Connection* connection);
    void deliver(std::vector<std::string> args, std::string cwd);

    int lock_fd_;
    int listen_fd_;
    unsigned listen_source_ = 0;
    unsigned resume_source_ = 0;
    bool crowded_ = false;  // said once per flood that connections are being closed
    std::filesystem::path socket_path_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::function<void(std::vector<std::string>, std::string)> handler_;
    std::vector<std::pair<std::vector<std::string>, std::string>> waiting_;
};

}  // namespace penvasto::platform::linux_desktop
