#pragma once
// An HTTP proxy on 127.0.0.1 that knows one method, CONNECT: it answers
// "200 Connection established" and then relays bytes both ways, the way
// proxies in front of many users' machines do. Counts the tunnels it opened
// and keeps the heads it was sent. A tunnel to [::1] goes to 127.0.0.1, so
// that an IPv6 address can be tried where only the IPv4 loopback serves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace penvasto::testing {

class ConnectProxy {
public:
    ConnectProxy() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("connect proxy: cannot listen");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_all(); });
    }

    ~ConnectProxy() {
        // Shutting a socket down wakes whoever waits on it.
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard g(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : relays_) t.join();
        ::close(listener_);
    }

    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int tunnels() const { return tunnels_.load(); }
    std::vector<std::string> heads() {
        std::lock_guard g(mutex_);
        return heads_;
    }

private:
    void accept_all() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::lock_guard g(mutex_);
            open_.push_back(client);
            relays_.emplace_back([this, client] { tunnel(client); });
        }
    }

    // Reads the request head, opens the tunnel to the port named in it (on
    // this machine only) and relays until either side closes.
    void tunnel(int client) {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && ::read(client, &c, 1) == 1) head += c;
        {
            std::lock_guard g(mutex_);
            heads_.push_back(head);
        }
        unsigned port = 0;
        if ((std::sscanf(head.c_str(), "CONNECT 127.0.0.1:%u HTTP/1.1", &port) != 1 &&
             std::sscanf(head.c_str(), "CONNECT [::1]:%u HTTP/1.1", &port) != 1) ||
            port == 0 || port > 65535) {
            const char refusal[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            (void)!::write(client, refusal, sizeof refusal - 1);
            forget(client);
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(server);
            forget(client);
            return;
        }
        {
            std::lock_guard g(mutex_);
            open_.push_back(server);
        }
        ++tunnels_;
        const char established[] = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n";
        (void)!::write(client, established, sizeof established - 1);
        relay(client, server);
        forget(client);
        forget(server);
    }

    void forget(int fd) {
        std::lock_guard g(mutex_);
        std::erase(open_, fd);
        ::close(fd);
    }

    static void relay(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[16384];
        for (;;) {
            if (::poll(fds, 2, -1) < 0) return;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) return;
                if (::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n) return;
            }
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::string> heads_;
    std::vector<std::thread> relays_;
    std::atomic<int> tunnels_{0};
};

}  // namespace penvasto::testing
