#pragma once
// Starting the program's own detached threads.
#include <functional>
#include <string_view>

#include "core/expected.hpp"

namespace penvasto::platform {

class ThreadStarter {
public:
    virtual ~ThreadStarter() = default;
    // Starts `body` on a new detached thread with the default stack; fails
    // when the system cannot make one.
    virtual Status start(std::string_view name, std::function<void()> body) = 0;
};

}  // namespace penvasto::platform
