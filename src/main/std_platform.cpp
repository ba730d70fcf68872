/*
 * Standard-library forms of the process and thread pieces: a line goes to standard error, a fatal
 * message is written before the process ends with code 101, and named threads start detached.
 */
#include "main/std_platform.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

namespace penvasto {

void StdProcess::error_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void StdProcess::fatal(std::string_view message) {
    error_line(message);
    std::fflush(nullptr);
    // _Exit runs no destructors or exit handlers, so every stream is flushed first.
    std::_Exit(101);
}

Status DetachedThreads::start(std::string_view name, std::function<void()> body) {
    try {
        // Linux thread names hold 15 bytes at most, and pthread_setname_np refuses a longer one,
        // so the name is cut to 15.
        std::thread([name = std::string(name).substr(0, 15), body = std::move(body)] {
#if defined(__linux__)
            pthread_setname_np(pthread_self(), name.c_str());
#endif
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return Unexpected(std::string(e.what()));
    }
    return {};
}

}  // namespace penvasto
