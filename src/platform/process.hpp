#pragma once
// The process's standard error and its fatal end.
#include <string_view>

namespace penvasto::platform {

class Process {
public:
    virtual ~Process() = default;
    // Writes `line` and a line feed to standard error.
    virtual void error_line(std::string_view line) = 0;
    // Writes `message` to standard error and ends the process with status 101.
    virtual void fatal(std::string_view message) = 0;
};

}  // namespace penvasto::platform
