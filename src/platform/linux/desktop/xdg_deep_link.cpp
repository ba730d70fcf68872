#include "platform/linux/desktop/xdg_deep_link.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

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

// An argument vector, never a shell: nothing in it is read as a command.
Status run_tool(const std::vector<std::string>& argv) {
    std::vector<char*> c_argv;
    for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);
    gchar* err_text = nullptr;
    gint wait_status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, c_argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                                  nullptr, &err_text, &wait_status, &error) != FALSE;
    std::string why = err_text != nullptr ? err_text : "";
    g_free(err_text);
    if (!ran) {
        why = error->message;
    } else if (!g_spawn_check_wait_status(wait_status, &error)) {
        if (why.empty()) why = error->message;
    } else {
        return {};
    }
    g_clear_error(&error);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return Unexpected(argv.front() + " failed: " + why);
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
    return run_tool({"xdg-mime", "default", file_name, "x-scheme-handler/" + std::string(scheme)});
}

bool XdgDeepLink::is_our_link(const std::string& arg) const {
    const auto colon = arg.find(':');
    if (colon == std::string::npos) return false;
    const std::string scheme = lower(std::string_view(arg).substr(0, colon));
    if (std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) return false;
    // A link carries no blank, control character or broken UTF-8; one that
    // does is not passed on.
    const bool clean = std::none_of(arg.begin(), arg.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
    if (!clean || !g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) {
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
