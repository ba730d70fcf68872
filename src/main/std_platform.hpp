#pragma once
// The standard library's forms of two small platform pieces.
#include "platform/process.hpp"
#include "platform/thread_starter.hpp"

namespace penvasto {

class StdProcess final : public platform::Process {
public:
    void error_line(std::string_view line) override;
    void fatal(std::string_view message) override;
};

class DetachedThreads final : public platform::ThreadStarter {
public:
    Status start(std::string_view name, std::function<void()> body) override;
};

}  // namespace penvasto
