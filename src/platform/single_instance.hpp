#pragma once
#include <functional>
#include <string>
#include <vector>

namespace penvasto::platform {

// Keeps one copy per user session: a second start hands its argument list
// (program path first) and working folder to the running copy and ends.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // Called on the main thread for every hand-off.
    virtual void set_handler(std::function<void(std::vector<std::string> args, std::string cwd)> handler) = 0;
};

}  // namespace penvasto::platform
