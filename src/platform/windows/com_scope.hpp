#pragma once
#include <objbase.h>

namespace penvasto::platform::windows {

// COM on this thread in the multithreaded apartment for the scope; a thread
// already in an apartment keeps it.
class ComScope {
public:
    ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComScope() {
        if (initialised_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialised_;
};

}  // namespace penvasto::platform::windows
