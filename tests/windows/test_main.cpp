/*
 * Runs the registered Windows test cases in order, or only those whose name contains the first
 * command-line argument, and prints an ok or FAIL line with timing for each. cases() keeps the
 * registry as a function-local static, so any registration made before main gets a vector that is
 * already built. fail() turns a failed check into a CheckFailed carrying "file:line: message", and
 * main catches it for each case separately, so the run continues.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "check.hpp"

namespace penvasto::wintest {

std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

void fail(const char* file, int line, const std::string& what) {
    throw CheckFailed{std::string(file) + ":" + std::to_string(line) + ": " + what};
}

}  // namespace penvasto::wintest

// Usage: penvasto_windows_tests.exe [NAME-PART]
int main(int argc, char** argv) {
    // Without binary mode the C runtime writes each \n as \r\n.
    _setmode(_fileno(stdout), _O_BINARY);  // plain \n line ends for the tier script
    int passed = 0;
    int failed = 0;
    for (const auto& c : penvasto::wintest::cases()) {
        if (argc > 1 && !std::strstr(c.name, argv[1])) continue;
        const ULONGLONG start = GetTickCount64();
        try {
            c.body();
            ++passed;
            std::printf("ok %s (%llu ms)\n", c.name, GetTickCount64() - start);
        } catch (const penvasto::wintest::CheckFailed& f) {
            ++failed;
            std::printf("FAIL %s: %s\n", c.name, f.where.c_str());
        } catch (const std::exception& e) {
            ++failed;
            std::printf("FAIL %s: exception %s\n", c.name, e.what());
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // A run where no case matched the filter also exits 1, so a mistyped filter does not count as
    // passing.
    return failed == 0 && passed > 0 ? 0 : 1;
}
