#pragma once
#include <windows.h>

#include <memory>
#include <optional>

#include "platform/single_instance.hpp"

namespace penvasto::platform::windows {

// One copy per user: a named mutex whose name carries the user's SID, and a
// message-only window of the same name that receives a later copy's arguments
// and working folder by WM_COPYDATA. Messages from another user's process, or
// not in the strict form, are dropped.
class MutexSingleInstance final : public SingleInstance {
public:
    // The running copy's object; nullptr after handing `args` and `cwd` to the
    // copy that already runs (or failing to: it still runs, this one ends).
    static std::unique_ptr<MutexSingleInstance> acquire(const std::string& name, const std::vector<std::string>& args,
                                                        const std::string& cwd);
    ~MutexSingleInstance() override;
    MutexSingleInstance(const MutexSingleInstance&) = delete;
    MutexSingleInstance& operator=(const MutexSingleInstance&) = delete;

    void set_handler(std::function<void(std::vector<std::string> args, std::string cwd)> handler) override;

    // The form of one hand-off: cwd, then each argument, each ended by NUL.
    static std::string encode(const std::vector<std::string>& args, const std::string& cwd);
    static std::optional<std::pair<std::vector<std::string>, std::string>> decode(std::string_view bytes);

private:
    MutexSingleInstance() = default;
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    HANDLE mutex_ = nullptr;
    HWND window_ = nullptr;
    std::function<void(std::vector<std::string>, std::string)> handler_;
};

// "<name>-<user SID>", the same for every copy the user starts.
std::wstring per_user_name(const std::string& name);

}  // namespace penvasto::platform::windows
