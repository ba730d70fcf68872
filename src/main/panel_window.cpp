#include "main/panel_window.hpp"

#include <chrono>
#include <optional>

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

// The host of a special URL must be there and hold no forbidden character;
// a port must be a number that fits 16 bits.
bool has_valid_authority(std::string_view rest) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    rest = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        if (!after.empty()) port = after.substr(1);
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || port.size() > 5) return false;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || std::string_view("<>[]^|").find(c) != std::string_view::npos) return false;
    unsigned value = 0;
    for (char c : port) {
        if (!is_ascii_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

bool is_absolute_url(std::string_view text) {
    // Like a URL parser: C0 controls and blanks at the ends are dropped.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return false;
    const std::string_view scheme = text.substr(0, colon);
    for (char c : scheme)
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
    if (is_special_scheme(scheme)) return has_valid_authority(text.substr(colon + 1));
    return true;
}

void open_chat_view(App& app, std::string_view view) {
    platform::WindowShell& shell = app.p.shell;
    if (!shell.has_window(kChatWindow)) return;
    bring_forward(shell);
    (void)shell.emit_all("show-view", std::string(view));
    auto views = app.views.lock();
    if (!views->chat_loaded) views->pending = std::string(view);
}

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
    {
        auto views = app.views.lock();
        views->chat_loaded = true;
        pending.swap(views->pending);
    }
    if (pending) (void)app.p.shell.emit_to(kChatWindow, "show-view", *pending);
}

void on_global_shortcut(App& app, platform::ShortcutState state) {
    if (state != platform::ShortcutState::pressed) return;
    app.start_thread("open_assistant", [&app] { open_assistant(app); });
}

void handle_deep_link(App& app, std::string_view payload) {
    auto doc = parse_json_document(payload);
    if (!doc || !doc->value.is_array()) return;
    for (const Json& link : doc->value)
        if (!link.is_string() || !is_absolute_url(link.get_ref<const std::string&>())) return;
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
