/*
 * Keeps one running copy per user. The first copy holds a session-local named mutex and a
 * message-only window titled with the same per-user name. A later copy finds that window, sends
 * its arguments and working folder by WM_COPYDATA, and ends. The receiving window procedure checks
 * a tag, the sender's user and the encode/decode form before the handler runs, on the thread that
 * called acquire.
 */
#include "platform/windows/mutex_single_instance.hpp"

#include <sddl.h>

#include "platform/windows/owner_window.hpp"
#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {

// Both sides compare this tag in dwData, so unrelated WM_COPYDATA messages are dropped.
constexpr ULONG_PTR kHandOffTag = 0x50564831;  // "PVH1"
constexpr wchar_t kClassName[] = L"PenvastoHandOffWindow";
// decode refuses hand-offs above 1 MiB (1,048,576 bytes).
constexpr std::size_t kLargestMessage = 1 << 20;

// The SID of a process's user as text; empty when it cannot be read.
std::wstring process_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    std::wstring out;
    DWORD size = 0;
    // The first call only learns the needed size; the second fills the buffer, whose start is then
    // read as a TOKEN_USER.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            out = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return out;
}

bool same_user(HWND sender) {
    DWORD pid = 0;
    if (!sender || !GetWindowThreadProcessId(sender, &pid) || pid == 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    const std::wstring theirs = process_user(process);
    CloseHandle(process);
    // If the sender's user cannot be read, it never matches, even when ours is unreadable too.
    return !theirs.empty() && theirs == process_user(GetCurrentProcess());
}

}  // namespace

std::wstring per_user_name(const std::string& name) { return widen(name) + L"-" + process_user(GetCurrentProcess()); }

std::string MutexSingleInstance::encode(const std::vector<std::string>& args, const std::string& cwd) {
    std::string out = cwd + '\0';
    for (const auto& arg : args) out += arg + '\0';
    return out;
}

std::optional<std::pair<std::vector<std::string>, std::string>> MutexSingleInstance::decode(std::string_view bytes) {
    // An empty message, or one that does not end in NUL, is rejected. This guarantees that every
    // find below hits a NUL and that a part exists for cwd. For example, "C:\w\0a\0\0" gives cwd
    // "C:\w" and args {"a", ""}.
    if (bytes.empty() || bytes.size() > kLargestMessage || bytes.back() != '\0') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        parts.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    std::string cwd = std::move(parts.front());
    parts.erase(parts.begin());
    return std::pair{std::move(parts), std::move(cwd)};
}

std::unique_ptr<MutexSingleInstance> MutexSingleInstance::acquire(const std::string& name,
                                                                  const std::vector<std::string>& args,
                                                                  const std::string& cwd) {
    const std::wstring full = per_user_name(name);
    // If another copy of this user already holds the mutex, CreateMutexW opens it and sets
    // ERROR_ALREADY_EXISTS. This copy then only hands off.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + full).c_str());
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        // The first copy may still be making its window.
        for (int i = 0; i < 50; ++i) {
            if (HWND target = FindWindowExW(HWND_MESSAGE, nullptr, kClassName, full.c_str())) {
                const std::string message = encode(args, cwd);
                COPYDATASTRUCT data{kHandOffTag, static_cast<DWORD>(message.size()), const_cast<char*>(message.data())};
                // The receiver checks the user of the window named as sender.
                HWND sender = CreateWindowExW(0, L"Message", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
                DWORD_PTR result = 0;
                // The send is synchronous, limited to five seconds and abandoned early if the
                // receiver hangs. The result is not read, so this copy returns nullptr either way.
                SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(sender), reinterpret_cast<LPARAM>(&data),
                                    SMTO_ABORTIFHUNG, 5000, &result);
                if (sender) DestroyWindow(sender);
                break;
            }
            Sleep(20);
        }
        return nullptr;
    }
    std::unique_ptr<MutexSingleInstance> self(new MutexSingleInstance());
    self->mutex_ = mutex;
    // The window title is the per-user name, which is what a later copy's FindWindowExW matches
    // on.
    self->window_ = make_owner_window(kClassName, &MutexSingleInstance::window_proc, HWND_MESSAGE, full.c_str(), self.get());
    return self;
}

MutexSingleInstance::~MutexSingleInstance() {
    if (window_) DestroyWindow(window_);
    if (mutex_) CloseHandle(mutex_);
}

void MutexSingleInstance::set_handler(std::function<void(std::vector<std::string>, std::string)> handler) {
    handler_ = std::move(handler);
}

LRESULT CALLBACK MutexSingleInstance::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_COPYDATA) return DefWindowProcW(window, message, wparam, lparam);
    auto* self = window_owner<MutexSingleInstance>(window);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!self || !data || data->dwData != kHandOffTag) return FALSE;
    // A sender that names no window of the same user gets nothing delivered.
    if (!same_user(reinterpret_cast<HWND>(wparam))) return FALSE;
    // The COPYDATASTRUCT bytes are only valid during this message, so decode copies them into
    // strings before the handler runs.
    auto decoded = decode(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    if (!decoded) return FALSE;
    if (self->handler_) self->handler_(std::move(decoded->first), std::move(decoded->second));
    return TRUE;
}

}  // namespace penvasto::platform::windows
