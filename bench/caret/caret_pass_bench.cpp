// One tracker pass at an unchanged caret, with the real Linux objects, against a GTK 3 editor
// that holds the focus (run_caret_bench.sh starts both in a private desktop). The pass is what
// the tracker does between its waits: the foreground window and its process, the caret, the
// focused element with its checks and line, and the application's record. The goal is well
// under 0.2 ms of CPU with no D-Bus call and no X round trip; the process's CPU time is
// counted, so the event threads' share shows too.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "caret/caret_tracker.hpp"
#include "caret/target_app.hpp"
#include "platform/linux/desktop/caret_platform.hpp"

namespace {

using penvasto::platform::linux_desktop::LinuxCaretPlatform;

LinuxCaretPlatform* platform = nullptr;

bool one_pass() {
    auto found = penvasto::find_editable_caret(*platform->windows, *platform->accessibility);
    if (!found) return false;
    auto app = penvasto::target_app_of_process(*platform->windows, found->process);
    benchmark::DoNotOptimize(app);
    return true;
}

void BM_PassAtUnchangedCaret(benchmark::State& state) {
    const auto calls_before = platform->accessibility->calls_made();
    std::int64_t lost = 0;
    for (auto _ : state) {
        if (!one_pass()) ++lost;
    }
    state.counters["dbus_calls_per_pass"] = benchmark::Counter(
        static_cast<double>(platform->accessibility->calls_made() - calls_before), benchmark::Counter::kAvgIterations);
    state.counters["lost_passes"] = static_cast<double>(lost);
}
BENCHMARK(BM_PassAtUnchangedCaret)->MeasureProcessCPUTime()->UseRealTime();

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Passes as the tracker makes them, one every 150 ms with cold caches in between, beside the
// same rhythm with no pass (the tracker off): CPU of this thread per period, wake-up included.
void paced_passes() {
    constexpr int kPeriods = 30;
    auto per_period = [](bool with_pass) {
        const double start = thread_cpu_us();
        for (int i = 0; i < kPeriods; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (with_pass) one_pass();
        }
        return (thread_cpu_us() - start) / kPeriods;
    };
    const auto calls_before = platform->accessibility->calls_made();
    const double on = per_period(true);
    const auto calls = platform->accessibility->calls_made() - calls_before;
    const double off = per_period(false);
    std::printf("paced, every 150 ms (%d periods): %.1f us CPU with a pass, %.1f us with the tracker off; "
                "%llu D-Bus calls\n",
                kPeriods, on, off, static_cast<unsigned long long>(calls));
}

}  // namespace

int main(int argc, char** argv) {
    auto opened = penvasto::platform::linux_desktop::open_caret_platform(nullptr);
    if (!opened) {
        std::fprintf(stderr, "caret bench: %s\n", opened.error().c_str());
        return 1;
    }
    static LinuxCaretPlatform objects = std::move(*opened);
    platform = &objects;
    if (const std::string problem = objects.accessibility_problem.get(); !problem.empty()) {
        std::fprintf(stderr, "caret bench: %s\n", problem.c_str());
        return 1;
    }
    // the editor must hold an editable caret before passes are timed
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!one_pass()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "caret bench: no editable caret in the foreground window\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    paced_passes();
    return 0;
}
