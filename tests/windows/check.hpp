#pragma once
// A small test runner for the cross-built Windows tests (no GoogleTest for
// mingw-w64 in Debian): named cases, checks that stop the case, a closing line
// "N passed, N failed".
#include <string>
#include <vector>

namespace penvasto::wintest {

struct Case {
    const char* name;
    void (*body)();
};

std::vector<Case>& cases();

struct CheckFailed {
    std::string where;
};

[[noreturn]] void fail(const char* file, int line, const std::string& what);

struct Register {
    Register(const char* name, void (*body)()) { cases().push_back({name, body}); }
};

}  // namespace penvasto::wintest

#define WIN_TEST(name)                                                    \
    static void name();                                                   \
    static const ::penvasto::wintest::Register name##_registered(#name, name); \
    static void name()

#define CHECK(cond) \
    do {            \
        if (!(cond)) ::penvasto::wintest::fail(__FILE__, __LINE__, #cond); \
    } while (0)

#define CHECK_EQ(a, b)                                                                                  \
    do {                                                                                                \
        const auto& check_a_ = (a);                                                                     \
        const auto& check_b_ = (b);                                                                     \
        if (!(check_a_ == check_b_)) ::penvasto::wintest::fail(__FILE__, __LINE__, #a " == " #b);        \
    } while (0)
