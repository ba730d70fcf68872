#include "main/panel_window.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "caret/assistant.hpp"
#include "core/json_read.hpp"
#include "main/app.hpp"

namespace penvasto {
namespace {

void bring_forward(platform::WindowShell& shell) {
    auto visible = shell.is_visible(kChatWindow);
    if (!visible || !*visible) (void)shell.center(kChatWindow);
    (void)shell.show(kChatWindow);
    (void)shell.set_focus(kChatWindow);
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special_scheme(std::string_view scheme) {
    for (std::string_view s : {"http", "https", "ws", "wss", "ftp"}) {
        if (s.size() != scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < s.size() && same; ++i) same = ascii_lower(scheme[i]) == s[i];
        if (same) return true;
    }
    return false;
}

bool is_hex_digit(char c) { return is_ascii_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f'); }

// Four decimal parts of 0 to 255 without leading zeros, as an IPv6 address
// may end.
bool is_ipv4_tail(std::string_view s) {
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (!s.starts_with('.')) return false;
            s.remove_prefix(1);
        }
        std::size_t len = 0;
        unsigned value = 0;
        while (len < s.size() && len < 4 && is_ascii_digit(s[len])) value = value * 10 + static_cast<unsigned>(s[len++] - '0');
        if (len == 0 || len > 3 || value > 255 || (len > 1 && s[0] == '0')) return false;
        s.remove_prefix(len);
    }
    return s.empty();
}

// Up to eight groups of one to four hexadecimal digits, "::" once at most for
// a run of zero groups, an IPv4 address in place of the last two.
bool is_ipv6(std::string_view s) {
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    if (s.starts_with("::")) {
        compressed = true;
        i = 2;
    } else if (s.starts_with(':')) {
        return false;
    }
    while (i < s.size()) {
        if (groups == 8) return false;
        if (s[i] == ':') {
            if (compressed) return false;
            compressed = true;
            ++i;
            continue;
        }
        std::size_t len = 0;
        while (i + len < s.size() && len < 4 && is_hex_digit(s[i + len])) ++len;
        if (i + len < s.size() && s[i + len] == '.') {
            if (groups > 6 || !is_ipv4_tail(s.substr(i))) return false;
            groups += 2;
            break;
        }
        if (len == 0) return false;
        i += len;
        ++groups;
        if (i == s.size()) break;
        if (s[i] != ':' || i + 1 == s.size()) return false;
        ++i;
    }
    return compressed ? groups < 8 : groups == 8;
}

// The authority after "//": a host that holds no forbidden character (a
// special URL's host must be there) and a port that is a number of 16 bits.
bool has_valid_authority(std::string_view rest, bool special) {
    rest = rest.substr(0, rest.find_first_of(special ? "/\\?#" : "/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    std::string_view port;
    bool has_port = false;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || !is_ipv6(rest.substr(1, close - 1))) return false;
        host = rest.substr(0, close + 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        has_port = !after.empty();
        if (has_port) port = after.substr(1);
    } else {
        if (auto colon = rest.find(':'); colon != std::string_view::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
            has_port = true;
        }
        for (char c : host) {
            const auto u = static_cast<unsigned char>(c);
            const bool forbidden = special ? u <= 0x20 : (u == 0 || u == '\t' || u == '\n' || u == '\r' || u == ' ');
            if (forbidden || std::string_view("<>[]^|\\").find(c) != std::string_view::npos) return false;
        }
    }
    if (host.empty() && (special || has_port)) return false;
    if (port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (!is_ascii_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

bool is_absolute_url(std::string_view raw) {
    // Like a URL parser: C0 controls and blanks at the ends are dropped, tabs
    // and line breaks anywhere.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string text;
    text.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(text[0])) return false;
    const std::string_view scheme = std::string_view(text).substr(0, colon);
    for (char c : scheme)
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    std::string_view rest = std::string_view(text).substr(colon + 1);
    if (is_special_scheme(scheme)) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        return has_valid_authority(rest, true);
    }
    // Any other scheme has an authority only after exactly "//".
    if (rest.starts_with("//")) return has_valid_authority(rest.substr(2), false);
    return true;
}

void open_chat_view(App& app, std::string_view view) {
    platform::WindowShell& shell = app.p.shell;
    if (!shell.has_window(kChatWindow)) return;
    bring_forward(shell);
    {
        // Until the page has loaded only the view asked for last waits, and
        // it goes out once, after anything the shell held for the page.
        auto views = app.views.lock();
        if (!views->chat_loaded) {
            views->pending = std::string(view);
            return;
        }
    }
    (void)shell.emit_all("show-view", std::string(view));
}

void forget_pending_view(App& app) { app.views.lock()->pending.reset(); }

void hide_chat_window(App& app) {
    if (app.p.shell.has_window(kChatWindow)) (void)app.p.shell.hide(kChatWindow);
}

void show_welcome_later(App& app) {
    app.p.runtime.spawn_after(std::chrono::milliseconds(600), [&app] {
        app.p.shell.run_on_main([&app] { open_chat_view(app, "welcome"); });
    });
}

void on_page_loaded(App& app, std::string_view label) {
    if (label != kChatWindow) return;
    std::optional<std::string> pending;
    bool again = false;
    {
        auto views = app.views.lock();
        again = std::exchange(views->chat_loaded, true);
        pending.swap(views->pending);
    }
    // A page loaded again (its process ended) starts on its main view: a first run's welcome
    // on screen comes back rather than leaving the user on a view they were never shown.
    if (!pending && again && !app.state().current_settings.lock()->onboarded) {
        const auto visible = app.p.shell.is_visible(kChatWindow);
        if (visible && *visible) pending = "welcome";
    }
    if (pending) (void)app.p.shell.emit_to(kChatWindow, "show-view", *pending);
}

void on_global_shortcut(App& app, platform::ShortcutState state) {
    if (state != platform::ShortcutState::pressed) return;
    app.start_thread("open_assistant", [&app] { open_assistant(app); });
}

bool is_link_list(std::string_view payload) {
    auto links = parse_json_value(payload);
    if (!links || !links->is_array()) return false;
    for (const Json& link : *links)
        if (!link.is_string() || !is_absolute_url(link.get_ref<const std::string&>())) return false;
    return true;
}

void handle_deep_link(App& app, std::string_view payload) {
    if (!is_link_list(payload)) return;
    // The links themselves carry nothing: the token arrives through the poll.
    if (app.p.shell.has_window(kChatWindow)) bring_forward(app.p.shell);
    (void)app.p.shell.emit_all("account-changed", nullptr);
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
    app.p.deep_link.handle_arguments(args);
    for (const std::string& arg : args)
        if (arg.starts_with(kSchemePrefix)) return;
    // A hand-off before set-up has stored the state is dropped.
    AppState* state = app.state_if_ready();
    if (state == nullptr) return;
    const bool onboarded = state->current_settings.lock()->onboarded;
    open_chat_view(app, onboarded ? "settings" : "welcome");
}

}  // namespace penvasto
