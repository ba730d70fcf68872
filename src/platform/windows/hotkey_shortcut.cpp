/*
 * Registers system-wide key combinations on a message-only window and turns WM_HOTKEY into handler
 * calls. Each shortcut is stored at index id − 1, so the window procedure maps a hot-key id
 * straight back to its Shortcut. The destructor unregisters ids 1 to the count before destroying
 * the window.
 */
#include "platform/windows/hotkey_shortcut.hpp"

#include <optional>

#include "platform/windows/owner_window.hpp"
#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {

constexpr wchar_t kClassName[] = L"PenvastoHotKeyWindow";

// Only "Space", one uppercase letter A–Z or one digit 0–9 is accepted, because those characters
// equal their virtual-key codes: 'K' maps to 0x4B. Lowercase letters and other names give nullopt.
std::optional<UINT> virtual_key(const std::string& key) {
    if (key == "Space") return VK_SPACE;
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
        return static_cast<UINT>(key[0]);
    return std::nullopt;
}

}  // namespace

HotKeyShortcut::HotKeyShortcut()
    : window_(make_owner_window(kClassName, &HotKeyShortcut::window_proc, HWND_MESSAGE, L"", this)) {}

HotKeyShortcut::~HotKeyShortcut() {
    if (!window_) return;
    for (std::size_t i = 0; i < shortcuts_.size(); ++i) UnregisterHotKey(window_, static_cast<int>(i + 1));
    DestroyWindow(window_);
}

void HotKeyShortcut::set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) {
    handler_ = std::move(handler);
}

Status HotKeyShortcut::register_shortcut(const Shortcut& shortcut) {
    if (!window_) return Unexpected(std::string("no window for the shortcut"));
    const auto key = virtual_key(shortcut.key);
    if (!key) return Unexpected("unsupported key " + shortcut.key);
    // MOD_NOREPEAT keeps a held combination from firing again and again.
    UINT modifiers = MOD_NOREPEAT;
    if (shortcut.control) modifiers |= MOD_CONTROL;
    if (shortcut.shift) modifiers |= MOD_SHIFT;
    if (shortcut.alt) modifiers |= MOD_ALT;
    if (shortcut.super) modifiers |= MOD_WIN;
    // The id is taken before the push, and the push happens only on success, so a failed
    // registration leaves no gap: the third shortcut gets id 3 and sits at index 2.
    const int id = static_cast<int>(shortcuts_.size() + 1);
    if (!RegisterHotKey(window_, id, modifiers, *key)) {
        const DWORD err = GetLastError();
        if (err == ERROR_HOTKEY_ALREADY_REGISTERED)
            return Unexpected(std::string("another program already uses this key combination"));
        return Unexpected(error_text(err));
    }
    shortcuts_.push_back(shortcut);
    return {};
}

LRESULT CALLBACK HotKeyShortcut::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_HOTKEY) {
        auto* self = window_owner<HotKeyShortcut>(window);
        // An id outside 1 to the count fails the bound check and is ignored. This includes 0,
        // which wraps to the largest size_t.
        const auto index = static_cast<std::size_t>(wparam) - 1;
        if (self && self->handler_ && index < self->shortcuts_.size())
            self->handler_(self->shortcuts_[index], ShortcutState::pressed);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace penvasto::platform::windows
