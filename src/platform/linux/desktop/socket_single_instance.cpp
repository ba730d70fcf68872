#include "platform/linux/desktop/socket_single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/linux/handoff_message.hpp"
#include "platform/linux/private_folder.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

constexpr char kAccepted = '\1';
// A peer that stops sending half-way is dropped, so it cannot hold a slot for ever.
constexpr unsigned kStalledPeerMs = 2000;
// A second start sends its message the moment it connects, so a few waiting
// connections are plenty. The bound keeps a flood of idle ones far below the
// descriptor limit: GTK's icons, the pages and the settings file need
// descriptors later, and a missing one can end the program.
constexpr std::size_t kMaxWaiting = 32;
// Out of descriptors, accept fails while the socket stays readable: it is left
// alone this long instead of being polled in a busy loop.
constexpr unsigned kAcceptPauseMs = 100;

std::string errno_text() { return std::strerror(errno); }

Expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof(addr.sun_path)) return Unexpected("the socket path " + s + " is too long");
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

Expected<uid_t, std::string> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return Unexpected("cannot read the peer's user: " + errno_text());
    return cred.uid;
}

// Waits for `events` on `fd` until `deadline`; false on time-out or error.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// The second start's side: connect, send, wait for the running copy's word.
Expected<void, std::string> hand_over(const sockaddr_un& addr, const std::string& message, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The running copy holds the lock but may not listen yet: the caller tries again.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Unexpected("cannot make a socket: " + errno_text());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        std::string error = "cannot reach the running copy: " + errno_text();
        ::close(fd);
        return Unexpected(std::move(error));
    }
    auto close_with = [fd](std::string error) -> Expected<void, std::string> {
        ::close(fd);
        return Unexpected(std::move(error));
    };
    auto owner = peer_uid(fd);
    if (!owner) return close_with(owner.error());
    if (*owner != ::getuid()) return close_with("the running copy's socket belongs to another user (uid " + std::to_string(*owner) + ")");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) { sent += static_cast<std::size_t>(n); continue; }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait_for(fd, POLLOUT, deadline)) continue;
        return close_with("the running copy did not take the arguments: " + (n < 0 ? errno_text() : std::string("closed")));
    }
    char answer = 0;
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline)) return close_with("the running copy did not answer");
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n == 1 && answer == kAccepted) break;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return close_with("the running copy refused the arguments");
    }
    ::close(fd);
    return {};
}

// Whatever stands at one of our own paths in place of what we put there
// (a folder, a link, a pipe) is a leftover: cleared when that is safe, else
// named so the user knows what to remove.
Expected<void, std::string> clear_obstacle(const std::filesystem::path& path, const char* what) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) == 0 : ::unlink(path.c_str()) == 0) return {};
    return Unexpected(path.string() + " stands in the way of " + what + " (" + errno_text() + "); remove it and start again");
}

// The lock file, opened without following a link or waiting on a pipe.
Expected<int, std::string> open_lock_file(const std::filesystem::path& path) {
    for (bool cleared = false;; cleared = true) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        const int err = errno;
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
        if (fd >= 0) ::close(fd);
        if (fd < 0 && (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)))
            return Unexpected("cannot open " + path.string() + ": " + std::strerror(err));
        if (cleared) return Unexpected(path.string() + " is not a file; remove it and start again");
        if (auto done = clear_obstacle(path, "the single-instance lock"); !done) return Unexpected(done.error());
    }
}

// The socket path the running copy wrote into the lock file; absent while it
// has not written it yet (it is starting).
std::optional<std::filesystem::path> announced_socket(int lock_fd) {
    char text[512];
    const ssize_t n = ::pread(lock_fd, text, sizeof text, 0);
    if (n <= 0) return std::nullopt;
    const std::string_view content(text, static_cast<std::size_t>(n));
    const auto end = content.find('\n');
    if (end == std::string_view::npos || end == 0 || content[0] != '/') return std::nullopt;
    return std::filesystem::path(std::string(content.substr(0, end)));
}

// One socket per settings folder, so copies for two folders can share a
// runtime folder.
std::string socket_name(const std::filesystem::path& settings_folder) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : settings_folder.string()) hash = (hash ^ c) * 1099511628211ull;
    char name[48];
    std::snprintf(name, sizeof name, "instance-%016llx.sock", static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

struct SocketSingleInstance::Connection {
    SocketSingleInstance* owner = nullptr;
    int fd = -1;
    unsigned read_source = 0;
    unsigned stall_source = 0;
    bool heard = false;  // some of its message has come
    HandOffReader reader;
};

Expected<SocketSingleInstance::Acquired, std::string> SocketSingleInstance::acquire(const std::filesystem::path& settings_folder,
                                                                                    int argc, char** argv) {
    auto folder = private_runtime_folder();
    if (!folder) return Unexpected(folder.error());
    Options options{.settings_folder = settings_folder, .folder = *folder, .args = {}, .cwd = {}};
    for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
    if (options.args.empty()) options.args.emplace_back("penvasto");
    std::error_code ec;
    options.cwd = std::filesystem::current_path(ec).string();
    if (ec) options.cwd = "/";  // a deleted working folder; the running copy does not use it
    return acquire(options);
}

Expected<SocketSingleInstance::Acquired, std::string> SocketSingleInstance::acquire(const Options& options) {
    const auto socket_path = options.folder / socket_name(options.settings_folder);
    auto own_addr = address_of(socket_path);
    if (!own_addr) return Unexpected(own_addr.error());

    // The lock is held for the process's life and goes with it, so a socket
    // file left by a copy that died is known to be stale. It lives in the
    // settings folder: whichever runtime folder a start sees, it finds the
    // copy that uses the same settings.
    std::error_code ec;
    std::filesystem::create_directories(options.settings_folder, ec);
    if (ec) return Unexpected("cannot create the folder " + options.settings_folder.string() + ": " + ec.message());
    const auto lock_path = options.settings_folder / "instance.lock";
    auto opened = open_lock_file(lock_path);
    if (!opened) return Unexpected(opened.error());
    const int lock_fd = *opened;
    const auto deadline = std::chrono::steady_clock::now() + options.answer_timeout;
    while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err != EWOULDBLOCK) {
            ::close(lock_fd);
            return Unexpected("cannot lock " + lock_path.string() + ": " + std::strerror(err));
        }
        auto message = encode_handoff({options.args, options.cwd});
        if (!message) {
            ::close(lock_fd);
            return Unexpected(message.error());
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        Expected<void, std::string> handed = Unexpected(std::string("the running copy has not said where it listens"));
        if (auto announced = announced_socket(lock_fd)) {
            auto addr = address_of(*announced);
            if (addr) handed = hand_over(*addr, *message, std::max(left, std::chrono::milliseconds(1)));
            else handed = Unexpected(addr.error());
        }
        if (handed) {
            ::close(lock_fd);
            return Acquired{HandedOver{}};
        }
        // A copy that is ending (a restart) closes without an answer and lets the
        // lock go: this start then becomes the one copy.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(lock_fd);
            return Unexpected(handed.error());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Our private folder holds nothing of the user's: whatever is at the
    // socket's path is left from an earlier copy.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) std::filesystem::remove_all(socket_path, ec);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*own_addr), sizeof(*own_addr)) != 0 || ::listen(fd, 16) != 0) {
        const int err = errno;
        std::string error = "cannot listen on " + socket_path.string() + ": " + std::strerror(err);
        if (err == EADDRINUSE) error += "; remove " + socket_path.string() + " and start again";
        if (fd >= 0) ::close(fd);
        ::close(lock_fd);
        return Unexpected(std::move(error));
    }
    const std::string announcement = socket_path.string() + "\n";
    if (::ftruncate(lock_fd, 0) != 0 ||
        ::pwrite(lock_fd, announcement.data(), announcement.size(), 0) != static_cast<ssize_t>(announcement.size())) {
        std::string error = "cannot write " + lock_path.string() + ": " + errno_text();
        ::close(fd);
        ::unlink(socket_path.c_str());
        ::close(lock_fd);
        return Unexpected(std::move(error));
    }
    ::chmod(socket_path.c_str(), 0600);
    return Acquired{std::unique_ptr<SocketSingleInstance>(new SocketSingleInstance(lock_fd, fd, socket_path))};
}

SocketSingleInstance::SocketSingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
    watch_listening_socket();
}

void SocketSingleInstance::watch_listening_socket() {
    // Attached to the default context by name: GTK's loop runs it, and main
    // calls this before any loop exists.
    GSource* source = g_unix_fd_source_new(listen_fd_, G_IO_IN);
    g_source_set_callback(source, G_SOURCE_FUNC(+[](int, GIOCondition, gpointer self) -> gboolean {
                              static_cast<SocketSingleInstance*>(self)->accept_all();
                              return G_SOURCE_CONTINUE;
                          }),
                          this, nullptr);
    listen_source_ = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void SocketSingleInstance::pause_listening() {
    if (listen_source_ == 0) return;
    g_source_remove(listen_source_);
    listen_source_ = 0;
    resume_source_ = g_timeout_add(kAcceptPauseMs, +[](gpointer p) -> gboolean {
        auto* self = static_cast<SocketSingleInstance*>(p);
        self->resume_source_ = 0;
        self->watch_listening_socket();
        return G_SOURCE_REMOVE;
    }, this);
}

SocketSingleInstance::~SocketSingleInstance() {
    while (!connections_.empty()) drop(connections_.back().get());
    if (listen_source_ != 0) g_source_remove(listen_source_);
    if (resume_source_ != 0) g_source_remove(resume_source_);
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    ::close(lock_fd_);
}

void SocketSingleInstance::set_handler(std::function<void(std::vector<std::string>, std::string)> handler) {
    handler_ = std::move(handler);
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [args, cwd] : waiting) deliver(std::move(args), std::move(cwd));
}

void SocketSingleInstance::accept_all() {
    // A bounded batch: a peer that connects as fast as we accept must not hold the loop.
    for (std::size_t taken = 0; taken < kMaxWaiting; ++taken) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause_listening();
            return;
        }
        auto uid = peer_uid(fd);
        if (!uid || *uid != ::getuid()) {
            std::fprintf(stderr, "Penvasto: refused a hand-off: %s\n",
                         uid ? ("it came from another user (uid " + std::to_string(*uid) + ")").c_str() : uid.error().c_str());
            ::close(fd);
            continue;
        }
        if (connections_.size() >= kMaxWaiting) make_room();
        auto connection = std::make_unique<Connection>();
        connection->owner = this;
        connection->fd = fd;
        Connection* c = connection.get();
        c->read_source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                            +[](int, GIOCondition, gpointer p) -> gboolean {
                                                auto* conn = static_cast<Connection*>(p);
                                                conn->owner->read_from(conn);
                                                return G_SOURCE_CONTINUE;
                                            },
                                            c, nullptr);
        c->stall_source = g_timeout_add(kStalledPeerMs, +[](gpointer p) -> gboolean {
            auto* conn = static_cast<Connection*>(p);
            conn->stall_source = 0;
            std::fprintf(stderr, "Penvasto: refused a hand-off: the message did not arrive in time\n");
            conn->owner->drop(conn);
            return G_SOURCE_REMOVE;
        }, c);
        connections_.push_back(std::move(connection));
    }
}

// The oldest connection that has sent nothing goes; a message being read is
// kept while an idle one is left. A second start that loses its connection
// tries again.
void SocketSingleInstance::make_room() {
    auto oldest = std::find_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c->heard; });
    if (oldest == connections_.end()) oldest = connections_.begin();
    if (!crowded_) {
        std::fprintf(stderr, "Penvasto: more than %zu connections wait to hand over; the oldest idle ones are closed\n",
                     kMaxWaiting);
        crowded_ = true;
    }
    drop(oldest->get());
}

void SocketSingleInstance::drop(Connection* connection) {
    if (connection->read_source != 0) g_source_remove(connection->read_source);
    if (connection->stall_source != 0) g_source_remove(connection->stall_source);
    ::close(connection->fd);
    std::erase_if(connections_, [connection](const auto& c) { return c.get() == connection; });
    if (connections_.empty()) crowded_ = false;
}

void SocketSingleInstance::read_from(Connection* c) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(c->fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // more later
        if (n > 0) c->heard = true;
        const auto state = n > 0 ? c->reader.feed(std::string_view(buffer, static_cast<std::size_t>(n))) : c->reader.finish();
        if (state == HandOffReader::State::reading) continue;
        if (state == HandOffReader::State::refused) {
            std::fprintf(stderr, "Penvasto: %s\n", c->reader.error().c_str());
            drop(c);
            return;
        }
        HandOff handoff = c->reader.message();
        ::send(c->fd, &kAccepted, 1, MSG_NOSIGNAL);
        drop(c);
        deliver(std::move(handoff.args), std::move(handoff.cwd));
        return;
    }
}

void SocketSingleInstance::deliver(std::vector<std::string> args, std::string cwd) {
    if (!handler_) {
        waiting_.emplace_back(std::move(args), std::move(cwd));
        return;
    }
    handler_(std::move(args), std::move(cwd));
}

}  // namespace penvasto::platform::linux_desktop
