#include "platform/linux/desktop/xdg_deep_link.hpp"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/address_text.hpp"
#include "platform/linux/desktop/page_engine.hpp"
#include "platform/linux/scheme_handler_entry.hpp"
#include "platform/linux/xdg_data_folders.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

std::string own_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Status write_atomically(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    const auto partial = path.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return Unexpected("cannot write " + partial);
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) return Unexpected("cannot write " + path.string() + ": " + ec.message());
    return {};
}

}  // namespace

XdgDeepLink::XdgDeepLink(WindowShell& shell, std::vector<std::string> own_args, std::string executable)
    : shell_(shell), own_args_(std::move(own_args)), executable_(executable.empty() ? own_executable() : std::move(executable)) {}

Status XdgDeepLink::register_scheme(std::string_view scheme) {
    if (!is_valid_scheme(scheme)) return Unexpected("not a URL scheme name: \"" + std::string(scheme) + "\"");
    if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) schemes_.emplace_back(scheme);
    if (executable_.empty()) return Unexpected(std::string("the program's own path is unknown"));
    auto entry = scheme_handler_entry(executable_, scheme);
    if (!entry) return Unexpected(entry.error());
    const auto data = user_data_folder();
    if (!data) return Unexpected(std::string("the user's data folder cannot be determined"));
    const std::string file_name = scheme_handler_file_name(scheme);
    if (auto written = write_atomically(*data / "applications" / file_name, *entry); !written) return written;
    defaults_.push_back({"xdg-mime", "default", file_name, "x-scheme-handler/" + std::string(scheme)});
    start_defaults_later();
    return {};
}

// xdg-mime is a shell script that runs a few hundred milliseconds of small
// tools: it waits until the pages have had their first load to themselves,
// then runs beside the main loop. One at a time, since each rewrites the same
// list; a failure ends the ones queued after it.
constexpr guint kDefaultsDelayMs = 3000;

void XdgDeepLink::start_defaults_later() {
    if (tool_running_) return;
    tool_running_ = true;
    g_timeout_add(kDefaultsDelayMs, +[](gpointer self) -> gboolean {
        static_cast<XdgDeepLink*>(self)->run_next_default();
        return G_SOURCE_REMOVE;
    }, this);
}

void XdgDeepLink::run_next_default() {
    tool_running_ = false;
    if (defaults_.empty()) return;
    std::vector<std::string> argv = std::move(defaults_.front());
    defaults_.pop_front();
    std::vector<char*> c_argv;  // an argument vector, never a shell
    for (auto& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    // posix_spawn, not fork: copying this process's page tables stalls the
    // main loop for tens of milliseconds.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // the display, the buses, the lock
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    gchar** environment = environment_for_other_programs();
    const int failed = posix_spawnp(&pid, c_argv[0], &actions, &attributes, c_argv.data(), environment);
    g_strfreev(environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        defaults_.clear();
        return;
    }
    tool_running_ = true;
    g_child_watch_add(pid, +[](GPid child, gint status, gpointer self) {
        g_spawn_close_pid(child);
        auto* link = static_cast<XdgDeepLink*>(self);
        if (!g_spawn_check_wait_status(status, nullptr)) link->defaults_.clear();
        link->run_next_default();
    }, this);
}

bool XdgDeepLink::is_our_link(const std::string& arg) const {
    const auto colon = arg.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = lower(std::string_view(arg).substr(0, colon));
    if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) return false;
    // A link carries no blank, control character or broken UTF-8; one that
    // does is not passed on.
    if (has_blank_or_control(arg) || !g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
        std::fprintf(stderr, "Penvasto: ignored a %s link that is not a valid address\n", scheme.c_str());
        return false;
    }
    return true;
}

void XdgDeepLink::handle_arguments(const std::vector<std::string>& args) {
    if (args.size() != 2 || !is_our_link(args[1])) return;
    if (listener_) listener_(nlohmann::json::array({args[1]}).dump());
}

void XdgDeepLink::listen_new_url(std::function<void(std::string_view)> listener) {
    listener_ = std::move(listener);
    if (own_args_.empty()) return;
    // Raised after set-up, which installs the listener: the link that started
    // this copy then reaches the panel like one from a second start.
    shell_.run_on_main([this, args = std::move(own_args_)] { handle_arguments(args); });
    own_args_.clear();
}

}  // namespace penvasto::platform::linux_desktop
