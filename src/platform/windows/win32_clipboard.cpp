#include "platform/windows/win32_clipboard.hpp"

#include <windows.h>

#include <cstring>

#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {

constexpr int kOpenTries = 10;
constexpr DWORD kOpenPauseMs = 10;

class OpenClipboardScope {
public:
    OpenClipboardScope() {
        for (int i = 0; i < kOpenTries && !open_; ++i) {
            open_ = OpenClipboard(nullptr) != 0;
            if (!open_) Sleep(kOpenPauseMs);
        }
    }
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    bool open() const { return open_; }

private:
    bool open_ = false;
};

std::string busy() { return "the clipboard is in use by another program"; }

}  // namespace

Expected<std::optional<std::string>, std::string> Win32Clipboard::read_text() {
    OpenClipboardScope scope;
    if (!scope.open()) return Unexpected(busy());
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data) return std::optional<std::string>();
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (!text) return std::optional<std::string>();
    const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < limit && text[length] != L'\0') ++length;
    std::optional<std::string> out = narrow(std::wstring_view(text, length));
    GlobalUnlock(data);
    return out;
}

Status Win32Clipboard::set_text(std::string_view text) {
    const std::wstring wide = widen(text);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (!memory) return Unexpected(error_text(GetLastError()));
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    std::memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    OpenClipboardScope scope;
    if (!scope.open()) {
        GlobalFree(memory);
        return Unexpected(busy());
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
        const DWORD err = GetLastError();
        GlobalFree(memory);  // still ours when the system refused it
        return Unexpected(error_text(err));
    }
    return {};
}

Status Win32Clipboard::clear() {
    OpenClipboardScope scope;
    if (!scope.open()) return Unexpected(busy());
    if (!EmptyClipboard()) return Unexpected(error_text(GetLastError()));
    return {};
}

}  // namespace penvasto::platform::windows
